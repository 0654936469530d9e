// The process-wide glass stores and the glass commands, in a process whose
// catalogue is the broken-fixture database (one good glass, N-BK7).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/router.hpp"
#include "glass_lookup.hpp"

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

// Runs during static initialisation, before any test, and points the catalogue at the
// broken-fixture directory. The later call with "/nowhere" must leave that path in place, because
// the tests below still find N-BK7 in the fixture.
const bool kCatalogDirSet = [] {
    set_catalog_db_path(fs::path(BRINDASO_SOURCE_DIR) / "tests" / "fixtures" / "glass-db-bad");
    set_catalog_db_path("/nowhere");  // settable once
    return true;
}();

// `same` compares with exact `==`, so a lookup must yield these doubles bit for bit, not merely
// close to them.
const prismor::SellmeierCoeffs kBk7{1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653};
const prismor::SellmeierCoeffs kSk16{1.34317774, 0.241144399, 0.994317969, 0.00704687339, 0.0229005, 92.7508526};

// An empty optional never matches. Because each of the six terms is compared with `==`, a NaN
// coefficient never matches either.
bool same(const std::optional<prismor::SellmeierCoeffs>& a, const prismor::SellmeierCoeffs& b) {
    return a && a->b1 == b.b1 && a->b2 == b.b2 && a->b3 == b.b3 && a->c1 == b.c1 && a->c2 == b.c2 &&
           a->c3 == b.c3;
}

// Each call builds a fresh NullAppHandle and runs the named bridge command through the router.
// `Reply.ok` and `Reply.text` carry the result or the error message.
Reply call(std::string_view command, std::string_view args) {
    NullAppHandle app;
    return invoke(command, args, app);
}

}  // namespace

// Empty names, air and mirror in any letter case, names that sit in the fixture catalogue but
// cannot be used, and unknown names all give nullopt.
TEST(LookupGlass, AirMirrorAndUnknownNamesAreNone) {
    ASSERT_TRUE(kCatalogDirSet);
    for (const char* name : {"", "air", "AIR", "Air", "mirror", "MiRrOr", "N-SF2", "N-F2", "N-SF11",
                             "FORMULA-4", "NOT-UTF8", "GLASS-YAML", "unobtainium"}) {
        EXPECT_FALSE(lookup_glass(name)) << name;
    }
}

TEST(LookupGlass, CatalogueThenBuiltInsByCompactedName) {
    for (const char* name : {"bk7", "BK-7", "n-bk7", "nbk7", "N BK7", "N-BK7 "}) {
        EXPECT_TRUE(same(lookup_glass(name), kBk7)) << name;
    }
    // The fixture holds no SK16, so these spellings are answered from the built-ins.
    for (const char* name : {"N-SK16", "sk16", "S K-16"}) EXPECT_TRUE(same(lookup_glass(name), kSk16)) << name;
    EXPECT_TRUE(lookup_glass("f2") && lookup_glass("Sf-2") && lookup_glass("SF11"));
    // A catalogue glass comes back exactly as the tracer needs it.
    const auto cached = glass_catalog().with([](prismor::GlassCatalog& c) { return c.get("N-BK7"); });
    ASSERT_TRUE(cached && *cached);
    EXPECT_TRUE(same(lookup_glass("n-bk7"), cached->value->to_sellmeier()));
}

// The custom registry is searched before the catalogue and matches names case-insensitively but
// without compaction. "Germa nium" and "MYGLASS" therefore miss, while the case folding maps
// "straße" to "STRASSE".
TEST(LookupGlass, CustomGlassesComeFirstIgnoringLetterCaseOnly) {
    register_custom_glass("Germanium", 15.024, 0, 0, 1e-6, 1, 1);
    for (const char* name : {"germanium", "GERMANIUM", "Germanium"}) {
        ASSERT_TRUE(lookup_glass(name)) << name;
        EXPECT_EQ(lookup_glass(name)->b1, 15.024);
    }
    EXPECT_FALSE(lookup_glass("Germa nium"));
    register_custom_glass("MY GLASS", 1, 0, 0, 0.01, 1, 1);
    EXPECT_TRUE(lookup_glass("my glass"));
    EXPECT_FALSE(lookup_glass("MYGLASS"));
    register_custom_glass("straße", 2, 0, 0, 0.01, 1, 1);
    EXPECT_TRUE(lookup_glass("STRASSE"));

    // A custom "N-BK7" shadows the catalogue glass. Registering "n-bk7" afterwards replaces that
    // same entry rather than adding a second one.
    register_custom_glass("N-BK7", 0.5, 0, 0, 0.01, 1, 1);
    EXPECT_EQ(lookup_glass("n-bk7")->b1, 0.5);
    register_custom_glass("n-bk7", -3, 0, 0, 0.02, 1, 1);  // no check of physical sense, replaced
    EXPECT_EQ(lookup_glass("N-BK7")->b1, -3);
    EXPECT_TRUE(same(lookup_glass("NBK7"), kBk7));  // not the registered name
}

