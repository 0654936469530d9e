// The glass files shipped with the program agree with the makers' published
// catalogues, and cover the glasses the example designs and the page's
// glass lists name.
#include "prismor/catalog.hpp"

#include <gtest/gtest.h>

using namespace app_lib::prismor;
namespace fs = std::filesystem;

namespace {
const fs::path kRealDb = fs::path(BRINDASO_SHARED_DIR) / "glass-db";
const fs::path kShippedDb = fs::path(BRINDASO_SOURCE_DIR) / "database" / "glass";

bool same_formula(const DispersionFormula& a, const DispersionFormula& b) {
    if (const auto* s = std::get_if<SellmeierFormula>(&a)) {
        const auto* t = std::get_if<SellmeierFormula>(&b);
        return t && s->B1 == t->B1 && s->C1 == t->C1 && s->B2 == t->B2 && s->C2 == t->C2 &&
               s->B3 == t->B3 && s->C3 == t->C3;
    }
    const auto& p = std::get<PolynomialFormula>(a);
    const auto* q = std::get_if<PolynomialFormula>(&b);
    return q && p.a == q->a && p.terms == q->terms;
}
}  // namespace

TEST(ShippedGlassDatabase, EveryGlassMatchesTheMakersCatalogue) {
    GlassCatalog shipped(kShippedDb);
    GlassCatalog real(kRealDb);
    ASSERT_GE(shipped.index().size(), 70u);
    for (const auto& [key, entry] : shipped.index()) {
        auto ours = shipped.get(key);
        ASSERT_TRUE(ours) << ours.error;
        auto theirs = real.get(key);
        ASSERT_TRUE(theirs) << theirs.error;
        EXPECT_EQ(ours.value->catalog, theirs.value->catalog) << key;
        EXPECT_TRUE(same_formula(ours.value->formula, theirs.value->formula)) << key;
        EXPECT_EQ(ours.value->nd, theirs.value->nd) << key;
        EXPECT_EQ(ours.value->vd, theirs.value->vd) << key;
        EXPECT_EQ(ours.value->wl_min_um, theirs.value->wl_min_um) << key;
        EXPECT_EQ(ours.value->wl_max_um, theirs.value->wl_max_um) << key;
        EXPECT_EQ(entry.path.stem().string(), real.index().at(key).path.stem().string());
    }
    EXPECT_EQ(shipped.scan_all().size(), shipped.index().size());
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
    for (const char* name : needed) EXPECT_TRUE(shipped.get(name)) << name;
}
