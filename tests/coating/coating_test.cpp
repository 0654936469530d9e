/*
 * Tests reading coating material tables stored as .npy files, and the thin-film reflectance and
 * transmittance computed from them. Material lookup goes through one process-wide coating
 * directory set by set_coating_directory. Each test that changes it sets it back to the shipped
 * database, either at its end or in TearDown. make_npy writes small tables into the fixture's
 * temporary directory, while other tests read prepared fixtures. The bridge test drives the same
 * code through the command router.
 */
#include "prismor/coating.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "bridge/router.hpp"

namespace app_lib::prismor {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(BRINDASO_SOURCE_DIR) / "tests" / "fixtures";

// A version-1 .npy file of a C-order float32 table with the given rows.
std::string make_npy(const std::vector<std::vector<float>>& rows) {
    // The column count comes from the first row, and the shape is written as (rows, columns).
    const std::size_t n = rows.empty() ? 0 : rows[0].size();
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows.size()) +
                         ", " + std::to_string(n) + "), }";
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string out = "\x93NUMPY";
    out += '\x01';
    out += '\x00';
    // The header length goes in as two little-endian bytes, low byte first.
    out += static_cast<char>(header.size() & 0xFF);
    out += static_cast<char>(header.size() >> 8);
    out += header;
    for (const auto& row : rows) {
        for (float f : row) {
            char b[4];
            // Floats are copied byte for byte as the host stores them, row after row, which gives
            // C order.
            std::memcpy(b, &f, 4);
            out.append(b, 4);
        }
    }
    return out;
}

class CoatingDir : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory named by the process id keeps parallel test processes apart.
        dir_ = fs::temp_directory_path() / ("brindaso-coating-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        set_coating_directory(dir_);
    }
    void TearDown() override {
        // Restores the shipped database as the coating directory before deleting the scratch one,
        // since the setting outlives the test.
        set_coating_directory(fs::path(BRINDASO_DATABASE_DIR) / "coatings");
        fs::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / (name + ".npy"), std::ios::binary) << bytes;
    }
    fs::path dir_;
};

std::string load_error(std::string_view name) {
    auto r = CoatingMaterial::load(name);
    // An empty string means the load succeeded.
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "";
}

TEST(CoatingFiles, BrokenFixturesAnswerAsDocumented) {
    set_coating_directory(kFixtures / "coatings-bad");
    struct Case {
        const char* name;
        const char* error_prefix;  // "" = loads
    } cases[] = {
        {"BadMagic", "not a valid .npy file"},
        {"TooShort", "not a valid .npy file"},
        {"TruncatedHeader", "header extends past file end"},
        {"HeaderNotUtf8", "invalid utf-8"},
        {"NoShape", "no 'shape' in npy header"},
        {"NoOpenParen", "no '(' after shape"},
        {"NoCloseParen", "no ')' after shape values"},
        {"ShapeOneDim", "unexpected shape: '300'"},
        {"ShapeTrailingComma", "cannot parse integer from empty string"},
        {"ShapeFloat", "invalid digit found in string"},
        {"FourRows", "expected 3 rows, got 4"},
        {"BigEndian", "unsupported dtype (expected float32): {'descr': '>f4'"},
        {"Float64", "unsupported dtype (expected float32): {'descr': '<f8'"},
        {"DataTooShort", "file too short: need 48 data bytes, have 30"},
        {"Version2Short", "header extends past file end"},
        {"Empty", "material table has no rows"},
        {"Upper", "read "},
        {"FortranOrder", ""},
        {"Version2", ""},
        {"ExtraDims", ""},
        {"DescrNoEndian", ""},
    };
    for (const Case& c : cases) {
        std::string e = load_error(c.name);
        // Only the start of the error is compared; the big-endian case, for one, must begin with
        // the quoted dtype text, whatever follows it.
        EXPECT_EQ(e.substr(0, std::strlen(c.error_prefix)), c.error_prefix) << c.name << ": " << e;
        // An empty prefix matches any text, so a separate check demands no error at all for the
        // cases that must load.
        if (!*c.error_prefix) {
            EXPECT_EQ(e, "") << c.name;
        }
    }
    // Column-major data is read in its stated order.
    for (const char* name : {"FortranOrder", "Version2", "ExtraDims", "DescrNoEndian"}) {
        auto m = std::get<CoatingMaterial>(CoatingMaterial::load(name));
        ASSERT_EQ(m.wl.size(), 4u) << name;
        EXPECT_NEAR(m.wl[0], 0.4, 1e-6) << name;
        EXPECT_NEAR(m.wl[3], 0.7, 1e-6) << name;
        EXPECT_NEAR(m.n[0], 1.50, 1e-6) << name;
        EXPECT_NEAR(m.n[3], 1.47, 1e-6) << name;
        EXPECT_EQ(m.k[2], 0.0) << name;
    }
    std::vector<std::string> listed = list_materials();
    // Twenty fixtures are listed; Upper, whose load fails with a read error, is not among them.
    EXPECT_EQ(listed.size(), 20u);
    EXPECT_EQ(listed.front(), "BadMagic");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Upper"), 0);
    set_coating_directory(fs::path(BRINDASO_DATABASE_DIR) / "coatings");
}

