#include "analysis/ray_fan.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "start_design.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

TEST(RayFan, RayCountIsClampedAndOdd) {
    const auto rows = testing::start_design();
    const struct {
        std::uint64_t n, rays;
    } cases[] = {{0, 21}, {20, 21}, {22, 23}, {41, 41}, {100, 101}, {500, 101}};
    for (const auto& c : cases) {
        const RayFanResult r = ray_fan(rows, {0.0}, {0.5876}, c.n, FieldMode{});
        const FanWlData& f = r.fields[0].per_wavelength[0];
        EXPECT_EQ(f.tan_pupil.size(), c.rays) << c.n;
        EXPECT_EQ(f.sag_dx.size(), c.rays);
        EXPECT_EQ(f.tan_valid.size(), c.rays);
    }
    const FanWlData f = ray_fan(rows, {0.0}, {0.5876}, 41, FieldMode{}).fields[0].per_wavelength[0];
    EXPECT_NEAR(f.tan_pupil[1] - f.tan_pupil[0], 0.05, 1e-15);
    EXPECT_EQ(f.tan_pupil[0], -1.0);
    EXPECT_EQ(f.tan_pupil[40], 1.0);
    EXPECT_EQ(f.tan_pupil, f.sag_pupil);
    EXPECT_EQ(f.tan_dy[20], 0.0);  // middle ray is the reference
    // On axis the fan is antisymmetric.
    EXPECT_NEAR(f.tan_dy[0], -f.tan_dy[40], 1e-9);
    EXPECT_NEAR(f.tan_dy[0], f.sag_dx[0], 1e-9);
}

TEST(RayFan, ChiefRayAimedThroughStopCentre) {
    const auto rows = testing::start_design();
    const BuiltSystem built = build_system_from_surfaces(rows);
    const double y_c = aimed_chief_height(built.system, 20.0, 0.5876, 3);
    const double theta = 20.0 * prismor::kDegToRad;
    const StopProbe chief = stop_height_for_launch(built.system, std::sin(theta), std::cos(theta),
                                                   0.5876, 3, y_c);
    const StopProbe unaimed = stop_height_for_launch(built.system, std::sin(theta),
                                                     std::cos(theta), 0.5876, 3, 0.0);
    EXPECT_TRUE(chief.alive);
    // One secant step, no iteration: much closer to the stop centre, not on it.
    EXPECT_LT(std::fabs(chief.y), 0.2);
    EXPECT_LT(std::fabs(chief.y), 0.1 * std::fabs(unaimed.y));
    EXPECT_EQ(aimed_chief_height(built.system, 0.0, 0.5876, 3), 0.0);
    // No surfaces: the probes answer their own launch heights, y_c = 0.
    EXPECT_EQ(aimed_chief_height(prismor::System{}, 20.0, 0.5876, 0), 0.0);
}

// A probe lost before the stop has no meaningful height there: the fan is
// then launched on the axis, exactly as on axis.
TEST(RayFan, LostProbeAimsAtAxis) {
    // Surface 0 clips at 0.5 mm: the probe launched at y0 = 1 is lost.
    const std::vector<JsSurface> rows = {row(std::nullopt, 10.0, "", 0.5),
                                         row(std::nullopt, 10.0, "", 5.0, true),
                                         row(std::nullopt, 0.0, "", 20.0, false, true)};
    const BuiltSystem built = build_system_from_surfaces(rows);
    const double theta = 5.0 * prismor::kDegToRad;
    EXPECT_FALSE(stop_height_for_launch(built.system, std::sin(theta), std::cos(theta), 0.55, 1, 1.0).alive);
    EXPECT_EQ(aimed_chief_height(built.system, 5.0, 0.55, 1), 0.0);
    const FanWlData f = ray_fan(rows, {5.0}, {0.55}, 21, FieldMode{}).fields[0].per_wavelength[0];
    // Launched about y = 0: the middle ray survives the 0.5 mm surface.
    EXPECT_TRUE(f.tan_valid[10]);
    EXPECT_FALSE(f.tan_valid[0]);
}

TEST(RayFan, ReferenceFallsBackToMeanOfLiveRays) {
    // Fan from (0, 5, -100); a 4.5 mm aperture 200 mm from the object point
    // passes only rays aimed below the axis, so the middle ray is lost.
    const std::vector<JsSurface> rows = {row(std::nullopt, 100.0, "", 20.0),
                                         row(std::nullopt, 10.0, "", 4.5),
                                         row(std::nullopt, 0.0, "", 50.0, false, true)};
    const FanWlData f =
        ray_fan(rows, {5.0}, {0.55}, 21, FieldMode{true, 100.0, 0.1}).fields[0].per_wavelength[0];
    EXPECT_FALSE(f.tan_valid[10]);
    double sum = 0.0;
    int live = 0;
    for (std::size_t i = 0; i < 21; ++i) {
        if (f.tan_valid[i]) {
            sum += f.tan_dy[i];
            ++live;
        }
    }
    EXPECT_EQ(live, 4);
    EXPECT_NEAR(sum, 0.0, 1e-12);  // errors measured from the live rays' mean

    // Every ray lost: all flags false.
    const RayFanResult lost = ray_fan(testing::start_design(), {85.0}, {0.5876}, 21, FieldMode{});
    for (bool v : lost.fields[0].per_wavelength[0].tan_valid) EXPECT_FALSE(v);
    const RayFanResult empty = ray_fan({}, {10.0}, {0.55}, 21, FieldMode{});
    const FanWlData& e = empty.fields[0].per_wavelength[0];
    EXPECT_EQ(e.tan_dy, std::vector<double>(21, 0.0));
    EXPECT_EQ(e.sag_valid, std::vector<bool>(21, false));
}

TEST(RayFan, FiniteObjectFansFromObjectPoint) {
    const FieldMode mode{true, 1000.0, 0.004};
    const FanWlData f =
        ray_fan(testing::start_design(), {2.0}, {0.5876}, 21, mode).fields[0].per_wavelength[0];
    for (bool v : f.tan_valid) EXPECT_TRUE(v);
    EXPECT_EQ(f.tan_dy[10], 0.0);
    EXPECT_EQ(f.sag_dx[10], 0.0);
    EXPECT_NEAR(f.sag_dx[0], -f.sag_dx[20], 1e-9);
}

}  // namespace
}  // namespace app_lib::analysis
