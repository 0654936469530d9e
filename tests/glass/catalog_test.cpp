/*
 * Tests glass-name normalisation, coefficient and number parsing, parse_glass_yaml and
 * GlassCatalog against inline YAML, the bad-fixture folder, scratch folders and the shipped
 * database. Inline glasses come from glass_file and nd_file; ScratchDb builds a throwaway
 * maker/glass.yml tree that a GlassCatalog then indexes. Catalog tests check the key index, get
 * (fetch, error text and cache), scan_all (sorted rows) and search. Several tests rely on get
 * keeping a parsed glass, so the order of get calls and file removals matters.
 */
#include "prismor/catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include <yaml-cpp/yaml.h>

using namespace app_lib::prismor;
namespace fs = std::filesystem;

namespace {

// Both databases are read in place under the source-tree macro; the bad one holds the fixture
// files whose keys and messages are listed below.
const fs::path kShippedDb = fs::path(BRINDASO_SOURCE_DIR) / "database" / "glass";
const fs::path kBadDb = fs::path(BRINDASO_SOURCE_DIR) / "tests" / "fixtures" / "glass-db-bad";

// The first value is the constant term, which must be zero (a non-zero one is refused below), then
// three B, C pairs: parsing gives B1 = 1.03961212 and C3 = 103.560653.
const char* const kBk7Coefficients =
    "0 1.03961212 0.00600069867 0.231792344 0.0200179144 1.01046945 103.560653";

// For example, glass_file("formula 2", "1") gives "DATA:\n  - type: formula 2\n    coefficients:
// 1\n". Coefficients go in unquoted, so "[0, 1]" becomes a YAML sequence.
std::string glass_file(std::string_view type, std::string_view coefficients, std::string_view specs = "") {
    std::string text = "DATA:\n  - type: " + std::string(type) + "\n    coefficients: " +
                       std::string(coefficients) + "\n";
    // specs must carry its own indentation and final newline, such as "    nd: 1.5\n", so that its
    // keys sit under SPECS.
    if (!specs.empty()) text += "SPECS:\n" + std::string(specs);
    return text;
}

// A scratch database directory, removed afterwards.
class ScratchDb {
public:
    // The process id and a per-process counter keep the names of parallel test runs and of several
    // databases in one test apart; remove_all first clears anything left under the same name.
    ScratchDb() {
        static int counter = 0;
        dir_ = fs::path(testing::TempDir()) /
               ("glassdb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~ScratchDb() { fs::remove_all(dir_); }
    // Creating the parent first lets paths like "schott/N-BK7.yml" make maker folders. The
    // temporary stream closes at the end of the statement, so the file is complete before a
    // catalog reads it.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative) << text;
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// A valid BK7 Sellmeier glass whose SPECS nd is the given value, so tests can tell colliding files
// apart by nd. std::to_string writes six decimals: 1.51 becomes "1.510000", which reads back as
// 1.51.
std::string nd_file(double nd) {
    return glass_file("formula 2", kBk7Coefficients, "    nd: " + std::to_string(nd) + "\n");
}

}  // namespace

// glass_key applies full Unicode upper-casing (ß becomes SS, the fl ligature becomes FL) and
// removes only the space character: " N bk 7_x " becomes "NBK7_X". upper_case keeps the spaces.
TEST(GlassKey, UpperCasesFullyAndDropsOnlySpaces) {
    EXPECT_EQ(glass_key("n-bk7"), "N-BK7");
    EXPECT_EQ(glass_key(" N bk 7_x "), "NBK7_X");
    EXPECT_EQ(glass_key("straße"), "STRASSE");  // full mapping, not one-to-one
    EXPECT_EQ(glass_key("ﬂint\tá"), "FLINT\tÁ");  // tabs are not spaces
    EXPECT_EQ(upper_case("Mé  Gl"), "MÉ  GL");
}

// Scalars split on any Unicode white space, and only tokens that read wholly as decimal numbers
// are kept: ".5" and "5." count, but "x", "2,5", "e3", "1e", "1_0" and "0x10" do not, and 1e400
// overflows to infinity. Sequences, maps and "true" give nothing.
TEST(ParseCoefficients, NumbersStringsAndOtherKinds) {
    struct Case {
        const char* yaml;
        std::vector<double> expected;
    } cases[] = {
        {"v: 1.5", {1.5}},
        {"v: 7", {7.0}},
        {"v: '0 1.5e-3 -2 +4.'", {0, 1.5e-3, -2, 4}},
        {"v: \"1\\u00a02\\u3000 3\\t\\n4\"", {1, 2, 3, 4}},  // any Unicode white space
        {"v: 1 x 2,5 .5 5. e3 1e 3", {1, 0.5, 5, 3}},          // non-numbers skipped
        {"v: '1_0 0x10 1e400'", {INFINITY}},
        {"v: [1, 2]", {}},
        {"v: {a: 1}", {}},
        {"v: true", {}},
    };
    // The YAML text is streamed on failure so the failing case can be named.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_coefficients(YAML::Load(c.yaml)["v"]), c.expected) << c.yaml;
    }
    // Infinity and NaN spellings read in any case and with a sign, but "nan(1)" is skipped, so
    // five words give four values.
    const auto words = parse_number_list("inf -Infinity NaN nan(1) INFINITY");
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], INFINITY);
    EXPECT_EQ(words[1], -INFINITY);
    EXPECT_TRUE(std::isnan(words[2]));
    EXPECT_EQ(words[3], INFINITY);
}

