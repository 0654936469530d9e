/*
 * Tests the sag and unit normal of each surface shape against closed-form values: sphere, conic
 * with polynomial terms, odd asphere, cylindrical and axicon. It also checks that the batch entry
 * points return the same doubles as the single-point calls. expect_normal normalises the expected
 * vector, so the tests can pass unscaled gradients.
 */
#include "prismor/surfaces.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace app_lib::prismor {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

void expect_normal(const Normal& n, double x, double y, double z) {
    const double len = std::sqrt(x * x + y * y + z * z);
    EXPECT_NEAR(n[0], x / len, 1e-12);
    EXPECT_NEAR(n[1], y / len, 1e-12);
    EXPECT_NEAR(n[2], z / len, 1e-12);
}

TEST(Surfaces, FlatSpheres) {
    // Zero, negative zero, infinite and NaN radii all mean a flat surface: sag 0 and normal +z at
    // every point.
    for (double r : {0.0, -0.0, kInf, -kInf, std::nan("")}) {
        const StandardSurface s(r);
        for (auto [x, y] : {std::pair{0.0, 0.0}, {3.0, -4.0}, {100.0, 7.0}}) {
            EXPECT_EQ(s.sag(x, y), 0.0) << r;
            EXPECT_EQ(s.normal(x, y), (Normal{0, 0, 1})) << r;
        }
    }
}

TEST(Surfaces, SphereSagAndNormalForBothSigns) {
    const StandardSurface convex(10.0), concave(-10.0);
    // Sphere sag is c r² / (1 + √(1 − c² r²)). With c = 0.1 and r² = 25 the root is √0.75, giving
    // 1.339746.
    const double sag = 0.1 * 25 / (1 + std::sqrt(0.75));
    EXPECT_NEAR(convex.sag(3, 4), sag, 1e-15);
    EXPECT_NEAR(sag, 1.339746, 1e-6);
    // The normal is parallel to (−x, −y, R − z). The concave surface flips the signs of its x, y
    // components and of its sag.
    expect_normal(convex.normal(3, 4), -3, -4, 10 - sag);
    EXPECT_NEAR(concave.sag(3, 4), -sag, 1e-15);
    expect_normal(concave.normal(3, 4), 3, 4, 10 - sag);
    // Beyond the sphere the root is floored: finite.
    EXPECT_NEAR(convex.sag(12, 0), 0.1 * 144 / (1 + std::sqrt(1e-15)), 1e-12);
}

TEST(Surfaces, ConicsAndOddAspheres) {
    const ConicSurface paraboloid({}, 100.0, -1.0);
    // k = −1 makes the sag exactly c r² / 2, with c = 0.01.
    for (double r : {0.0, 1.0, 10.0, 250.0}) EXPECT_DOUBLE_EQ(paraboloid.sag(r, 0), 0.01 * r * r / 2) << r;

    const ConicSurface quartic({1e-4}, kInf, 0.0);
    // With infinite radius only the first coefficient acts, as 1e-4 r⁴: 16e-4 at r = 2, slope
    // 4·1e-4·8.
    EXPECT_DOUBLE_EQ(quartic.sag(2, 0), 1e-4 * 16);
    expect_normal(quartic.normal(2, 0), -4e-4 * 8, 0, 1);  // slope 4 a r^3
    EXPECT_EQ(quartic.normal(0, 0), (Normal{0, 0, 1}));

    // The term {1, 0.2} gives a sag of 0.2 r, so at r = 5 the sag is 1.0 and the slope points
    // along −(x, y)/r.
    const OddAsphereSurface cone({{1, 0.2}}, kInf, 0.0);
    EXPECT_DOUBLE_EQ(cone.sag(3, 4), 1.0);
    expect_normal(cone.normal(3, 4), -0.2 * 0.6, -0.2 * 0.8, 1);
    EXPECT_EQ(cone.normal(0, 0), (Normal{0, 0, 1}));  // no slope on the axis
    // A power-0 term adds a constant 0.5 everywhere and leaves the normal flat.
    const OddAsphereSurface piston({{0, 0.5}}, kInf, 0.0);
    EXPECT_EQ(piston.sag(0, 0), 0.5);
    EXPECT_EQ(piston.sag(7, 1), 0.5);
    EXPECT_EQ(piston.normal(7, 1), (Normal{0, 0, 1}));
    const OddAsphereSurface cubic({{3, 1e-3}}, 50.0, 0.0);
    const StandardSurface sphere(50.0);
    // The power-3 term adds 1e-3·2³ = 8e-3 on top of the sphere's sag.
    EXPECT_NEAR(cubic.sag(2, 0), sphere.sag(2, 0) + 8e-3, 1e-15);
}

