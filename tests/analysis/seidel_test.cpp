#include "analysis/seidel.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "glass_lookup.hpp"
#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

TEST(Seidel, StartDesignSumsAgreeWithIndependentProgram) {
    const SeidelResult r = seidel_aberrations(testing::start_design(), 20.0, 0.5876);
    EXPECT_NEAR(r.si, 0.00714332, 1e-6);
    EXPECT_NEAR(r.sii, -0.00119442, 1e-6);
    EXPECT_NEAR(r.siii, -0.00831094, 1e-6);
    EXPECT_NEAR(r.siv, 0.0237558, 1e-6);
    EXPECT_NEAR(r.sv, -0.00159363, 1e-6);
    ASSERT_EQ(r.per_surface.size(), 7u);
    EXPECT_EQ(r.per_surface.front().label, "S1");
    EXPECT_EQ(r.per_surface.back().label, "S7");
    double si = 0;
    for (const SeidelSurface& s : r.per_surface) si += s.si;
    EXPECT_DOUBLE_EQ(si, r.si);
    // Flat image row: no contribution.
    EXPECT_EQ(r.per_surface.back().siv, 0.0);
    // H = -n0 h u0 with u0 close to the field angle in radians.
    EXPECT_NEAR(r.lagrange_invariant, -5.0 * 20.0 * 0.017453292519943295, 0.05);
}

TEST(Seidel, OnAxisAndDegenerateInputs) {
    const SeidelResult axis = seidel_aberrations(testing::start_design(), 0.0, 0.5876);
    EXPECT_EQ(axis.lagrange_invariant, -0.0);
    EXPECT_EQ(axis.sii, 0.0);
    EXPECT_EQ(axis.siii, 0.0);
    EXPECT_EQ(axis.siv, 0.0);
    EXPECT_EQ(axis.sv, 0.0);
    EXPECT_EQ(axis.ct, 0.0);
    EXPECT_NE(axis.si, 0.0);

    for (const auto& rows : {std::vector<JsSurface>{}, std::vector<JsSurface>{row(10.0, 1.0, "N-BK7", 5.0)}}) {
        const SeidelResult r = seidel_aberrations(rows, 10.0, 0.55);
        EXPECT_EQ(r.si, 0.0);
        EXPECT_EQ(r.cl, 0.0);
        EXPECT_EQ(r.lagrange_invariant, 0.0);
        EXPECT_TRUE(r.per_surface.empty());
    }
}

// Colour of a cemented interface: A y (dn'/n' - dn/n), where dn is the F-C
// dispersion of the medium on each side. A product n n' in the denominator
// would be wrong whenever neither side is air.
TEST(Seidel, CementedSurfaceColourUsesDispersionOverIndex) {
    const auto bk7 = *lookup_glass("N-BK7");
    const auto f2 = *lookup_glass("F2");
    const double n1 = bk7.index(0.5876), n2 = f2.index(0.5876);
    const double dn1 = bk7.index(0.48613) - bk7.index(0.65627);
    const double dn2 = f2.index(0.48613) - f2.index(0.65627);
    // Stop on the flat first surface, so the marginal ray reaches the
    // cemented surface at y = h with slope 0 (flat entry, u stays 0).
    const std::vector<JsSurface> rows = {row(std::nullopt, 0.0, "N-BK7", 4.0, true),
                                         row(30.0, 5.0, "F2", 4.0),
                                         row(std::nullopt, 10.0, "", 4.0),
                                         row(std::nullopt, 0.0, "", 4.0, false, true)};
    const SeidelResult r = seidel_aberrations(rows, 0.0, 0.5876);
    const double h = 4.0;
    const double a = n1 * (0.0 + h / 30.0);  // refraction invariant at the cemented surface
    const double cemented = a * h * (dn2 / n2 - dn1 / n1);
    // Flat surfaces: A = n u = 0 for the marginal ray at surface 1; the last
    // refracting surface (F2 to air) adds A' y (0 - dn2/n2).
    const double u_after = (n1 * 0.0 - h * (n2 - n1) / 30.0) / n2;
    const double a_exit = n2 * u_after;
    const double y_exit = h + u_after * 5.0;
    const double exit = a_exit * y_exit * (0.0 - dn2 / n2);
    EXPECT_NEAR(r.cl, cemented + exit, 1e-15);
    EXPECT_GT(std::fabs(cemented - a * h * (dn2 - dn1) / (n1 * n2)), 1e-6);
}

}  // namespace
}  // namespace app_lib::analysis
