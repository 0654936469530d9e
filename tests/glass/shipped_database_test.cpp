// The glass catalogue shipped with the program is the makers' whole
// catalogue, unaltered, and covers the glasses the example designs and the
// page's glass lists name.
#include "prismor/catalog.hpp"

#include <openssl/evp.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

using namespace app_lib::prismor;
namespace fs = std::filesystem;

namespace {
// Files are checked in place under the source tree.
const fs::path kShippedDb = fs::path(BRINDASO_SOURCE_DIR) / "database" / "glass";

// Reads the whole file as bytes, hashes it with SHA-256 through EVP_Digest, and writes the digest
// as lowercase hex, high nibble first, so the 32 digest bytes give 64 characters.
std::string sha256_hex(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}
}  // namespace

// Every file the source list names is shipped byte for byte, and nothing else.
TEST(ShippedGlassDatabase, EveryGlassOfTheSixMakersIsShippedUnaltered) {
    // Each row gives maker, glass, source and digest, separated by tabs. Blank lines, "#" comments
    // and the header row starting "maker\t" are skipped, and any fields after the digest are
    // ignored.
    std::ifstream list(kShippedDb / "SOURCES.tsv");
    ASSERT_TRUE(list) << "SOURCES.tsv missing";
    std::string line;
    std::set<fs::path> listed;
    std::map<std::string, int> per_maker;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("maker\t", 0) == 0) continue;
        std::istringstream fields(line);
        std::string maker, glass, source, digest;
        ASSERT_TRUE(std::getline(fields, maker, '\t') && std::getline(fields, glass, '\t') &&
                    std::getline(fields, source, '\t') && std::getline(fields, digest, '\t'))
            << line;
        // Each listed glass must exist as maker/glass.yml and hash to the listed digest.
        const fs::path file = kShippedDb / maker / (glass + ".yml");
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(sha256_hex(file), digest) << file;
        listed.insert(file);
        ++per_maker[maker];
    }
    // The per-maker counts add up to 314 + 375 + 190 + 410 + 171 + 176 = 1636, the listed total.
    EXPECT_EQ(listed.size(), 1636u);
    EXPECT_EQ(per_maker, (std::map<std::string, int>{{"cdgm", 314}, {"hikari", 375}, {"hoya", 190},
                                                      {"ohara", 410}, {"schott", 171}, {"sumita", 176}}));
    // The other direction: every .yml under the database must be listed. The iterator yields paths
    // built on kShippedDb, so they compare equal to the listed ones.
    for (const auto& entry : fs::recursive_directory_iterator(kShippedDb)) {
        if (entry.path().extension() == ".yml") EXPECT_TRUE(listed.count(entry.path())) << entry.path();
    }
}

// Published catalogue values (the makers' data sheets), and the dispersion
// formula of each glass gives back its own catalogue nd and Vd.
TEST(ShippedGlassDatabase, FormulasReproduceThePublishedIndices) {
    // nd and Vd are recomputed from each formula at the d, F and C lines rather than taken from
    // SPECS, and must match the data sheets within 2e-5 and 0.05.
    GlassCatalog shipped(kShippedDb);
    struct Published { const char* name; const char* maker; double nd, vd; };
    for (const Published& p : {Published{"N-BK7", "schott", 1.51680, 64.17},
                               Published{"S-LAH64", "ohara", 1.78800, 47.37},
                               Published{"H-ZF52A", "cdgm", 1.84666, 23.78},
                               Published{"FCD1", "hoya", 1.49700, 81.61}}) {
        auto glass = shipped.get(p.name);
        ASSERT_TRUE(glass) << p.name << ": " << glass.error;
        EXPECT_EQ(glass.value->catalog, p.maker) << p.name;
        const double nd = refractive_index(glass.value->formula, kLineD);
        const double vd = abbe_number(nd, refractive_index(glass.value->formula, kLineF),
                                      refractive_index(glass.value->formula, kLineC));
        EXPECT_NEAR(nd, p.nd, 2e-5) << p.name;
        EXPECT_NEAR(vd, p.vd, 0.05) << p.name;
    }
    std::size_t checked = 0;
    // Every scanned glass is fetched by its file stem, must store a catalogue nd, and its formula
    // must reproduce that nd within 1e-3. At least 1500 rows must be checked.
    for (const auto& row : shipped.scan_all()) {
        auto glass = shipped.get(row.name);
        ASSERT_TRUE(glass) << row.name;
        const double nd = refractive_index(glass.value->formula, kLineD);
        ASSERT_TRUE(glass.value->nd) << row.name;
        EXPECT_NEAR(nd, *glass.value->nd, 1e-3) << row.name;
        ++checked;
    }
    EXPECT_GE(checked, 1500u);
}

TEST(ShippedGlassDatabase, CoversTheExampleDesignsAndThePagesLists) {
    const char* const needed[] = {
        // example designs
        "N-SK15", "K10", "N-SSK2", "N-SK2", "F5", "N-LAK12", "SF4", "LF5", "SF1", "E-LLF6", "L-BSL7",
        "N-BAK2", "N-F2", "N-BAK1", "N-BASF2", "N-ZK7", "N-LAF33", "N-FK51", "J-LLF2", "SF5",
        "N-KZFS4", "N-SK11", "N-SK16", "N-BK7", "F2", "SF2",
        // the page's common glasses and built-in picker list
        "N-SF5", "N-SF11", "N-BAF10", "N-SF10", "N-SF6", "N-SF57", "N-LAK22", "N-BAK4", "N-SF2",
        "N-LASF9", "LLF1", "N-LAK9", "N-FK51A", "N-SF8", "N-LAF21", "N-SK5", "N-SSK5", "N-LAK8",
        "N-SK4", "N-PSK3", "SF6"};
    GlassCatalog shipped(kShippedDb);
    // Each name is fetched on its own, so a failure names the missing glass.
    for (const char* name : needed) EXPECT_TRUE(shipped.get(name)) << name;
}
