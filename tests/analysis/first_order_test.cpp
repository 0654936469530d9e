#include "analysis/first_order.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "glass_lookup.hpp"
#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

TEST(FirstOrder, StartDesignAgreesWithIndependentProgram) {
    const ParaxialResult r = paraxial_analysis(testing::start_design(), 0.5876);
    EXPECT_NEAR(r.efl, 50.021896, 1e-5);
    EXPECT_NEAR(r.bfl, 42.435614, 1e-5);
    EXPECT_NEAR(r.fno, 5.00219, 1e-5);
    EXPECT_NEAR(r.na, 1.0 / (2.0 * r.fno), 1e-15);
    EXPECT_NEAR(r.total_length, 60.384, 1e-12);
    EXPECT_EQ(r.entrance_pupil_radius, 5.0);
    EXPECT_EQ(r.entrance_pupil_diam, 10.0);
}

TEST(FirstOrder, SingleSurfaceIntoGlassAndDegenerateCases) {
    // One refracting surface: efl = R / (n - 1); the stop sets the F-number.
    const double n = lookup_glass("N-BK7")->index(0.55);
    const ParaxialResult single = paraxial_analysis(
        {row(50.0, 150.0, "N-BK7", 10.0, true), row(std::nullopt, 0.0, "", 10.0, false, true)},
        0.55);
    EXPECT_NEAR(single.efl, 50.0 / (n - 1.0), 1e-9);
    EXPECT_NEAR(single.fno, single.efl / 20.0, 1e-12);
    EXPECT_NEAR(single.na, 10.0 / single.efl, 1e-12);
    EXPECT_EQ(single.entrance_pupil_diam, 20.0);

    // A diverging surface still gives a positive F-number.
    const ParaxialResult diverging = paraxial_analysis(
        {row(-50.0, 150.0, "N-BK7", 10.0, true), row(std::nullopt, 0.0, "", 10.0, false, true)},
        0.55);
    EXPECT_LT(diverging.efl, 0.0);
    EXPECT_NEAR(diverging.fno, single.fno, 1e-12);

    const ParaxialResult empty = paraxial_analysis({}, 0.55);
    EXPECT_FALSE(std::isfinite(empty.efl));
    EXPECT_FALSE(std::isfinite(empty.fno));
    EXPECT_EQ(empty.na, 0.0);
    EXPECT_EQ(empty.entrance_pupil_radius, 1.0);
    EXPECT_EQ(empty.total_length, 0.0);

    auto rows = testing::start_design();
    rows[3].sd = 0.0;
    const ParaxialResult closed = paraxial_analysis(rows, 0.5876);
    EXPECT_FALSE(std::isfinite(closed.fno));
    EXPECT_EQ(closed.na, 0.0);

    // Magnitudes of the thicknesses, an infinite one and the image row left out.
    const ParaxialResult track = paraxial_analysis(
        {row(std::nullopt, 5.0, "", 1.0), row(std::nullopt, -3.0, "", 1.0),
         row(std::nullopt, 40.0, "", 1.0), row(std::nullopt, INFINITY, "", 1.0),
         row(std::nullopt, 7.0, "", 1.0, false, true)},
        0.55);
    EXPECT_EQ(track.total_length, 48.0);
}

// A glass without a real index at the wavelength: the focal data are null and
// the reply names the glass, the wavelength and the row.
TEST(FirstOrder, GlassWithoutARealIndexIsNamed) {
    ASSERT_FALSE(register_custom_glass("FIRST-ORDER-B1NEG", -5.0, 0, 0, 0.01, 0, 0));
    // Real above 0.5477 um (c1 = 0.3), none at the F line.
    ASSERT_FALSE(register_custom_glass("FIRST-ORDER-UV-EDGE", 1.0, 0, 0, 0.3, 0, 0));
    struct Case {
        const char* glass;
        std::size_t row;
        double wavelength;
        const char* failure;
    } cases[] = {
        {"FIRST-ORDER-B1NEG", 0, 0.5876, "glass FIRST-ORDER-B1NEG has no real index at 587.6 nm (surface 1)"},
        {"first-order-uv-edge", 4, 0.4861327,
         "glass first-order-uv-edge has no real index at 486.133 nm (surface 5)"},
    };
    for (const Case& c : cases) {
        auto rows = testing::start_design();
        rows[c.row].glass = c.glass;
        const ParaxialResult r = paraxial_analysis(rows, c.wavelength);
        ASSERT_TRUE(r.failure) << c.glass;
        EXPECT_EQ(*r.failure, c.failure);
        EXPECT_EQ(r.failed_surface, static_cast<int>(c.row) + 1);
        for (double v : {r.efl, r.bfl, r.fno, r.na}) EXPECT_TRUE(std::isnan(v)) << c.glass;
        EXPECT_NEAR(r.total_length, 60.384, 1e-12);
        EXPECT_EQ(r.entrance_pupil_radius, 5.0);
    }
    // The same rows at a wavelength the glass does reach, and a sound design,
    // carry no failure.
    auto rows = testing::start_design();
    rows[4].glass = "FIRST-ORDER-UV-EDGE";
    const ParaxialResult red = paraxial_analysis(rows, 0.6562725);
    EXPECT_FALSE(red.failure);
    EXPECT_FALSE(red.failed_surface);
    EXPECT_TRUE(std::isfinite(red.efl));
    EXPECT_FALSE(paraxial_analysis(testing::start_design(), 0.5876).failure);
    // The image row's glass is never entered.
    rows = testing::start_design();
    rows.back().glass = "FIRST-ORDER-B1NEG";
    const ParaxialResult imaged = paraxial_analysis(rows, 0.5876);
    EXPECT_FALSE(imaged.failure);
    EXPECT_NEAR(imaged.efl, 50.021896, 1e-5);
}

}  // namespace
}  // namespace app_lib::analysis