// formula 2 builds a SellmeierFormula and formula 3 a PolynomialFormula. Without SPECS, nd is
// computed from the formula (1.5168 within 5e-5 for BK7), and with no wavelength_range the minimum
// is 0.3.
TEST(ParseGlassYaml, FormulaTwoAndThreeBuildTheirFormulas) {
    auto bk7 = parse_glass_yaml(glass_file("formula 2", kBk7Coefficients), "N-BK7", "schott");
    ASSERT_TRUE(bk7) << bk7.error;
    const auto& s = std::get<SellmeierFormula>(bk7.value->formula);
    EXPECT_EQ(s.B1, 1.03961212);
    EXPECT_EQ(s.C3, 103.560653);
    EXPECT_NEAR(*bk7.value->nd, 1.5168, 5e-5);
    EXPECT_EQ(bk7.value->catalog, "schott");
    EXPECT_EQ(bk7.value->name, "N-BK7");
    EXPECT_EQ(bk7.value->wl_min_um, 0.3);

    // The same numbers as a YAML sequence are no coefficients at all.
    auto seq = parse_glass_yaml(glass_file("formula 2", "[0, 1.03961212, 0.006]"), "X", "ohara");
    // The parse still succeeds, and the glass without coefficients evaluates to index 1.0.
    ASSERT_TRUE(seq);
    EXPECT_EQ(seq.value->refractive_index(0.5), 1.0);

    // After a, the numbers pair up as (coefficient, exponent): (-0.0101, 2) and (0.0105, -2). The
    // trailing unpaired 1.0 is dropped, so two terms remain. Of "0.4 0.9 5", only the first two
    // set the range.
    auto poly = parse_glass_yaml(glass_file("formula 3", "2.27 -0.0101 2 0.0105 -2 1.0") +
                                     "    wavelength_range: 0.4 0.9 5\n",
                                 "P", "cdgm");
    ASSERT_TRUE(poly);
    const auto& p = std::get<PolynomialFormula>(poly.value->formula);
    EXPECT_EQ(p.a, 2.27);
    ASSERT_EQ(p.terms.size(), 2u);
    EXPECT_EQ(p.terms[0], std::make_pair(-0.0101, 2.0));
    EXPECT_EQ(p.terms[1], std::make_pair(0.0105, -2.0));
    EXPECT_EQ(poly.value->wl_min_um, 0.4);
    EXPECT_EQ(poly.value->wl_max_um, 0.9);

    // A formula 3 entry with no coefficients gives a = 1.0, which has no dispersion, so vd takes
    // the 999 value.
    auto empty_poly = parse_glass_yaml("DATA:\n  - type: formula 3\n", "E", "hoya");
    ASSERT_TRUE(empty_poly);
    EXPECT_EQ(std::get<PolynomialFormula>(empty_poly.value->formula).a, 1.0);
    EXPECT_EQ(*empty_poly.value->vd, 999.0);
}