TEST(Surfaces, CylinderAndAxicon) {
    // Flat along x with radius 50 along y, so the sag and normal follow y alone.
    const CylindricalSurface cyl(kInf, 50.0, 0.0, 0.0);
    const StandardSurface sphere(50.0);
    EXPECT_EQ(cyl.sag(10, 0), 0.0);
    EXPECT_NEAR(cyl.sag(0, 10), sphere.sag(0, 10), 1e-15);
    EXPECT_NEAR(cyl.sag(7, 10), sphere.sag(0, 10), 1e-15);
    expect_normal(cyl.normal(7, 10), 0, -10, 50 - sphere.sag(0, 10));

    const AxiconSurface axicon(5.0);
    // Sag is r·tan(angle): 10·tan 5° = 0.874887. The apex normal is +z, and a negative angle gives
    // a negative sag.
    EXPECT_NEAR(axicon.sag(10, 0), 0.874887, 1e-6);
    EXPECT_NEAR(axicon.sag(6, 8), 10 * std::tan(5 * 0.017453292519943295), 1e-15);
    EXPECT_EQ(axicon.normal(0, 0), (Normal{0, 0, 1}));
    const double t = std::tan(5 * 0.017453292519943295);
    expect_normal(axicon.normal(0, 10), 0, -t, 1);
    EXPECT_LT(AxiconSurface(-5.0).sag(10, 0), 0.0);
}

// Every batch operation equals the single-point one bit for bit, on points
// inside, at and beyond the edge of each shape, for every code path (flat,
// with and without polynomial terms).
TEST(Surfaces, BatchEqualsSinglePoint) {
    // One shape for each code path: signed and infinite spheres, conics with and without terms, an
    // odd asphere with a piston term, a cylinder with conic constants, and a negative axicon.
    std::vector<std::unique_ptr<Surface>> shapes;
    shapes.push_back(std::make_unique<StandardSurface>(10.0));
    shapes.push_back(std::make_unique<StandardSurface>(-23.5));
    shapes.push_back(std::make_unique<StandardSurface>(kInf));
    shapes.push_back(std::make_unique<ConicSurface>(std::vector<double>{}, 15.0, -0.7));
    shapes.push_back(std::make_unique<ConicSurface>(std::vector<double>{1e-4, -2e-6, 3e-9}, -40.0, 0.3));
    shapes.push_back(std::make_unique<ConicSurface>(std::vector<double>{}, kInf, 0.0));
    shapes.push_back(std::make_unique<OddAsphereSurface>(std::vector<OddTerm>{{1, 0.01}, {3, 1e-4}, {0, 0.2}}, 30.0, -1.0));
    shapes.push_back(std::make_unique<CylindricalSurface>(20.0, -35.0, 0.5, -2.0));
    shapes.push_back(std::make_unique<AxiconSurface>(-3.0));
    std::vector<double> xs, ys;
    // A 25 × 7 sheared grid reaching |x| = 16.44, past the edge of the smaller-radius shapes.
    for (int i = -12; i <= 12; ++i) {
        for (int j = -3; j <= 3; ++j) {
            xs.push_back(i * 1.37);
            ys.push_back(j * 2.91 + i * 0.11);
        }
    }
    const std::size_t n = xs.size();
    for (const auto& s : shapes) {
        std::vector<double> sag(n), nx(n), ny(n), nz(n);
        s->sag_batch(xs, ys, sag);
        s->normal_batch(xs, ys, nx, ny, nz);
        for (std::size_t i = 0; i < n; ++i) {
            const Normal v = s->normal(xs[i], ys[i]);
            // Exact equality of the doubles; ASSERT stops at the first mismatch.
            ASSERT_EQ(sag[i], s->sag(xs[i], ys[i])) << i;
            ASSERT_EQ(nx[i], v[0]) << i;
            ASSERT_EQ(ny[i], v[1]) << i;
            ASSERT_EQ(nz[i], v[2]) << i;
        }
        // A one-point batch too.
        double one = 0, ox = 0, oy = 0, oz = 0;
        // One-element spans test a batch of length one.
        s->sag_batch(std::span<const double>(&xs[5], 1), std::span<const double>(&ys[5], 1), std::span<double>(&one, 1));
        s->normal_batch(std::span<const double>(&xs[5], 1), std::span<const double>(&ys[5], 1),
                        std::span<double>(&ox, 1), std::span<double>(&oy, 1), std::span<double>(&oz, 1));
        EXPECT_EQ(one, s->sag(xs[5], ys[5]));
        EXPECT_EQ((Normal{ox, oy, oz}), s->normal(xs[5], ys[5]));
    }
}

}  // namespace
}  // namespace app_lib::prismor
