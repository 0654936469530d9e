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


// A concave mirror (R = -200) in air under a beam of radius 10 and a field of
// 1 degree. Across it Delta(u/n) = 2 y c. With the stop on the mirror the
// chief ray meets its vertex (A = y c, A_bar = u_bar), so SI = -2 c^3 y^4
// (W040 = SI / 8 = -y^4 / 4R^3, the sphere's spherical aberration),
// SII = -2 u_bar y^3 c^2, SIII = -2 u_bar^2 y^2 c, SIV = 2 H^2 c and SV = 0:
// the sagittal image is flat (SIII + SIV = 0). A paraboloid has the same
// coma and astigmatism but no spherical aberration. With the stop at the
// centre of curvature the pupil is concentric with the mirror: no coma, no
// astigmatism, the same SI and SIV.
TEST(Seidel, MirrorsReflectAsNegativeIndexAndConicsAddTheirPlate) {
    const double y = 10.0, c = -1.0 / 200.0, u_bar = 1.0 * 0.017453292519943295;
    const double h2 = (y * u_bar) * (y * u_bar);
    const double si = -2.0 * c * c * c * y * y * y * y;
    const double sii = -2.0 * u_bar * y * y * y * c * c;
    const double siii = -2.0 * u_bar * u_bar * y * y * c;
    const double siv = 2.0 * h2 * c;
    const JsSurface image = row(std::nullopt, 0.0, "", 10.0, false, true);
    JsSurface mirror = row(-200.0, -100.0, "MIRROR", 10.0, true);
    JsSurface paraboloid = mirror;
    paraboloid.type = "Conic";
    paraboloid.k = -1.0;
    JsSurface behind_stop = mirror;
    behind_stop.is_sto = false;

    struct Case {
        const char* name;
        std::vector<JsSurface> rows;
        double si, sii, siii, siv;
    };
    const Case cases[] = {
        {"sphere, stop on it", {mirror, image}, si, sii, siii, siv},
        {"paraboloid, stop on it", {paraboloid, image}, 0.0, sii, siii, siv},
        {"sphere, stop at its centre", {row(std::nullopt, 200.0, "", 10.0, true), behind_stop, image}, si, 0.0, 0.0, siv},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const SeidelResult r = seidel_aberrations(k.rows, 1.0, 0.55);
        EXPECT_NEAR(r.si, k.si, 1e-12 * std::fabs(si));
        EXPECT_NEAR(r.sii, k.sii, 1e-12 * std::fabs(sii));
        EXPECT_NEAR(r.siii, k.siii, 1e-12 * std::fabs(siii));
        EXPECT_NEAR(r.siv, k.siv, 1e-12 * std::fabs(siv));
        EXPECT_NEAR(r.sv, 0.0, 1e-12 * std::fabs(siii));
        EXPECT_NEAR(r.siii + r.siv, k.siii + k.siv, 1e-12 * std::fabs(siv));
        EXPECT_EQ(r.cl, 0.0);  // a mirror has no colour
        EXPECT_NEAR(r.lagrange_invariant, -y * u_bar, 1e-12);
    }
}

// A refracting ellipsoid with k = -1/n^2 brings a collimated beam to a
// perfect focus inside the glass: its SI vanishes, where a sphere's does not.
TEST(Seidel, CartesianEllipsoidHasNoSphericalAberration) {
    const double n = lookup_glass("N-BK7")->index(0.5876);
    JsSurface front = row(10.0, 10.0 * n / (n - 1.0), "N-BK7", 2.0, true);
    const std::vector<JsSurface> sphere = {front, row(std::nullopt, 0.0, "", 2.0, false, true)};
    front.type = "Conic";
    front.k = -1.0 / (n * n);
    const std::vector<JsSurface> ellipsoid = {front, sphere.back()};
    const double si_sphere = seidel_aberrations(sphere, 0.0, 0.5876).per_surface.front().si;
    EXPECT_GT(std::fabs(si_sphere), 1e-4);
    EXPECT_NEAR(seidel_aberrations(ellipsoid, 0.0, 0.5876).per_surface.front().si, 0.0, 1e-12 * std::fabs(si_sphere));

    // The same departure as a polynomial r^4 term instead of the conic.
    JsSurface polynomial = sphere.front();
    polynomial.type = "Conic";
    polynomial.asphere_coeffs = {front.k / (8.0 * 1000.0)};
    EXPECT_NEAR(seidel_aberrations({polynomial, sphere.back()}, 0.0, 0.5876).per_surface.front().si, 0.0,
                1e-12 * std::fabs(si_sphere));

    // And as the r^4 term of an odd asphere; a power is read as the surface
    // is built with it, rounded to the nearest whole power.
    for (const double power : {4.0, 4.2}) {
        JsSurface odd = sphere.front();
        odd.type = "OddAsphere";
        odd.odd_coeffs = {{power, front.k / (8.0 * 1000.0)}};
        EXPECT_NEAR(seidel_aberrations({odd, sphere.back()}, 0.0, 0.5876).per_surface.front().si, 0.0,
                    1e-12 * std::fabs(si_sphere))
            << power;
    }
}