// Entries are tried in order: the tabulated entry and the one without a type are skipped, and the
// first formula (2) wins over the later formula 3.
TEST(ParseGlassYaml, FirstFormulaEntryAndCatalogueValues) {
    const std::string tabulated_first =
        "DATA:\n  - type: tabulated n\n    data: '0.5 1.5'\n  - {coefficients: 1}\n"
        "  - type: formula 2\n    coefficients: " + std::string(kBk7Coefficients) +
        "\n  - type: formula 3\n    coefficients: 4\n";
    auto g = parse_glass_yaml(tabulated_first, "T", "schott");
    ASSERT_TRUE(g) << g.error;
    EXPECT_TRUE(std::holds_alternative<SellmeierFormula>(g.value->formula));

    // A catalogue nd without Vd: vd combines it with the formula's F and C.
    auto nd_only = parse_glass_yaml(glass_file("formula 2", kBk7Coefficients,
                                               "    nd: 1.5168\n    extra: {a: 1}\n"),
                                    "N", "schott");
    ASSERT_TRUE(nd_only);
    EXPECT_EQ(*nd_only.value->nd, 1.5168);
    EXPECT_DOUBLE_EQ(*nd_only.value->vd, 0.5168 / (nd_only.value->refractive_index(kLineF) -
                                                   nd_only.value->refractive_index(kLineC)));

    // A null Vd (~) counts as absent rather than as an error.
    auto stated = parse_glass_yaml(glass_file("formula 2", kBk7Coefficients, "    nd: 2\n    Vd: ~\n"),
                                   "S", "schott");
    ASSERT_TRUE(stated) << stated.error;
    EXPECT_EQ(*stated.value->nd, 2.0);  // an integer reads as a number
}

TEST(ParseGlassYaml, BlockScalarsReadAsWritten) {
    // Unread blocks hold text that looks like keys; read keys may be blocks.
    const std::string blocks = std::string("COMMENTS: |\n  nd: 3\n\n  DATA: x\nDATA:\n") +
                               "  - type: tabulated k\n    data: |\n        0.3 1e-6\n        SPECS: 1\n" +
                               "  - type: formula 2\n    coefficients: |\n      " + kBk7Coefficients +
                               "\nSPECS:\n  notes: >-\n    Vd: 1\n  Vd: 64.17\n";
    auto g = parse_glass_yaml(blocks, "B", "schott");
    ASSERT_TRUE(g) << g.error;
    EXPECT_EQ(std::get<SellmeierFormula>(g.value->formula).B1, 1.03961212);
    EXPECT_EQ(*g.value->vd, 64.17);
    EXPECT_NEAR(*g.value->nd, 1.5168, 5e-5);

    // A duplicate nd is still found after a block scalar, and it fails the whole file.
    auto dup = parse_glass_yaml("SPECS:\n  notes: |\n    a\n  nd: 1.5\n  nd: 1.6\nDATA: []\n", "D", "schott");
    EXPECT_TRUE(dup.error.starts_with("YAML parse error for D: ")) << dup.error;
    // A quoted scalar over several lines is no place for a block header.
    auto quoted = parse_glass_yaml("REFERENCES: \"a\n  x: |\n  b\"\nDATA:\n  - type: formula 4\n", "Q", "schott");
    EXPECT_EQ(quoted.error, "Unsupported formula type 4 for Q");
}

