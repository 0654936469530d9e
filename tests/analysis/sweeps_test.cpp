// Chromatic, distortion and vignetting sweeps.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/chromatic.hpp"
#include "analysis/distortion.hpp"
#include "analysis/vignetting.hpp"
#include "paraxial.hpp"
#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

TEST(Chromatic, FocalShiftGridAndLateralColour) {
    const auto rows = testing::start_design();
    const ChromaticResult r = chromatic_aberration(rows, {0.0, 20.0}, 60);
    ASSERT_EQ(r.focal_shift_wavelengths.size(), 40u);
    EXPECT_EQ(r.focal_shift_wavelengths.front(), 0.4);
    EXPECT_EQ(r.focal_shift_wavelengths.back(), 0.7);
    const double bfl_d = trace_paraxial_marginal(rows, 0.58756).bfl;
    EXPECT_DOUBLE_EQ(r.focus_f_mm, trace_paraxial_marginal(rows, 0.48613).bfl - bfl_d);
    EXPECT_EQ(r.axial_color_mm, r.focus_f_mm - r.focus_c_mm);
    EXPECT_EQ(r.secondary_spectrum_mm, r.focus_f_mm + r.focus_c_mm);
    EXPECT_EQ(r.field_angles_deg, (std::vector<double>{0.0, 20.0}));
    EXPECT_NEAR(r.lateral_color_um[0], 0.0, 1e-9);
    EXPECT_NE(r.lateral_color_um[1], 0.0);

    // Afocal: the raw distances are not finite, so every shift is 0.
    const ChromaticResult flat = chromatic_aberration(
        {row(std::nullopt, 5.0, "N-BK7", 5.0), row(std::nullopt, 0.0, "", 5.0, false, true)}, {}, 0);
    EXPECT_EQ(flat.focal_shift_mm, std::vector<double>(40, 0.0));
    EXPECT_TRUE(flat.lateral_color_um.empty());
}

TEST(Distortion, SamplesIdealHeightsAndLostRays) {
    const auto rows = testing::start_design();
    const struct {
        std::uint64_t n;
        std::size_t samples;
    } counts[] = {{2, 5}, {21, 21}, {100, 51}};
    for (const auto& c : counts) {
        EXPECT_EQ(distortion_curve(rows, 20.0, 0.5876, c.n).field_angles_deg.size(), c.samples);
    }
    // The unaimed ray through the first vertex passes up to about 14 degrees.
    const DistortionResult d = distortion_curve(rows, 10.0, 0.5876, 21);
    EXPECT_NEAR(d.efl_mm, 50.021896, 1e-5);
    EXPECT_EQ(d.field_angles_deg.back(), 10.0);
    EXPECT_EQ(d.distortion_pct[0], 0.0);
    EXPECT_NEAR(d.ideal_heights_mm[20], d.efl_mm * std::tan(10.0 * M_PI / 180.0), 1e-9);
    EXPECT_LT(std::fabs(d.distortion_pct[20]), 5.0);
    EXPECT_EQ(distortion_curve(rows, -3.0, 0.5876, 5).field_angles_deg.back(), 1.0);

    // A ray lost at a field reports no distortion there, not 0 %.
    const DistortionResult lost = distortion_curve(rows, 85.0, 0.5876, 5);
    EXPECT_TRUE(std::isnan(lost.distortion_pct.back()));
    EXPECT_TRUE(std::isnan(lost.actual_heights_mm.back()));
    const json::Json j = *json::parse(json::dump(lost));
    EXPECT_TRUE(j["distortion_pct"][4].is_null());

    const DistortionResult afocal = distortion_curve(
        {row(std::nullopt, 5.0, "", 5.0), row(std::nullopt, 0.0, "", 5.0, false, true)}, 10.0, 0.55, 5);
    EXPECT_EQ(afocal.efl_mm, 50.0);
}

TEST(Vignetting, TransmissionRelativeToAxis) {
    const auto rows = testing::start_design();
    const VignettingResult v = vignetting_map(rows, 20.0, 0.5876, 200, 21);
    ASSERT_EQ(v.transmission.size(), 21u);
    EXPECT_EQ(v.transmission[0], 1.0);
    EXPECT_GT(v.n_rays_ref, 0u);
    for (double t : v.transmission) {
        EXPECT_GE(t, 0.0);
        EXPECT_LE(t, 1.0);
    }
    EXPECT_EQ(vignetting_map(rows, 0.0, 0.5876, 200, 100).field_angles_deg.size(), 51u);

    // Far outside the lens nothing passes.
    EXPECT_EQ(vignetting_map(rows, 85.0, 0.5876, 100, 5).transmission.back(), 0.0);
}

// When no ray gets through on axis there is no reference: transmissions are
// null rather than a ratio against a floored count of 1.
TEST(Vignetting, NoOnAxisRaysGivesNullTransmission) {
    // A stop semi-diameter that is not a number starts every ray nowhere:
    // nothing reaches the image, on axis or off it.
    auto rows = testing::start_design();
    rows[3].sd = NAN;
    for (const auto& design : {rows, std::vector<JsSurface>{}}) {
        const VignettingResult v = vignetting_map(design, 10.0, 0.55, 100, 5);
        EXPECT_EQ(v.n_rays_ref, 0u);
        ASSERT_EQ(v.transmission.size(), 5u);
        for (double t : v.transmission) EXPECT_TRUE(std::isnan(t));
        const json::Json j = *json::parse(json::dump(v));
        EXPECT_TRUE(j["transmission"][0].is_null());
        EXPECT_TRUE(j["transmission"][4].is_null());
    }
}

}  // namespace
}  // namespace app_lib::analysis
