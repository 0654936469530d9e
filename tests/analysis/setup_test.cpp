/*
 * Tests the setup helpers: the parsing of the field mode, the choice of the stop row and its
 * radius, the ray bundles launched from a finite object point, and the reduction of surface hits
 * to masked points and spot statistics. The bundle tests check geometry by projecting rays back to
 * the object point at distance D.
 */
#include "analysis/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

// Only the exact word object_height matches, in any letter case; a hyphen, an inner space, a
// trailing space, an empty string or no value at all gives angle mode.
TEST(FieldMode, ObjectHeightWordInAnyLetterCaseOnly) {
    const struct {
        std::optional<std::string> type;
        bool object_height;
    } cases[] = {
        {"object_height", true}, {"OBJECT_HEIGHT", true}, {"Object_Height", true},
        {"object-height", false}, {"object height", false}, {"object_height ", false},
        {"angle", false}, {std::nullopt, false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_object_height(c.type), c.object_height) << c.type.value_or("<none>");
    }
    // When distance and NA are absent, field_mode fills in 100 and 0.1.
    const FieldMode defaults = field_mode(std::string("object_height"), std::nullopt, std::nullopt);
    EXPECT_TRUE(defaults.object_height);
    EXPECT_EQ(defaults.object_dist, 100.0);
    EXPECT_EQ(defaults.object_na, 0.1);
    const FieldMode given = field_mode(std::nullopt, -5.0, 2.0);  // passed through unvalidated
    EXPECT_FALSE(given.object_height);
    EXPECT_EQ(given.object_dist, -5.0);
    EXPECT_EQ(given.object_na, 2.0);
}

// The first row marked as stop wins (row 1, not row 3); with no stop row, row 0's semi-diameter is
// used.
TEST(StopRadius, FirstStopRowElseRowZero) {
    std::vector<JsSurface> rows(7, row(10.0, 1.0, "", 4.0));
    rows[0].sd = 9.0;
    rows[1].sd = 3.0;
    rows[1].is_sto = true;
    rows[3].sd = 2.0;
    rows[3].is_sto = true;
    EXPECT_EQ(stop_radius(rows), 3.0);
    EXPECT_EQ(stop_surface_index(rows), 1u);

    rows[1].is_sto = rows[3].is_sto = false;
    EXPECT_EQ(stop_radius(rows), 9.0);
    // With no stop row, 7 rows and 6 rows both give index 3, which is half the count rounded down;
    // an empty list gives radius 1 and index 0.
    EXPECT_EQ(stop_surface_index(rows), 3u);
    rows.pop_back();
    EXPECT_EQ(stop_surface_index(rows), 3u);
    EXPECT_EQ(stop_radius({}), 1.0);
    EXPECT_EQ(stop_surface_index({}), 0u);
}

TEST(StopRadius, BoundedVariantReplacesOnlyHugeOrNonFinite) {
    const auto rows = [](double stop_sd, std::vector<double> others) {
        std::vector<JsSurface> r{row(10.0, 1.0, "", stop_sd, true)};
        for (double sd : others) r.push_back(row(10.0, 1.0, "", sd));
        return r;
    };
    // A huge or non-finite stop value is replaced: {0.5, 12} gives 12, a NaN with {3, inf} gives
    // 3, skipping the infinite row, and {0.5} alone gives 1.0; a finite -2 is kept.
    EXPECT_EQ(bounded_stop_radius(rows(1e7, {0.5, 12.0})), 12.0);
    EXPECT_EQ(bounded_stop_radius(rows(1e7, {0.5})), 1.0);
    EXPECT_EQ(bounded_stop_radius(rows(NAN, {3.0, INFINITY})), 3.0);
    EXPECT_EQ(bounded_stop_radius(rows(-2.0, {12.0})), -2.0);
    EXPECT_EQ(bounded_stop_radius({}), 1.0);
}