// A lens passed twice by way of a flat mirror behind it is, unfolded, the
// lens followed by its mirror image: after the mirror both the index and the
// slope change sign, so every refraction invariant A and every u/n is the
// unfolded one, and so is each sum, colour included.
TEST(Seidel, LensPassedTwiceByAFlatMirrorIsTheUnfoldedPair) {
    const double r1 = 40.0, r2 = -120.0, t = 4.0, d = 6.0, back = 30.0;
    const std::vector<JsSurface> folded = {
        row(r1, t, "N-BK7", 8.0, true), row(r2, d, "", 8.0), row(std::nullopt, -d, "MIRROR", 8.0),
        row(r2, -t, "N-BK7", 8.0), row(r1, -back, "", 8.0), row(std::nullopt, 0.0, "", 8.0, false, true)};
    const std::vector<JsSurface> unfolded = {
        row(r1, t, "N-BK7", 8.0, true), row(r2, d, "", 8.0), row(std::nullopt, d, "", 8.0),
        row(-r2, t, "N-BK7", 8.0), row(-r1, back, "", 8.0), row(std::nullopt, 0.0, "", 8.0, false, true)};
    const SeidelResult a = seidel_aberrations(folded, 5.0, 0.5876);
    const SeidelResult b = seidel_aberrations(unfolded, 5.0, 0.5876);
    ASSERT_GT(std::fabs(b.si), 1e-4);
    const double got[] = {a.si, a.sii, a.siii, a.siv, a.sv, a.cl, a.ct, a.lagrange_invariant};
    const double want[] = {b.si, b.sii, b.siii, b.siv, b.sv, b.cl, b.ct, b.lagrange_invariant};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << i;
}

// The two-mirror telescope of the Hubble example with the conics that the
// classical Ritchey-Chretien equations give for its geometry (secondary
// magnification m, back focus beta in units of the primary's focal length
// f1): SI and SII vanish. Its Petzval sum is that of two mirrors,
// 2 H^2 (c1 - c2).
TEST(Seidel, RitcheyChretienConicsMakeTheTelescopeAplanatic) {
    const double r1 = -11040.02286, r2 = -1349.31166, d = 4910.01016, back = 6365.20955;
    // The primary's image lies p beyond the secondary; the convex secondary
    // forms the final image s behind itself (1/s = 1/p - 2/|r2|).
    const double f1 = -r1 / 2.0;
    const double p = f1 - d;
    const double s = 1.0 / (1.0 / p + 2.0 / r2);
    const double m = s / p;
    const double beta = (s - d) / f1;
    std::vector<JsSurface> rows = {
        row(std::nullopt, d, "", 1200.0),
        row(r1, -d, "MIRROR", 1200.0, true),
        row(r2, back, "MIRROR", 178.0),
        row(-635.38227, 0.0, "", 300.0, false, true),
    };
    rows[1].type = rows[2].type = "Conic";
    rows[1].k = -1.0 - 2.0 * (1.0 + beta) / (m * m * (m - beta));
    rows[2].k = -std::pow((m + 1.0) / (m - 1.0), 2) - 2.0 * m * (m + 1.0) / ((m - beta) * std::pow(m - 1.0, 3));
    EXPECT_NEAR(rows[1].k, -1.0023, 1e-4);  // the values quoted for the real telescope
    EXPECT_NEAR(rows[2].k, -1.4968, 1e-4);

    const SeidelResult r = seidel_aberrations(rows, 0.15, 0.55);
    const SeidelSurface& primary = r.per_surface[1];
    EXPECT_GT(std::fabs(primary.si), 1e-3);
    EXPECT_GT(std::fabs(primary.sii), 1e-2);
    EXPECT_NEAR(r.si, 0.0, 1e-9 * std::fabs(primary.si));
    EXPECT_NEAR(r.sii, 0.0, 1e-9 * std::fabs(primary.sii));
    const double h = 1200.0 * 0.15 * 0.017453292519943295;
    EXPECT_NEAR(r.lagrange_invariant, -h, 1e-9);
    EXPECT_NEAR(r.siv, 2.0 * h * h * (1.0 / r1 - 1.0 / r2), 1e-12);
    EXPECT_GT(std::fabs(r.siii), 1e-4);
    EXPECT_EQ(r.cl, 0.0);
    EXPECT_EQ(r.ct, 0.0);
}

}  // namespace
}  // namespace app_lib::analysis