// `register_custom_glass` returns nullopt on success and the refusal message otherwise. The loop
// puts NaN, +inf and −inf into each of the six terms in turn, giving 18 refusals. If any one of
// them were accepted, it would replace the b1 = 1.2 entry, because "refused" matches "REFUSED"
// case-insensitively.
TEST(LookupGlass, CoefficientsThatAreNotNumbersAreRefused) {
    ASSERT_FALSE(register_custom_glass("REFUSED", 1.2, 0, 0, 0.01, 1, 1));
    const double bad[] = {NAN, INFINITY, -INFINITY};
    for (int term = 0; term < 6; ++term) {
        for (double value : bad) {
            double c[6] = {1.5, 0.2, 0.1, 0.01, 0.02, 100.0};
            c[term] = value;
            const auto refused = register_custom_glass("refused", c[0], c[1], c[2], c[3], c[4], c[5]);
            ASSERT_TRUE(refused) << term;
            const char* labels[] = {"B1", "B2", "B3", "C1", "C2", "C3"};
            EXPECT_EQ(*refused, std::string("Custom glass refused: ") + labels[term] + " is not a finite number");
            EXPECT_EQ(lookup_glass("REFUSED")->b1, 1.2);  // the earlier entry stays
        }
    }
}

// A term with b = 0 adds nothing at every wavelength, its pole included: the
// page's dispersionless glasses (b2 = b3 = 0, c2 = c3 = 1 um^2) have an index
// at 1 um too.
TEST(LookupGlass, EmptyTermsHaveNoPole) {
    // b1 = 1.7² − 1 = 1.89 and c1 = 1e-6 make n nearly flat. At 0.4 µm, λ²/(λ² − c1) ≈ 1.00000625,
    // so n ≈ 1.7 + 3.5e-6, which is well inside the 1e-5 tolerance.
    ASSERT_FALSE(register_custom_glass("FLAT-1.7", 1.7 * 1.7 - 1, 0, 0, 1e-6, 1, 1));
    const auto g = lookup_glass("flat-1.7");
    ASSERT_TRUE(g);
    for (double wavelength : {0.4, 0.5876, 1.0, 1.55, 2.5}) {
        EXPECT_NEAR(g->index(wavelength), 1.7, 1e-5) << wavelength;
    }
}

// Eight threads each run 500 rounds of catalogue and built-in reads, plus writes and reads of
// their own name T0…T7. Each thread owns its name, so every read-back must see its own value.
// Mismatches are counted atomically.
TEST(LookupGlass, ManyThreadsAgree) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (!same(lookup_glass("nbk7"), kBk7)) ++wrong;
                if (!same(lookup_glass("sk16"), kSk16)) ++wrong;
                // On every 50th round, the thread also checks that an unknown name still gives
                // nothing while the stores are under concurrent use.
                if (i % 50 == 0 && lookup_glass("FORMULA-X")) ++wrong;
                register_custom_glass("T" + std::to_string(t), t, 0, 0, 0.01, 1, 1);
                if (lookup_glass("t" + std::to_string(t))->b1 != t) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The body runs in a child process, so `mark_broken` cannot affect the other tests' stores. The
