#include "prismor/glass.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace app_lib::prismor;

namespace {

Glass polynomial(double a, std::vector<std::pair<double, double>> terms = {}) {
    Glass g;
    g.formula = PolynomialFormula{a, std::move(terms)};
    return g;
}

}  // namespace

TEST(GlassModel, BuiltInSellmeierGlassCarriesItsCatalogueValues) {
    const Glass g = Glass::sellmeier("N-BK7", 1.03961212, 0.00600069867, 0.231792344, 0.0200179144,
                                     1.01046945, 103.560653);
    EXPECT_NEAR(*g.nd, 1.5168, 5e-5);
    EXPECT_NEAR(*g.vd, 64.17, 0.01);
    EXPECT_EQ(g.catalog, "builtin");
    EXPECT_EQ(g.name, "N-BK7");
    EXPECT_EQ(g.wl_min_um, 0.3);
    EXPECT_EQ(g.wl_max_um, 2.5);
    // The interleaved arguments come back in the tracer's order, unchanged.
    const SellmeierCoeffs s = g.to_sellmeier();
    EXPECT_EQ(s.b1, 1.03961212);
    EXPECT_EQ(s.b2, 0.231792344);
    EXPECT_EQ(s.b3, 1.01046945);
    EXPECT_EQ(s.c1, 0.00600069867);
    EXPECT_EQ(s.c2, 0.0200179144);
    EXPECT_EQ(s.c3, 103.560653);
    EXPECT_EQ(s.index(kLineD), g.refractive_index(kLineD));
}

TEST(GlassModel, GuardedIndexFallsBackToOneWhereTheSquareIsNotPositive) {
    EXPECT_EQ(polynomial(-1.0).refractive_index(0.5), 1.0);
    EXPECT_EQ(polynomial(0.0).refractive_index(0.5), 1.0);
    // 0/0 at a resonance whose strength is zero gives NaN, which is not > 0.
    Glass resonance;
    resonance.formula = SellmeierFormula{0.0, 0.25, 0, 0, 0, 0};
    EXPECT_EQ(resonance.refractive_index(0.5), 1.0);
    Glass pole;
    pole.formula = SellmeierFormula{1.0, 0.25, 0, 0, 0, 0};
    EXPECT_EQ(pole.refractive_index(0.5), INFINITY);  // +inf passes the test
    EXPECT_EQ(polynomial(INFINITY).refractive_index(0.5), INFINITY);
    // lambda itself, not lambda^2, raised to a general power.
    EXPECT_DOUBLE_EQ(polynomial(2.0, {{0.5, -1.5}}).refractive_index(0.64),
                     std::sqrt(2.0 + 0.5 * std::pow(0.64, -1.5)));
}

TEST(GlassModel, AbbeNumberIs999WithoutDispersionAndStoredValueWins) {
    EXPECT_EQ(polynomial(2.25).compute_vd(), 999.0);
    Glass flat;
    flat.formula = SellmeierFormula{0, 0.01, 0, 0.02, 0, 100};
    EXPECT_EQ(flat.compute_vd(), 999.0);
    EXPECT_EQ(Glass::sellmeier("flat", 0, 0.01, 0, 0.02, 0, 100).vd, 999.0);

    Glass stored = Glass::sellmeier("N-BK7", 1.03961212, 0.00600069867, 0.231792344, 0.0200179144,
                                    1.01046945, 103.560653);
    stored.vd = 12.5;
    EXPECT_EQ(stored.compute_vd(), 12.5);
    // Without a stored vd, nd is recomputed from the formula, not taken from nd.
    stored.vd.reset();
    stored.nd = 3.0;
    const double nd = stored.refractive_index(kLineD);
    EXPECT_DOUBLE_EQ(stored.compute_vd(),
                     (nd - 1) / (stored.refractive_index(kLineF) - stored.refractive_index(kLineC)));
}

TEST(GlassModel, PolynomialReducesToOneTermSellmeierThroughFAndC) {
    struct Case {
        double a;
        double b1, c1;
    } cases[] = {
        {0.0, 0.0, 1e-10},    // no usable dispersion: b1 = nd^2 - 1 with nd = 1
        {-3.0, 0.0, 1e-10},
        {2.25, 1.25, 1e-10},  // regular branch with C = 0, floored
    };
    for (const Case& c : cases) {
        const SellmeierCoeffs s = polynomial(c.a).to_sellmeier();
        EXPECT_DOUBLE_EQ(s.b1, c.b1) << c.a;
        EXPECT_EQ(s.c1, c.c1) << c.a;
        EXPECT_EQ(s.b2, 0.0);
        EXPECT_EQ(s.b3, 0.0);
        EXPECT_EQ(s.c2, 1.0);
        EXPECT_EQ(s.c3, 1.0);
    }
    // A real polynomial glass: the fit passes through its F and C indices.
    const Glass g = polynomial(2.27, {{-0.0101, 2}, {0.0105, -2}});
    const SellmeierCoeffs s = g.to_sellmeier();
    EXPECT_NEAR(s.index(kLineF), g.refractive_index(kLineF), 1e-12);
    EXPECT_NEAR(s.index(kLineC), g.refractive_index(kLineC), 1e-12);
}

TEST(GlassModel, SellmeierReductionKeepsEvenUnphysicalValues) {
    Glass g;
    g.formula = SellmeierFormula{-1.5, -0.25, 2.0, 0.0, -0.0, -7.0};
    const SellmeierCoeffs s = g.to_sellmeier();
    EXPECT_EQ(s.b1, -1.5);
    EXPECT_EQ(s.c1, -0.25);
    EXPECT_EQ(s.b2, 2.0);
    EXPECT_EQ(s.c2, 0.0);
    EXPECT_TRUE(std::signbit(s.b3));
    EXPECT_EQ(s.c3, -7.0);
}
