/*
 * Tests pupil ray generation. create_pupil_rays_sampling takes a pattern name, a count parameter,
 * a pupil radius that scales positions, a wavelength and a field angle in degrees, and returns a
 * RayBundle. The tests check the ray counts per pattern and parameter, where the points of each
 * pattern lie, and the direction, start plane, wavelength and alive flag every ray gets.
 */
#include "prismor/ray.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace app_lib::prismor {
namespace {

TEST(PupilSampling, RayCounts) {
    struct Case {
        const char* sampling;
        std::uint64_t n;
        std::size_t rays;
    };
    // Hexapolar gives 1 + 3r(r + 1) rays for r rings, so 6 rings give 127 rays. n = 0 acts as one
    // ring and n = 50 is capped at 12 rings (469). "gq" gives three rays per radius, up to six
    // radii (18). Polar n = 100 gives 61 and n = 200 gives 113. "Hexapolar" and the empty name
    // fall back to the polar counts, so names must match exactly.
    const Case cases[] = {
        {"hexapolar", 0, 7},    {"hexapolar", 1, 7},    {"hexapolar", 6, 127}, {"hexapolar", 12, 469},
        {"hexapolar", 50, 469}, {"gq", 0, 3},           {"gq", 1, 3},          {"gq", 4, 12},
        {"gq", 9, 18},          {"polar", 0, 8},        {"polar", 3, 8},       {"polar", 7, 8},
        {"polar", 100, 61},     {"polar", 200, 113},    {"Hexapolar", 6, 8},   {"", 100, 61},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(create_pupil_rays_sampling(c.sampling, c.n, 5.0, 0.55, 0.0).size(), c.rays)
            << c.sampling << " " << c.n;
    }
    // Three rings: 1 + 3·3·4 = 37 points.
    EXPECT_EQ(hexapolar_pupil_points(3).px.size(), 37u);
}

TEST(PupilSampling, PatternGeometry) {
    // Hexapolar: centre first, outer ring on the unit circle.
    const PupilPoints hex = hexapolar_pupil_points(2);
    EXPECT_EQ(hex.px[0], 0.0);
    EXPECT_EQ(hex.py[0], 0.0);
    // With two rings, the first ring lies at radius 1/2.
    EXPECT_DOUBLE_EQ(hex.px[1], 0.5);
    EXPECT_DOUBLE_EQ(std::hypot(hex.px.back(), hex.py.back()), 1.0);

    // Gaussian quadrature: three points per tabulated radius, no centre.
    const RayBundle gq = create_pupil_rays_sampling("gq", 3, 2.0, 0.55, 0.0);
    // "gq" and "gaussian_quadrature" name the same pattern.
    const RayBundle gauss = create_pupil_rays_sampling("gaussian_quadrature", 3, 2.0, 0.55, 0.0);
    EXPECT_EQ(gq.x, gauss.x);
    EXPECT_EQ(gq.y, gauss.y);
    const double radii[] = {0.33571, 0.70711, 0.94196};
    for (int ring = 0; ring < 3; ++ring) {
        // The first point at each radius lies on the +x axis, and all three points share that
        // radius, scaled by the pupil radius 2.0.
        EXPECT_DOUBLE_EQ(gq.x[3 * ring], 2.0 * radii[ring]);
        EXPECT_EQ(gq.y[3 * ring], 0.0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::hypot(gq.x[3 * ring + k], gq.y[3 * ring + k]), 2.0 * radii[ring], 1e-14);
    }
    // A tolerance of 0 demands exactly 0.983. Index 15 = 3·5 is the first point of the sixth
    // radius.
    EXPECT_NEAR(create_pupil_rays_sampling("gq", 6, 1.0, 0.55, 0.0).x[15], 0.983, 0);

    // Polar grid n = 100: centre, then rings of 4, 8, 12, 16, 20.
    const RayBundle polar = create_pupil_rays_sampling("polar", 100, 1.0, 0.55, 0.0);
    EXPECT_EQ(polar.x[0], 0.0);
    // Polar rings sit at k/5 of the radius. Index 5 = 1 + 4 starts ring 2, and index 41 = 1 + 4 +
    // 8 + 12 + 16 starts ring 5 at the edge.
    EXPECT_DOUBLE_EQ(polar.x[1], 0.2);
    EXPECT_DOUBLE_EQ(polar.x[5], 0.4);
    EXPECT_DOUBLE_EQ(polar.x[41], 1.0);
}

TEST(PupilSampling, DirectionsStartAndRadius) {
    // At zero field every ray points along +z, starts at z = 0, carries the given wavelength and
    // is alive.
    const RayBundle on_axis = create_pupil_rays_sampling("hexapolar", 3, 5.0, 0.6, 0.0);
    for (std::size_t i = 0; i < on_axis.size(); ++i) {
        EXPECT_EQ(on_axis.l[i], 0.0);
        EXPECT_EQ(on_axis.m[i], 0.0);
        EXPECT_EQ(on_axis.n[i], 1.0);
        EXPECT_EQ(on_axis.z[i], 0.0);
        EXPECT_EQ(on_axis.wavelength[i], 0.6);
        EXPECT_EQ(on_axis.alive[i], 1);
    }
    const RayBundle tilted = create_pupil_rays_sampling("polar", 10, 5.0, 0.6, -10.0);
    // The field angle is in degrees, times π/180. A negative angle gives a negative m.
    EXPECT_DOUBLE_EQ(tilted.m[3], -std::sin(10 * 0.017453292519943295));
    EXPECT_DOUBLE_EQ(tilted.n[3], std::cos(10 * 0.017453292519943295));

    const RayBundle zero = create_pupil_rays_sampling("hexapolar", 3, 0.0, 0.6, 0.0);
    for (std::size_t i = 0; i < zero.size(); ++i) EXPECT_EQ(std::hypot(zero.x[i], zero.y[i]), 0.0);
    // A negative radius mirrors every point through the axis, and a radius of zero collapses all
    // points onto it.
    const RayBundle mirrored = create_pupil_rays_sampling("hexapolar", 3, -5.0, 0.6, 0.0);
    for (std::size_t i = 0; i < mirrored.size(); ++i) {
        EXPECT_EQ(mirrored.x[i], -on_axis.x[i]);
        EXPECT_EQ(mirrored.y[i], -on_axis.y[i]);
    }
}

}  // namespace
}  // namespace app_lib::prismor
