/*
 * Checks spot_diagram against the Cooke triplet from start_design. It covers how the sampling name
 * and ring count set the number of traced rays, how results are laid out per field and per
 * wavelength, and how a spot with no surviving rays is reported and written to JSON. It also
 * covers how a finite object changes the ray pattern. Each call passes the rows, a field list, a
 * wavelength list, a ring count, a FieldMode and an optional sampling name. The tests then read
 * fields[i].per_wavelength[j].
 */
#include "analysis/spot_diagram.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

TEST(SpotDiagram, PatternAndCountClamps) {
    const auto rows = testing::start_design();
    // Hexapolar counts follow 1 + 3n(n+1): n = 6 gives 127 (also the default when no name is
    // given), n = 0 is raised to 1 and gives 7, and n = 25 is lowered to 10 and gives 331. The
    // capitalised "Hexapolar" gives the same 32 as "polar" at 6, not 127, so the name match is
    // case-sensitive. Polar with n = 10000 gives only 262.
    const struct {
        std::optional<std::string> sampling;
        std::uint64_t n;
        std::uint64_t rays;
    } cases[] = {
        {std::nullopt, 6, 127}, {"hexapolar", 0, 7},  {"hexapolar", 25, 331}, {"gq", 9, 18},
        {"polar", 6, 32},       {"Hexapolar", 6, 32}, {"polar", 10000, 262},
    };
    for (const auto& c : cases) {
        // One field at 0 degrees and one wavelength, so the result holds exactly
        // fields[0].per_wavelength[0].
        const SpotDiagramResult r = spot_diagram(rows, {0.0}, {0.5876}, c.n, FieldMode{}, c.sampling);
        ASSERT_EQ(r.fields.size(), 1u);
        const SpotWlData& s = r.fields[0].per_wavelength[0];
        EXPECT_EQ(s.n_valid, c.rays) << c.sampling.value_or("<none>") << " " << c.n;
        EXPECT_EQ(s.x.size(), c.rays);
        // On axis the spot is centred and small.
        EXPECT_NEAR(s.centroid_y, 0.0, 1e-9);
        EXPECT_LT(s.rms_radius, 0.05);
        EXPECT_GE(s.geometric_radius, s.rms_radius);
    }
}

TEST(SpotDiagram, FieldsWavelengthsAndLostSpots) {
    const auto rows = testing::start_design();
    const SpotDiagramResult r =
        spot_diagram(rows, {0.0, 14.0, 80.0}, {0.4861, 0.5876}, 6, FieldMode{}, std::nullopt);
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.fields[1].field_angle, 14.0);
    ASSERT_EQ(r.fields[1].per_wavelength.size(), 2u);
    // per_wavelength keeps the order of the wavelength list. Index 1 (0.5876) is therefore the one
    // whose centroid must lie within 0.5 mm of 50.02 × tan 14°, about 12.47 mm.
    EXPECT_EQ(r.fields[1].per_wavelength[0].wavelength, 0.4861);
    // Image height near f tan(14 deg).
    EXPECT_NEAR(r.fields[1].per_wavelength[1].centroid_y, 50.02 * std::tan(14 * M_PI / 180), 0.5);
    // With no surviving rays the centroid falls back to 0, 0 while the RMS radius is infinite.
    // JSON has no infinity, so the dump must write that radius as null.
    const SpotWlData& lost = r.fields[2].per_wavelength[0];
    EXPECT_EQ(lost.n_valid, 0u);
    EXPECT_TRUE(lost.x.empty());
    EXPECT_EQ(lost.centroid_x, 0.0);
    EXPECT_EQ(lost.centroid_y, 0.0);
    EXPECT_TRUE(std::isinf(lost.rms_radius));
    const json::Json j = *json::parse(json::dump(r));
    EXPECT_TRUE(j["fields"][2]["per_wavelength"][0]["rms_radius"].is_null());

    // Empty rows still give one entry per field and wavelength, with no valid rays. An empty
    // wavelength list gives fields with empty per_wavelength, and an empty field list gives no
    // fields.
    const SpotDiagramResult empty_rows = spot_diagram({}, {0.0}, {0.55}, 6, FieldMode{}, std::nullopt);
    EXPECT_EQ(empty_rows.fields[0].per_wavelength[0].n_valid, 0u);
    EXPECT_TRUE(spot_diagram(rows, {0.0}, {}, 6, FieldMode{}, std::nullopt).fields[0].per_wavelength.empty());
    EXPECT_TRUE(spot_diagram(rows, {}, {0.55}, 6, FieldMode{}, std::nullopt).fields.empty());
}

TEST(SpotDiagram, FiniteObjectUsesConeFromObjectPoint) {
    auto rows = testing::start_design();
    // With this mode the default sampling at n = 6 traces 7 rays instead of 127, and polar traces
    // 32.
    const FieldMode mode{true, 1000.0, 0.004};
    const SpotDiagramResult hexa = spot_diagram(rows, {0.0, 2.0}, {0.5876}, 6, mode, std::nullopt);
    EXPECT_EQ(hexa.fields[0].per_wavelength[0].n_valid, 7u);
    const SpotDiagramResult polar = spot_diagram(rows, {0.0}, {0.5876}, 6, mode, std::string("polar"));
    EXPECT_EQ(polar.fields[0].per_wavelength[0].n_valid, 32u);
    // An object 2 mm above the axis images below it (inverted image).
    EXPECT_LT(hexa.fields[1].per_wavelength[0].centroid_y, 0.0);
    // Neither the stop radius nor the pattern size it.
    rows[3].sd = 0.1;
    const SpotDiagramResult small_stop = spot_diagram(rows, {0.0}, {0.5876}, 6, mode, std::nullopt);
    EXPECT_EQ(small_stop.fields[0].per_wavelength[0].x, hexa.fields[0].per_wavelength[0].x);
}

}  // namespace
}  // namespace app_lib::analysis