// "threadsafe" style re-executes the binary, which sets the catalogue path again. The child exits
// 0 only if all four checks hold. With the registry broken, registration fails both directly and
// through the command, and lookups fall through to the catalogue. With the catalogue broken too,
// the built-ins still answer, and the catalogue commands fail.
TEST(LookupGlass, BrokenStoresAreSkipped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            register_custom_glass("Mine", 1, 0, 0, 0.01, 1, 1);
            register_custom_glass("N-BK7", 9, 0, 0, 0.01, 1, 1);
            custom_glasses().mark_broken();
            const bool registration_refused =
                register_custom_glass("Other", 1, 0, 0, 0.01, 1, 1).has_value() &&
                !call("register_custom_glass", R"({"name":"Other","b1":1,"b2":0,"b3":0,"c1":0.01,"c2":1,"c3":1})").ok;
            const bool registry_skipped = !lookup_glass("Mine") && same(lookup_glass("N-BK7"), kBk7);
            glass_catalog().mark_broken();
            const bool catalogue_skipped = same(lookup_glass("N-SK16"), kSk16) &&
                                           same(lookup_glass("bk7"), kBk7) && !lookup_glass("Other");
            const bool commands_fail = !call("glass_catalog_scan", "{}").ok &&
                                       !call("glass_catalog_search", R"({"query":"bk"})").ok &&
                                       !call("glass_get_dispersion", R"({"name":"N-BK7"})").ok;
            std::exit(registration_refused && registry_skipped && catalogue_skipped && commands_fail ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The scan lists only the fixture's one usable glass. A query matching only unusable entries gives
// "[]", and a request without "query" fails.
TEST(GlassCommands, ScanSearchAndDispersionOverTheFixtures) {
    Reply scan = call("glass_catalog_scan", "{}");
    ASSERT_TRUE(scan.ok) << scan.text;
    EXPECT_EQ(scan.text, R"([{"name":"N-BK7","catalog":"schott","nd":1.5168,"vd":64.17}])");

    EXPECT_EQ(call("glass_catalog_search", R"({"query":"formula"})").text, "[]");
    // Unrounded rows named as the glass was first fetched (n-bk7 when an
    // earlier lookup fetched it so).
    const json::Json found = json::Json::parse(call("glass_catalog_search", R"({"query":" bk "})").text);
    ASSERT_EQ(found.size(), 1u);
    // The row's name may be spelled "n-bk7" or "N-BK7", so it is compared through `glass_key`
    // rather than as text.
    EXPECT_EQ(prismor::glass_key(found[0]["name"].get<std::string>()), "N-BK7");
    EXPECT_EQ(found[0]["catalog"], "schott");
    EXPECT_EQ(found[0]["nd"], 1.5168);
    EXPECT_EQ(found[0]["vd"], 64.17);
    EXPECT_FALSE(call("glass_catalog_search", "{}").ok);

    // The curve has 40 points evenly spread from 380 to 750 nm. The step is (750 − 380) / 39 ≈
    // 9.487, so point 1 falls at 389.487…. The index falls as the wavelength grows.
    Reply curve = call("glass_get_dispersion", R"({"name":"n-bk7"})");
    ASSERT_TRUE(curve.ok) << curve.text;
    const json::Json points = json::Json::parse(curve.text);
    ASSERT_EQ(points.size(), 40u);
    EXPECT_EQ(points[0][0].get<double>(), 380.0);
    EXPECT_EQ(points[1][0].get<double>(), 389.4871794871795);
    EXPECT_EQ(points[39][0].get<double>(), 750.0);
    EXPECT_NEAR(points[0][1].get<double>(), 1.5337, 1e-4);
    EXPECT_GT(points[0][1].get<double>(), points[39][1].get<double>());

    struct Case {
        const char* name;
        const char* message;
    } failures[] = {
        {"FORMULA-4", "Unsupported formula type 4 for FORMULA-4"},
        {"no-formula", "No formula entry for no-formula"},
        {"N BK7", "Glass 'N BK7' not found in catalog"},
    };
    // Each failure's text is the exact error message. The command takes the catalogue name without
    // compaction, so "N BK7" is not found even though `lookup_glass` accepts it.
    for (const Case& c : failures) {
        Reply r = call("glass_get_dispersion", std::string(R"({"name":")") + c.name + "\"}");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.message);
    }
}

// On success the command replies with the text "null". A missing c3 or a b1 given as a string
// fails decoding, and nothing is stored.
TEST(GlassCommands, RegisterCustomGlassDecodesAndStores) {
    Reply r = call("register_custom_glass",
                   R"({"name":"ZnSe","b1":4.774,"b2":0,"b3":0,"c1":1e-6,"c2":1,"c3":1})");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    ASSERT_TRUE(lookup_glass("znse"));
    EXPECT_EQ(lookup_glass("znse")->b1, 4.774);
    EXPECT_FALSE(call("register_custom_glass", R"({"name":"X","b1":1,"b2":0,"b3":0,"c1":1,"c2":1})").ok);
    EXPECT_FALSE(call("register_custom_glass", R"({"name":"X","b1":"1","b2":0,"b3":0,"c1":1,"c2":1,"c3":1})").ok);
}