TEST(FiniteBundles, SpotBundleRingCounts) {
    const struct {
        std::uint64_t n;
        std::size_t rays;
    } cases[] = {{0, 4}, {1, 4}, {3, 4}, {6, 7}, {10, 11}, {13, 10}, {50, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(finite_spot_bundle(c.n, 0.0, 100.0, 0.1, 0.55).size(), c.rays) << c.n;
    }
    // Centre ray from (0, h, -D) along the axis; outer rays at direction sine NA.
    const prismor::RayBundle b = finite_spot_bundle(50, 5.0, 100.0, 0.1, 0.6);
    EXPECT_EQ(b.y[0], 5.0);
    EXPECT_EQ(b.n[0], 1.0);
    // The outer ring holds the last 16 rays. Its first ray has direction sine l = NA = 0.1, and at
    // z = 0 it sits at x = D·l/n = 100·0.1/√0.99 ≈ 10.05.
    const std::size_t last = b.size() - 16;  // first ray of the outer ring (phi = 0)
    EXPECT_NEAR(b.l[last], 0.1, 1e-15);
    EXPECT_NEAR(b.x[last], 100.0 * 0.1 / std::sqrt(0.99), 1e-12);
    // Every ray starts at z = 0, alive, at the given wavelength, with a unit direction.
    for (std::size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b.z[i], 0.0);
        EXPECT_EQ(b.wavelength[i], 0.6);
        EXPECT_TRUE(b.alive[i]);
        EXPECT_NEAR(b.l[i] * b.l[i] + b.m[i] * b.m[i] + b.n[i] * b.n[i], 1.0, 1e-15);
    }
}

TEST(FiniteBundles, FansSpacedInAngleAboutTheObjectPoint) {
    const FanBundle fan = finite_meridional_bundle(21, 5.0, 100.0, 0.1, 0.55);
    ASSERT_EQ(fan.bundle.size(), 21u);
    EXPECT_EQ(fan.pupil.front(), -1.0);
    EXPECT_EQ(fan.pupil.back(), 1.0);
    // The middle ray of 21 (index 10) runs along the axis at the object height; the end ray's
    // slope sine equals the NA.
    EXPECT_EQ(fan.bundle.y[10], 5.0);
    EXPECT_EQ(fan.bundle.m[10], 0.0);
    EXPECT_EQ(fan.bundle.n[10], 1.0);
    EXPECT_NEAR(fan.bundle.m[20], 0.1, 1e-15);
    // Every ray comes from (0, 5, -100).
    for (std::size_t i = 0; i < 21; ++i) {
        // Stepping back a distance D along each ray lands at height 5, so all rays share the
        // object point.
        EXPECT_NEAR(fan.bundle.y[i] - 100.0 * fan.bundle.m[i] / fan.bundle.n[i], 5.0, 1e-12);
    }
    // The sagittal fan spreads in x instead, so its first ray has l = -NA.
    const prismor::RayBundle sag = finite_sagittal_bundle(21, 5.0, 100.0, 0.1, 0.55);
    EXPECT_NEAR(sag.l[0], -0.1, 1e-15);
    EXPECT_NEAR(sag.x[0], -100.0 * 0.1 / std::sqrt(0.99), 1e-12);
    EXPECT_EQ(sag.y[0], 5.0);
    EXPECT_EQ(fan_coordinates(1), std::vector<double>{0.0});
}

TEST(Reductions, MaskedPointsAndSpotStatistics) {
    // The vectors differ in length: ray 1 is dead and ray 3 has no y, so only rays 0 and 2
    // survive.
    prismor::SurfaceHits hits;
    hits.x = {1.0, 5.0, -1.0, 7.0};
    hits.y = {0.0, 5.0, 0.0};
    hits.alive = {1, 0, 1, 1};  // ray 3 has no y: not counted
    const auto pairs = masked_xy_pairs(hits);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1], std::make_pair(-1.0, 0.0));
    const PointLists lists = unzip_masked_xy(hits);
    EXPECT_EQ(lists.x, (std::vector<double>{1.0, -1.0}));

    // For the points (1,0) and (-1,0) the centroid is 0, the RMS radius is √((1+1)/2) = 1 and the
    // largest distance is 1.
    const SpotStatistics s = spot_statistics(lists.x, lists.y);
    EXPECT_EQ(s.centroid_x, 0.0);
    EXPECT_EQ(s.centroid_y, 0.0);
    EXPECT_EQ(s.rms_radius, 1.0);
    EXPECT_EQ(s.geometric_radius, 1.0);
    // With no points, the centroid is 0 and both radii are infinite.
    const SpotStatistics none = spot_statistics({}, {});
    EXPECT_EQ(none.centroid_x, 0.0);
    EXPECT_TRUE(std::isinf(none.rms_radius));
    EXPECT_TRUE(std::isinf(none.geometric_radius));

    const std::vector<double> v{1, 2, 3, 4};
    const std::vector<std::uint8_t> m{0, 1, 1};
    // Only the positions where the mask is set are kept; the fourth value has no mask entry and is
    // dropped.
    EXPECT_EQ(masked_values(v, m), (std::vector<double>{2, 3}));
}

}  // namespace
}  // namespace app_lib::analysis