TEST(CoatingFiles, OnlyPlainNamesAreRead) {
    set_coating_directory(kFixtures / "coatings");
    for (const char* name : {"../coatings/MgF2", "/etc/passwd", "..", "sub/MgF2", ""}) {
        // Names with a path separator, a parent reference, or nothing at all are refused with not
        // found. A plain name that is merely missing fails with a read error instead.
        EXPECT_EQ(load_error(name).rfind("coating material not found", 0), 0u) << name;
    }
    EXPECT_EQ(load_error("MgF2"), "");
    EXPECT_EQ(load_error("mgf2").rfind("read ", 0), 0u);  // exact names only
    set_coating_directory(fs::path(BRINDASO_DATABASE_DIR) / "coatings");
}

TEST(CoatingFiles, HugeCountInHeaderIsTooShortNotAnOverflow) {
    std::string bytes = make_npy({{0.5f}, {1.5f}, {0.0f}});
    std::size_t at = bytes.find("(3, 1)");
    ASSERT_NE(at, std::string::npos);
    // The data needs 3 rows × N columns × 4 bytes = 12N, here 2^64 + 8. Wrapped to 64 bits that
    // would be 8, which would pass against the 12 data bytes present, so the reported need must be
    // the unwrapped product.
    bytes.replace(at, 6, "(3, 1537228672809129302)");  // 12 * N wraps around 2^64
    auto r = decode_npy("Huge", bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r).rfind("file too short: need 18446744073709551624 data bytes", 0), 0u);
}

TEST_F(CoatingDir, SpectraOfKnownStacks) {
    write("Const138", make_npy({{0.3f, 1.2f}, {1.38f, 1.38f}, {0.0f, 0.0f}}));
    write("Absorber", make_npy({{0.3f, 1.2f}, {2.0f, 2.0f}, {0.05f, 0.05f}}));

    auto bare = std::get<RtSpectrum>(compute_rt_spectrum({}, {400, 550, 700}, 1.52));
    // With no layers only the bare surface reflects: ((1.52 − 1)/(1.52 + 1))² = (0.52/2.52)² ≈
    // 0.04258 at every wavelength.
    for (double r : bare.r) EXPECT_NEAR(r, 0.0425800, 1e-7);
    EXPECT_NEAR(bare.t[1], 1 - 0.0425800, 1e-7);

    // Quarter wave of n = 1.38 at 550 nm on 1.52: the classic MgF2 coating.
    std::vector<JsCoatingLayer> qw{{"Const138", 550.0 / (4 * 1.38)}};
    auto s = std::get<RtSpectrum>(compute_rt_spectrum(qw, {400, 550, 700}, 1.52));
    const double ideal = std::pow((1.52 - 1.38 * 1.38) / (1.52 + 1.38 * 1.38), 2);
    EXPECT_NEAR(s.r[1], ideal, 1e-6);
    EXPECT_NEAR(s.r[1], 0.0126, 1e-4);
    EXPECT_GT(s.r[0], s.r[1]);
    EXPECT_GT(s.r[2], s.r[1]);
    // With no absorption, reflected plus transmitted light is all of it.
    EXPECT_DOUBLE_EQ(s.t[1], 1 - s.r[1]);

    auto a = std::get<RtSpectrum>(compute_rt_spectrum({{"Absorber", 100}}, {550}, 1.52));
    EXPECT_LT(a.t[0], 1 - a.r[0]);
    // The absorbing layer keeps exp(−4πkd/λ) of the light: k = 0.05, d = 100 nm and λ = 550 nm
    // give exp(−0.1142) ≈ 0.892. k is cast through float because the table holds float32.
    EXPECT_NEAR(a.t[0], (1 - a.r[0]) * std::exp(-4 * M_PI * double(0.05f) * 100 / 550), 1e-12);

    // A missing material anywhere in the stack fails the whole call with the read error.
    auto missing = compute_rt_spectrum({{"Const138", 10}, {"Nope", 10}}, {550}, 1.52);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing).rfind("read ", 0), 0u);
}

