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

// The probe the tests' independent aim uses: a launch height on surface 0
// and the height it reaches at the stop.
TEST(RayFan, StopProbeReadsTheStopSurface) {
    const auto rows = testing::start_design();
    const BuiltSystem built = build_system_from_surfaces(rows);
    const double theta = 14.0 * prismor::kDegToRad;
    const StopProbe low = stop_height_for_launch(built.system, std::sin(theta), std::cos(theta),
                                                 0.5876, 3, 0.0);
    const StopProbe high = stop_height_for_launch(built.system, std::sin(theta), std::cos(theta),
                                                  0.5876, 3, 1.0);
    EXPECT_TRUE(high.alive);
    EXPECT_GT(high.y, low.y);
    // No surfaces: the probe answers its own launch height.
    EXPECT_EQ(stop_height_for_launch(prismor::System{}, 0.0, 1.0, 0.55, 0, 2.5).y, 2.5);
}

// The fans cross at the aimed chief ray: their middle ray, the reference.
TEST(RayFan, FansCrossAtTheAimedChiefRay) {
    const auto rows = testing::start_design();
    const FanWlData f = ray_fan(rows, {20.0}, {0.5876}, 21, FieldMode{}).fields[0].per_wavelength[0];
    EXPECT_FALSE(f.failure.has_value());
    EXPECT_TRUE(f.tan_valid[10]);
    EXPECT_TRUE(f.sag_valid[10]);
    EXPECT_EQ(f.tan_dy[10], 0.0);
    EXPECT_EQ(f.sag_dx[10], 0.0);
    // The sagittal fan is symmetric about the meridional plane.
    EXPECT_NEAR(f.sag_dx[0], -f.sag_dx[20], 1e-9);

    // A finite object: the fan from (0, 5, -100) is aimed at the centre of
    // the middle surface (no stop row: surface 3 / 2 = 1), which passes it
    // through its 4.5 mm aperture.
    const std::vector<JsSurface> finite_rows = {row(std::nullopt, 100.0, "", 20.0),
                                                row(std::nullopt, 10.0, "", 4.5),
                                                row(std::nullopt, 0.0, "", 50.0, false, true)};
    const FanWlData g = ray_fan(finite_rows, {5.0}, {0.55}, 21, FieldMode{true, 100.0, 0.1})
                            .fields[0]
                            .per_wavelength[0];
    EXPECT_TRUE(g.tan_valid[10]);
    EXPECT_EQ(g.tan_dy[10], 0.0);

    // No chief ray (every ray lost at 85°, or no surfaces): the field fails,
    // its numbers null and its rays not valid.
    for (const auto& [lens, field] : {std::pair{testing::start_design(), 85.0},
                                      std::pair{std::vector<JsSurface>{}, 10.0}}) {
        const FanWlData e = ray_fan(lens, {field}, {0.55}, 21, FieldMode{}).fields[0].per_wavelength[0];
        EXPECT_TRUE(e.failure.has_value());
        for (std::size_t i = 0; i < 21; ++i) {
            EXPECT_TRUE(std::isnan(e.tan_dy[i]));
            EXPECT_FALSE(e.tan_valid[i]);
            EXPECT_FALSE(e.sag_valid[i]);
        }
    }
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