// The failure table covers broken YAML, wrong node kinds, an nd given as a string or a non-number,
// and duplicate keys at any depth (all parse errors). It also covers a missing or null DATA, no
// formula entry ("Formula 2" is case sensitive), bad formula numbers (missing, non-digit,
// negative, a bare plus, 4294967296 = 2^32), unsupported types, and a Sellmeier constant term or
// fourth pair (nine numbers: 0 and four pairs).
TEST(ParseGlassYaml, FailuresAnswerTheirMessages) {
    struct Case {
        std::string text;
        std::string expected;  // the whole message, or its start when it ends in ": "
    } cases[] = {
        {"DATA: [", "YAML parse error for G: "},
        {"just text", "YAML parse error for G: "},
        {"", "YAML parse error for G: "},
        {"DATA: 3", "YAML parse error for G: "},
        {"DATA: [3]", "YAML parse error for G: "},
        {"SPECS: 1\nDATA: []", "YAML parse error for G: "},
        {glass_file("formula 2", "1", "    nd: '1.5'\n"), "YAML parse error for G: "},
        {glass_file("formula 2", "1", "    nd: abc\n"), "YAML parse error for G: "},
        {glass_file("formula 2", "1", "    nd: 1.5\n    nd: 1.6\n"), "YAML parse error for G: "},
        {glass_file("formula 2", "1", "    deep: {a: 1, a: 2}\n"), "YAML parse error for G: "},
        {"DATA:\n  - type: [formula 2]\n", "YAML parse error for G: "},
        {"SPECS: {nd: 1.5}", "No DATA section for G"},
        {"DATA: ~", "No DATA section for G"},
        {"DATA: []", "No formula entry for G"},
        {"DATA:\n  - type: Formula 2\n  - coefficients: 1\n", "No formula entry for G"},
        {glass_file("formula", "1"), "Can't parse formula type from 'formula'"},
        {glass_file("formula x", "1"), "Can't parse formula type from 'formula x'"},
        {glass_file("formula -2", "1"), "Can't parse formula type from 'formula -2'"},
        {glass_file("formula +", "1"), "Can't parse formula type from 'formula +'"},
        {glass_file("formula 4294967296", "1"), "Can't parse formula type from 'formula 4294967296'"},
        {glass_file("formula 4", "1"), "Unsupported formula type 4 for G"},
        {glass_file("formula 1", "1"), "Unsupported formula type 1 for G"},
        // Sellmeier files the three-term model cannot represent are refused
        // rather than evaluated with terms dropped.
        {glass_file("formula 2", "2.7574 3.0990 0.1596 1.6660 2045.5"),
         "Formula 2 for G has a non-zero constant term; only the pure three-term Sellmeier form is supported"},
        {glass_file("formula 2", "0 0.56 0.0038 0.42 0.011 0.11 0.015 0.88 96.4"),
         "Formula 2 for G has 4 Sellmeier terms; at most 3 are supported"},
    };
    for (const Case& c : cases) {
        auto g = parse_glass_yaml(c.text, "G", "schott");
        ASSERT_FALSE(g) << c.text;
        // For prefix cases, text must also follow the prefix, so a detail message from the YAML
        // reader is required.
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(g.error.starts_with(c.expected) && g.error.size() > c.expected.size())
                << c.text << " -> " << g.error;
        } else {
            EXPECT_EQ(g.error, c.expected) << c.text;
        }
    }
    // A formula number with a plus sign reads.
    EXPECT_TRUE(parse_glass_yaml(glass_file("formula +2", kBk7Coefficients), "G", "schott"));
}

