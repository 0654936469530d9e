#include "analysis/best_focus.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/spot_diagram.hpp"
#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

TEST(BestFocus, FindsMinimumOfPooledRms) {
    auto rows = testing::start_design();
    const std::vector<double> fields{0.0, 14.0, 20.0}, wls{0.4861, 0.5876, 0.6563};
    const BestFocusResult r =
        find_best_focus_rms(rows, fields, wls, 2.0, 42.435614, 6, FieldMode{});
    ASSERT_TRUE(std::isfinite(r.best_thick));
    EXPECT_NEAR(r.best_defocus, r.best_thick - 42.415, 1e-12);
    EXPECT_GT(r.best_thick, 40.4);
    EXPECT_LT(r.best_thick, 44.5);
    // The answer is a minimum: a step either way does not improve the pooled RMS.
    auto pooled = [&](double thick) {
        auto trial = rows;
        trial[5].thick = thick;
        double sum = 0;
        for (double f : fields)
            for (double wl : wls) {
                const double rms = spot_diagram(trial, {f}, {wl}, 6, FieldMode{}, std::nullopt)
                                       .fields[0].per_wavelength[0].rms_radius;
                sum += rms * rms;
            }
        return std::sqrt(sum / 9.0);
    };
    EXPECT_NEAR(pooled(r.best_thick), r.best_rms_mm, 1e-12);
    EXPECT_LE(r.best_rms_mm, pooled(r.best_thick + 0.01));
    EXPECT_LE(r.best_rms_mm, pooled(r.best_thick - 0.01));
}

// A flat image row built as a conic takes the full-trace path at every trial;
// a flat sphere takes the one-trace-then-transfer path. Same geometry, same answer.
TEST(BestFocus, TransferShortcutAgreesWithFullTrace) {
    auto rows = testing::start_design();
    const std::vector<double> fields{0.0, 20.0}, wls{0.5876};
    const BestFocusResult fast = find_best_focus_rms(rows, fields, wls, 2.0, 42.4, 6, FieldMode{});
    rows.back().type = "Conic";
    const BestFocusResult full = find_best_focus_rms(rows, fields, wls, 2.0, 42.4, 6, FieldMode{});
    EXPECT_NEAR(fast.best_thick, full.best_thick, 1e-9);
    EXPECT_NEAR(fast.best_rms_mm, full.best_rms_mm, 1e-12);
    // Finite-object mode as well.
    const FieldMode mode{true, 500.0, 0.008};
    const BestFocusResult fin_full = find_best_focus_rms(rows, {0.0, 3.0}, wls, 2.0, std::nullopt, 6, mode);
    rows.back().type = "Standard";
    const BestFocusResult fin_fast = find_best_focus_rms(rows, {0.0, 3.0}, wls, 2.0, std::nullopt, 6, mode);
    EXPECT_NEAR(fin_fast.best_thick, fin_full.best_thick, 1e-9);
    EXPECT_GT(fin_fast.best_thick, 42.415);  // a near object focuses further back
}

TEST(BestFocus, DegenerateInputs) {
    const auto rows = testing::start_design();
    // Every ray lost everywhere: null RMS, finite position.
    const BestFocusResult lost = find_best_focus_rms(rows, {85.0}, {0.5876}, 2.0, std::nullopt, 6, FieldMode{});
    EXPECT_TRUE(std::isinf(lost.best_rms_mm));
    EXPECT_TRUE(std::isfinite(lost.best_thick));
    // No fields: merit 0 everywhere, the answer in the first scan interval.
    const BestFocusResult none = find_best_focus_rms(rows, {}, {0.5876}, 2.0, std::nullopt, 6, FieldMode{});
    EXPECT_EQ(none.best_rms_mm, 0.0);
    EXPECT_GE(none.best_defocus, -2.0);
    EXPECT_LE(none.best_defocus, -1.5);
    // Empty design: no focus row, T = 0.
    const BestFocusResult empty = find_best_focus_rms({}, {0.0}, {0.55}, 0.0, std::nullopt, 0, FieldMode{});
    EXPECT_TRUE(std::isinf(empty.best_rms_mm));
    EXPECT_EQ(empty.best_thick, empty.best_defocus);
}

TEST(BestFocus, IntervalKeepsTheImageDistanceOnItsSide) {
    // A concave mirror (R = -100) focusing at -50: the interval lies at
    // thicknesses of -0.001 mm or less.
    const std::vector<JsSurface> rows = {row(-100.0, -45.0, "MIRROR", 10.0, true),
                                         row(std::nullopt, 0.0, "", 20.0, false, true)};
    const BestFocusResult r = find_best_focus_rms(rows, {0.0}, {0.55}, 10.0, -50.0, 3, FieldMode{});
    EXPECT_LE(r.best_thick, -0.001);
    EXPECT_NEAR(r.best_thick, -50.0, 0.5);
    // Without mirrors the thickness stays at 0.001 mm or more.
    auto glass = testing::start_design();
    const BestFocusResult near_zero = find_best_focus_rms(glass, {0.0}, {0.5876}, 2.0, 1.0, 3, FieldMode{});
    EXPECT_GE(near_zero.best_thick, 0.001 - 1e-12);
    EXPECT_LE(near_zero.best_thick, 3.0);
}

}  // namespace
}  // namespace app_lib::analysis