TEST_F(CoatingDir, CommandsThroughTheBridge) {
    auto table = [](int n) {
        std::vector<std::vector<float>> rows(3, std::vector<float>(n));
        // Wavelengths start at 0.3 µm in steps of 0.0009, with constant n = 1.5 and no absorption.
        for (int i = 0; i < n; ++i) rows[0][i] = 0.3f + 0.0009f * i, rows[1][i] = 1.5f, rows[2][i] = 0.0f;
        return rows;
    };
    write("T1000", make_npy(table(1000)));
    write("T399", make_npy(table(399)));
    write("T400", make_npy(table(400)));
    NullAppHandle app;
    auto nk_points = [&](const char* name) {
        Reply r = invoke("get_coating_material_nk", json::Json{{"name", name}}, app);
        EXPECT_TRUE(r.ok) << r.text;
        return json::Json::parse(r.text)["wl"].size();
    };
    // Tables of 400 or more points come back thinned to 200, while 399 points come back whole.
    EXPECT_EQ(nk_points("T1000"), 200u);
    EXPECT_EQ(nk_points("T399"), 399u);
    EXPECT_EQ(nk_points("T400"), 200u);

    auto grid = [&](double lo, double hi, int n) {
        Reply r = invoke("compute_coating_tmm",
                         json::Json{{"layers", json::Json::array({json::Json::array({"T399", 100})})},
                                    {"wlMinNm", lo}, {"wlMaxNm", hi}, {"nPoints", n}, {"nSubstrate", 1.52}},
                         app);
        EXPECT_TRUE(r.ok) << r.text;
        return json::Json::parse(r.text)["wl"];
    };
    // The requested point count is held between 10 and 500.
    for (auto [n, expect] : std::vector<std::pair<int, std::size_t>>{{0, 10}, {5, 10}, {150, 150}, {1000, 500}}) {
        EXPECT_EQ(grid(380, 760, n).size(), expect) << n;
    }
    auto g = grid(380, 760, 150);
    EXPECT_DOUBLE_EQ(g[0].get<double>(), 380.0);
    EXPECT_DOUBLE_EQ(g[149].get<double>(), 760.0);
    // Points are evenly spaced with both ends included: 150 points make 149 steps of 380 / 149 nm.
    EXPECT_NEAR(g[1].get<double>() - 380.0, 380.0 / 149, 1e-12);

    Reply bad = invoke("compute_coating_tmm", R"({"layers": [{"material": "T399"}], "wlMinNm": 1})", app);
    // Layers may also be objects; one without thickness_nm gets an error naming both the field and
    // the command.
    EXPECT_EQ(bad.text, "invalid args `layers` for command `compute_coating_tmm`: missing field `thickness_nm`");
    Reply none = invoke("get_coating_material_nk", json::Json{{"name", "Missing"}}, app);
    EXPECT_FALSE(none.ok);
    Reply listed = invoke("list_coating_materials", "{}", app);
    // Materials are listed by name without the .npy suffix.
    EXPECT_EQ(listed.text, R"(["T1000","T399","T400"])");
}

// The shipped materials agree with independent published film data to
// within the spread of such data.
TEST(CoatingDatabase, ShippedMaterialsAgreeWithPublishedFilms) {
    const fs::path ours = fs::path(BRINDASO_DATABASE_DIR) / "coatings";
    const std::map<std::string, double> tolerance = {
        {"MgF2", 0.02}, {"SiO2", 0.03}, {"TiO2", 0.08}, {"ZrO2", 0.08},
        {"Ta2O5", 0.06}, {"HfO2", 0.06}, {"Nb2O5", 0.08}, {"Al2O3", 0.06}};
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::get<CoatingMaterial>(decode_npy(p.stem().string(), bytes));
    };
    for (const auto& [name, tol] : tolerance) {
        CoatingMaterial a = read(ours / (name + ".npy"));
        CoatingMaterial b = read(kFixtures / "coatings" / (name + ".npy"));
        for (double wl : {0.40, 0.55, 0.70, 1.0}) {
            // Each shipped index must lie within its material's tolerance of the reference fixture
            // at four wavelengths, and absorption must stay below 0.01.
            EXPECT_NEAR(interp(a.wl, a.n, wl), interp(b.wl, b.n, wl), tol) << name << " at " << wl;
            EXPECT_LT(interp(a.wl, a.k, wl), 0.01) << name;
        }
    }
    CoatingMaterial air = read(ours / "Air.npy");
    CoatingMaterial air_ref = read(kFixtures / "coatings-extra" / "Air.npy");
    EXPECT_NEAR(interp(air.wl, air.n, 0.55), interp(air_ref.wl, air_ref.n, 0.55), 1e-5);
}

}  // namespace
}  // namespace app_lib::prismor