// The index holds one key per glass_key of a file stem, 17 in all. get normalises the name it is
// given, so "not-mapping" reaches NOT-MAPPING. "N BK7" becomes NBK7, which no file has, and the
// message quotes the name as given. A file that cannot be read reports its path.
TEST(GlassCatalog, BrokenFixturesFailAsDocumented) {
    GlassCatalog catalog(kBadDb);
    std::set<std::string> keys;
    for (const auto& [key, entry] : catalog.index()) keys.insert(key);
    const std::set<std::string> expected_keys = {
        "DATA-SCALAR",      "DUPLICATE-KEY", "FORMULA-1", "FORMULA-4", "FORMULA-ALONE",
        "FORMULA-MINUS2",   "FORMULA-OVERFLOW", "FORMULA-X", "N-BK7", "ND-STRING", "NO-DATA",
        "NO-FORMULA",       "NOT-MAPPING", "NOT-UTF8", "NULL-DATA", "TYPE-CASE", "UNPARSEABLE"};
    EXPECT_EQ(keys, expected_keys);

    struct Case {
        const char* name;
        std::string expected;  // whole message, or its start when it ends in ": "
    } cases[] = {
        {"UNPARSEABLE", "YAML parse error for UNPARSEABLE: "},
        {"not-mapping", "YAML parse error for not-mapping: "},
        {"DUPLICATE-KEY", "YAML parse error for DUPLICATE-KEY: "},
        {"ND-STRING", "YAML parse error for ND-STRING: "},
        {"DATA-SCALAR", "YAML parse error for DATA-SCALAR: "},
        {"NO-DATA", "No DATA section for NO-DATA"},
        {"NULL-DATA", "No DATA section for NULL-DATA"},
        {"NO-FORMULA", "No formula entry for NO-FORMULA"},
        {"TYPE-CASE", "No formula entry for TYPE-CASE"},
        {"FORMULA-ALONE", "Can't parse formula type from 'formula'"},
        {"FORMULA-X", "Can't parse formula type from 'formula x'"},
        {"FORMULA-MINUS2", "Can't parse formula type from 'formula -2'"},
        {"FORMULA-OVERFLOW", "Can't parse formula type from 'formula 4294967296'"},
        {"FORMULA-4", "Unsupported formula type 4 for FORMULA-4"},
        {"FORMULA-1", "Unsupported formula type 1 for FORMULA-1"},
        {"NOT-UTF8", "Failed to read " + (kBadDb / "schott" / "NOT-UTF8.yml").string() + ": "},
        {"GLASS-YAML", "Glass 'GLASS-YAML' not found in catalog"},
        {"GLASS-UPPER", "Glass 'GLASS-UPPER' not found in catalog"},
        {"N BK7", "Glass 'N BK7' not found in catalog"},
    };
    for (const Case& c : cases) {
        auto g = catalog.get(c.name);
        ASSERT_FALSE(g) << c.name;
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(g.error.starts_with(c.expected) && g.error.size() > c.expected.size())
                << c.name << " -> " << g.error;
        } else {
            EXPECT_EQ(g.error, c.expected) << c.name;
        }
    }
    // Both spellings normalise to N-BK7, and the schott file supplies it. The second fetch returns
    // the glass kept from the first, so its name stays "n-bk7".
    for (const char* name : {"n-bk7", "N-BK7 "}) {
        auto g = catalog.get(name);
        ASSERT_TRUE(g) << name << ": " << g.error;
        EXPECT_EQ(g.value->catalog, "schott");  // the ohara file is shadowed
        EXPECT_EQ(*g.value->nd, 1.5168);
        EXPECT_EQ(*g.value->vd, 64.17);
        EXPECT_EQ(g.value->name, "n-bk7");  // the name it was first fetched by
    }

    // Only glasses that parse appear as rows, here just N-BK7, and a row is named by its file
    // stem.
    const auto rows = catalog.scan_all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "N-BK7");
    EXPECT_EQ(rows[0].catalog, "schott");
    EXPECT_EQ(rows[0].nd, 1.5168);
    EXPECT_EQ(rows[0].vd, 64.17);

    const std::vector<std::string> formula_keys = {"FORMULA-1", "FORMULA-4", "FORMULA-ALONE",
                                                   "FORMULA-MINUS2", "FORMULA-OVERFLOW", "FORMULA-X",
                                                   "NO-FORMULA"};
    // The query is normalised and matched inside keys, so "formula" finds NO-FORMULA as well.
    // Results come back sorted, and an empty query returns every key.
    EXPECT_EQ(catalog.search("formula"), formula_keys);
    EXPECT_EQ(catalog.search("").size(), 17u);
}

// schott/N-BK7.yml beats n-bk7.yml because 'N' sorts before 'n', and in hoya "N BK7.yml" beats
// "NBK7.yml" because a space sorts before 'B'. The txt file and the glassmaker folder add no keys,
// which leaves five: N-BK7, NBK7, N-SF1, LF5 and LOW.
TEST(GlassCatalog, IndexRulesCollisionsAndScanOrder) {
    ScratchDb db;
    db.write("schott/N-BK7.yml", nd_file(1.51));
    db.write("ohara/N-BK7.yml", "broken: [");
    // Colliding stems within one folder: the first by file name wins,
    // whatever order the file system lists them in.
    db.write("schott/n-bk7.yml", nd_file(1.99));
    db.write("hoya/NBK7.yml", nd_file(1.62));
    db.write("hoya/N BK7.yml", nd_file(1.61));
    db.write("cdgm/n-sf1.yml", nd_file(1.7));
    db.write("cdgm/LF5.yml", nd_file(1.58));
    db.write("cdgm/LOW.yml", nd_file(0.9));
    db.write("cdgm/notes.txt", "x");
    db.write("glassmaker/ALIEN.yml", nd_file(1.5));
    GlassCatalog catalog(db.dir());
    EXPECT_EQ(catalog.index().size(), 5u);
    EXPECT_EQ(catalog.index().at("N-BK7").folder, "schott");
    EXPECT_EQ(catalog.index().at("N-BK7").path.filename(), "N-BK7.yml");
    EXPECT_EQ(catalog.index().at("NBK7").path.filename(), "N BK7.yml");

    // Rows sort by upper-cased name, with "N BK7" before "N-BK7" since a space sorts before '-'.
    // LOW, with nd 0.9, is left out, which gives four rows.
    const auto rows = catalog.scan_all();
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"LF5", "N BK7", "N-BK7", "n-sf1"}));
    EXPECT_EQ(rows[1].catalog, "hoya");
    EXPECT_EQ(rows[1].nd, 1.61);

    // Below nd 1 the glass is missing from the list but can be fetched.
    auto low = catalog.get("low");
    ASSERT_TRUE(low);
    EXPECT_EQ(*low.value->nd, 0.9);

    // The list is kept: a file removed after the first scan changes nothing.
    fs::remove(db.dir() / "cdgm" / "LF5.yml");
    EXPECT_EQ(catalog.scan_all().size(), 4u);
    EXPECT_TRUE(catalog.get("LF5").error.starts_with("Failed to read "));
}

// " b k" normalises to BK and matches both BK glasses, sorted with N-BK10 first since '1' sorts
// before '7'. After get, the removed folder no longer matters, and sellmeier_by_key uses the same
// kept glass. SF2 was never fetched, so it fails.
TEST(GlassCatalog, SearchedGlassesAreServedFromTheCache) {
    ScratchDb db;
    db.write("schott/N-BK7.yml", nd_file(1.5168));
    db.write("schott/N-BK10.yml", nd_file(1.49));
    db.write("schott/SF2.yml", nd_file(1.64));
    GlassCatalog catalog(db.dir());
    const auto keys = catalog.search(" b k");
    ASSERT_EQ(keys, (std::vector<std::string>{"N-BK10", "N-BK7"}));
    for (const auto& k : keys) ASSERT_TRUE(catalog.get(k));
    fs::remove_all(db.dir() / "schott");
    EXPECT_TRUE(catalog.get("n-bk7"));
    EXPECT_TRUE(catalog.sellmeier_by_key("N-BK10", "n-bk10"));
    EXPECT_FALSE(catalog.get("SF2"));
}

// A missing root folder gives an empty index rather than an error, so get reports "not found".
TEST(GlassCatalog, MissingDatabaseIsEmpty) {
    GlassCatalog catalog(fs::path(testing::TempDir()) / "no-such-glass-db");
    EXPECT_TRUE(catalog.scan_all().empty());
    EXPECT_TRUE(catalog.search("").empty());
    EXPECT_EQ(catalog.get("N-BK7").error, "Glass 'N-BK7' not found in catalog");
}

// Once the cache is marked broken, get fails with a non-empty message even for the valid N-BK7.
TEST(GlassCatalog, BrokenCacheAnswersAnError) {
    GlassCatalog catalog(kBadDb);
    catalog.cache().mark_broken();
    EXPECT_FALSE(catalog.get("N-BK7"));
    EXPECT_FALSE(catalog.get("N-BK7").error.empty());
}

// The 1636 files give 1606 keys, and F5 resolves to schott. Each of the 16 refused keys fails get.
// Rows must be strictly increasing by upper-cased name, so no two rows share one, and there must
// be exactly 1606 - 16 of them.
TEST(GlassCatalog, RealCataloguesParseExceptModelsTheTracerCannotHold) {
    GlassCatalog catalog(kShippedDb);
    // 1636 files; 30 names appear under more than one maker.
    EXPECT_EQ(catalog.index().size(), 1606u);
    EXPECT_EQ(catalog.index().at("F5").folder, "schott");
    std::set<std::string> refused;
    for (const auto& [key, entry] : catalog.index()) {
        if (!catalog.get(key)) refused.insert(key);
    }
    // Formula 1 or tabulated only, a Sellmeier constant term (infrared
    // glasses) or four Sellmeier terms (fused silica and calcium fluoride).
    const std::set<std::string> expected = {
        "B270",   "BOROFLOAT33", "DURAN",  "IRG22",  "IRG23",  "IRG24",  "IRG25",  "IRG26",
        "IRG27",  "NICF-A",      "NICF-U", "NICF-V", "NIFS-A", "NIFS-S", "NIFS-U", "NIFS-V"};
    EXPECT_EQ(refused, expected);
    const auto rows = catalog.scan_all();
    EXPECT_EQ(rows.size(), 1606u - expected.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(upper_case(rows[i - 1].name), upper_case(rows[i].name));
    }
}
