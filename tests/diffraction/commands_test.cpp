// The four diffraction commands through the router: argument decoding,
// clamps and defaults, and the shapes of their replies.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/diffraction/mtf_curves.hpp"
#include "analysis/diffraction/through_focus.hpp"
#include "analysis/diffraction/wavefront_map.hpp"
#include "bridge/router.hpp"
#include "fixtures.hpp"
#include "glass_lookup.hpp"
#include "paraxial.hpp"
#include "prismor/psf_mtf.hpp"

using namespace app_lib;
using diffraction_fixtures::row;
using json::Json;

namespace {

// Runs one command through the router with a null app handle. A failed reply is reported without
// stopping the test and yields an empty Json, as does text that doesn't parse.
Json call(std::string_view name, const Json& args) {
    NullAppHandle app;
    const Reply reply = invoke(name, args, app);
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? json::parse(reply.text).value_or(Json()) : Json();
}

Json rows_json(const std::vector<JsSurface>& rows) {
    Json list = Json::array();
    // Each row goes through its own JSON conversion.
    for (const auto& r : rows) list.push_back(r);
    return list;
}

Json through_focus_args(double range, std::uint64_t steps, std::uint64_t grid, double target) {
    // The case is fixed as the triplet on axis at 0.55 µm with F/5; only range, steps, grid and
    // frequency vary.
    return Json{{"surfaces", rows_json(diffraction_fixtures::cooke_triplet())},
                {"fieldAngle", 0.0},
                {"wavelength", 0.55},
                {"targetFrequency", target},
                {"defocusRange", range},
                {"nSteps", steps},
                {"gridSize", grid},
                {"fNumber", 5.0}};
}

}  // namespace

TEST(HuygensPsfCommand, ClampsTheSideAndRejectsShortGrids) {
    NullAppHandle app;
    // fNumber 0 and eflMm −1 are both out of range, so the command falls back on its defaults. A
    // flat zero OPD gives a perfect Strehl ratio of 1.
    auto args = [](std::size_t values, std::uint64_t side) {
        return Json{{"opdGrid", Json(std::vector<double>(values, 0.0))}, {"gridSize", side},
                    {"fNumber", 0.0}, {"eflMm", -1.0}, {"wavelength", 0.5876}};
    };
    const Reply short_grid = invoke("huygens_psf", args(16, 4), app);  // clamped to 8: 64 needed
    EXPECT_FALSE(short_grid.ok);
    EXPECT_FALSE(short_grid.text.empty());
    const Json r = call("huygens_psf", args(100, 8));  // a longer grid uses its first 64 values
    EXPECT_EQ(r["psf_size"], 8);
    EXPECT_DOUBLE_EQ(r["pixel_size_um"].get<double>(), 1.1752);  // F/8 by default
    EXPECT_EQ(r["strehl"].get<double>(), 1.0);
    // 4095 values are one short of 64 × 64 = 4096.
    EXPECT_FALSE(invoke("huygens_psf", args(4095, 100), app).ok);  // 100 is clamped to 64
    Json nulls = args(64, 8);
    // All-null OPD samples mark every pupil point as missing.
    nulls["opdGrid"] = Json(std::vector<std::nullptr_t>(64, nullptr));
    const Json empty = call("huygens_psf", nulls);
    EXPECT_TRUE(empty["strehl"].is_null());  // no light, no Strehl ratio
    EXPECT_EQ(empty["psf"], Json(std::vector<double>(64, 0.0)));
}

TEST(WavefrontMapCommand, AnswersTheRecordKeysInOrder) {
    const Json r = call("wavefront_map", Json{{"surfaces", rows_json(diffraction_fixtures::cooke_triplet())},
                                              {"fieldAngle", 14.0}, {"wavelength", 0.55}, {"gridSize", 128},
                                              {"fNumber", 4.9}});
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // The reply keys must come out in exactly this order, not just all be present.
    EXPECT_EQ(keys, (std::vector<std::string>{"opd_grid", "x_norm", "y_norm", "grid_size", "opd_rms", "opd_pv",
                                              "strehl", "wavelength", "zernike_coefficients", "zernike_names",
                                              "sag_mtf", "tan_mtf", "dl_mtf", "freq_cycles_mm", "cutoff", "psf",
                                              "psf_size", "failure", "failed_surface"}));
    EXPECT_TRUE(r["failure"].is_null());
    // The requested grid of 128 is clamped to 64.
    EXPECT_EQ(r["grid_size"], 64);
    EXPECT_TRUE(r["opd_grid"][0].is_null());
    // The triplet's 14° field is not perfect, so Strehl falls below 1.
    EXPECT_LT(r["strehl"].get<double>(), 1.0);
}

TEST(WavefrontMapCommand, WithoutAnFNumberFallsBackOnTheParaxialOne) {
    // With the last lens surface clipping the marginal rays the image cone
    // cannot be traced, and the fallback f-number sets the frequency axis.
    std::vector<JsSurface> clipped = diffraction_fixtures::cooke_triplet();
    clipped[5].sd = 2.0;
    const struct {
        std::vector<JsSurface> rows;
        bool fallback_used;
    } cases[] = {{diffraction_fixtures::cooke_triplet(), false}, {clipped, true}};
    for (const auto& c : cases) {
        Json args{{"surfaces", rows_json(c.rows)}, {"fieldAngle", 0.0}, {"wavelength", 0.55}, {"gridSize", 32}};
        // The first-order f-number of the same rows serves as the reference.
        const double fno = call("paraxial_analysis", Json{{"surfaces", rows_json(c.rows)}, {"wavelength", 0.55}})["fno"];
        const Json without = call("wavefront_map", args);
        args["fNumber"] = nullptr;
        // A missing and a null fNumber must give the same reply, and so must sending the paraxial
        // value itself.
        EXPECT_EQ(call("wavefront_map", args), without);
        args["fNumber"] = fno;
        EXPECT_EQ(call("wavefront_map", args), without);
        args["fNumber"] = 2.0 * fno;
        // Doubling the f-number changes the reply only when the traced cone is lost and the sent
        // value is used; otherwise the traced cone rules.
        EXPECT_EQ(call("wavefront_map", args) != without, c.fallback_used);
    }
}

TEST(ThroughFocusCommand, StepsRangeAndFrequency) {
    const Json five = call("through_focus_mtf", through_focus_args(0.1, 3, 16, 50.0));
    // Three steps are raised to five, spaced evenly from −range to +range.
    const std::vector<double> want{-0.1, -0.05, 0.0, 0.05, 0.1};
    ASSERT_EQ(five["defocus_mm"].size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(five["defocus_mm"][i].get<double>(), want[i], 1e-15);
    // A hundred steps are cut down to 61.
    EXPECT_EQ(call("through_focus_mtf", through_focus_args(0.1, 100, 16, 50.0))["defocus_mm"].size(), 61u);
    for (double bad : {0.0, -1.0}) {
        const Json r = call("through_focus_mtf", through_focus_args(bad, 5, 16, 50.0));
        // A zero or negative range falls back on ±0.2 mm.
        EXPECT_DOUBLE_EQ(r["defocus_mm"][0].get<double>(), -0.2);
        EXPECT_DOUBLE_EQ(r["defocus_mm"][4].get<double>(), 0.2);
    }
    const Json zero = call("through_focus_mtf", through_focus_args(0.1, 5, 16, 0.0));
    // At zero frequency the MTF is 1 at every focus step.
    EXPECT_EQ(zero["mtf_tangential"], Json(std::vector<double>(5, 1.0)));
    // Above the cut-off the curve is read at 0.99 of it; the request is echoed.
    const Json high = call("through_focus_mtf", through_focus_args(0.1, 5, 16, 1e6));
    EXPECT_EQ(high["frequency"].get<double>(), 1e6);
    // The cut-off of the traced image cone, whatever F-number is sent.
    EXPECT_NEAR(high["cutoff"].get<double>(), wavefront_map_result(diffraction_fixtures::cooke_triplet(), 0.0, 0.55, 16, 8.0).cutoff, 1e-9);
    // Recomputing at 0.99 of the cut-off must reproduce the command's curve exactly.
    const auto wide = through_focus_mtf_result(diffraction_fixtures::cooke_triplet(), 0.0, 0.55, 0.99 * high["cutoff"].get<double>(), 0.1, 5, 16, 5.0);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(high["mtf_tangential"][i].get<double>(), wide.mtf_tangential[i]);
}

TEST(ThroughFocus, BestFocusNearTheParaxialImageAndTiesTakeTheLast) {
    const auto rows = diffraction_fixtures::cooke_triplet();
    // 21 steps over ±0.4 mm at 50 cycles/mm; the best focus must land within 0.3 mm of the
    // paraxial image.
    const auto r = through_focus_mtf_result(rows, 0.0, 0.55, 50.0, 0.4, 21, 16, 5.0);
    EXPECT_LT(std::abs(r.best_focus_t), 0.3);
    EXPECT_EQ(r.best_focus_t, r.best_focus_s);  // on axis both sections agree
    // One image row: nothing to move, every step alike, the last one wins.
    const auto flat = through_focus_mtf_result({row(std::nullopt, 0.0, "", 10.0, false, true)}, 0.0, 0.55, 20.0,
                                               0.1, 5, 8, 8.0);
    EXPECT_EQ(flat.mtf_tangential, std::vector<double>(5, flat.mtf_tangential[0]));
    // Five steps over ±0.1 mm end at +0.1, the last step.
    EXPECT_EQ(flat.best_focus_t, 0.1);
    // No rows: no MTF and no best focus, never zeros.
    const auto none = through_focus_mtf_result({}, 0.0, 0.55, 20.0, 0.1, 5, 8, 8.0);
    for (double v : none.mtf_sagittal) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(std::isnan(none.best_focus_t));
    EXPECT_EQ(none.failure, "no MTF: the prescription has no surfaces");
    // The cut-off is 0 rather than NaN.
    EXPECT_EQ(none.cutoff, 0.0);
    // The triplet run reports no failure.
    EXPECT_FALSE(r.failure);
}

TEST(MtfCurvesCommand, SlotsAndEmptyInputs) {
    auto args = [](std::uint64_t method, std::vector<double> fields) {
        return Json{{"surfaces", rows_json(diffraction_fixtures::cooke_triplet())}, {"fields", fields},
                    {"wavelengths", Json({0.48, 0.55, 0.65})}, {"primaryWlIdx", 1}, {"methodIdx", method}};
    };
    // methodIdx 2 fills only slot 2 of the four, with one entry per field.
    const Json geometric = call("compute_mtf_curves", args(2, {0.0, 14.0, 20.0}));
    ASSERT_EQ(geometric.size(), 4u);
    EXPECT_TRUE(geometric[0].empty() && geometric[1].empty() && geometric[3].empty());
    ASSERT_EQ(geometric[2].size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : geometric[2][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"freq_cycles_mm", "tan_mtf", "sag_mtf", "dl_mtf", "failure",
                                              "failed_surface"}));
    EXPECT_TRUE(geometric[2][0]["failure"].is_null());
    const auto& f = geometric[2][1]["freq_cycles_mm"];
    // There are 33 frequency samples, starting at 0.
    ASSERT_EQ(f.size(), 33u);
    EXPECT_EQ(f[0].get<double>(), 0.0);
    // The diffraction limit reaches zero at the last sample.
    EXPECT_EQ(geometric[2][1]["dl_mtf"][32].get<double>(), 0.0);
    // An unknown method gives four empty slots, while no fields gives an empty array with no slots
    // at all.
    EXPECT_EQ(call("compute_mtf_curves", args(7, {0.0})), Json({Json::array(), Json::array(), Json::array(), Json::array()}));
    EXPECT_EQ(call("compute_mtf_curves", args(0, {})), Json::array());
}

TEST(MtfCurves, WorkingFNumberAndPrimaryFallback) {
    // The traced image cone at the primary wavelength; beyond the list 0.5876 um.
    const auto rows = diffraction_fixtures::cooke_triplet();
    // Primary index 5 lies past the single wavelength, so 0.5876 µm is used. The cut-off is the
    // frequency step times the pupil's diameter in grid steps.
    const auto slots = compute_mtf_curves_inner(rows, {0.0}, {0.55}, 5, 0);
    EXPECT_NEAR(slots[0][0].freq_cycles_mm[1] * prismor::pupil_diameter_steps(64),
                wavefront_map_result(rows, 0.0, 0.5876, 64, 8.0).cutoff, 1e-6);
    // A flat plate has no focal length: F/8.
    const auto plate = compute_mtf_curves_inner(diffraction_fixtures::flat_plate(0), {0.0}, {0.5876}, 0, 2);
    // At F/8 and 0.5876 µm the cut-off is 1 / (8 × 0.0005876 mm) ≈ 212.7 cycles/mm, which is the
    // last sample.
    EXPECT_NEAR(plate[2][0].freq_cycles_mm.back(), 1.0 / (8.0 * 0.5876e-3), 1e-6);
}

TEST(MtfCurves, HuygensAndFftMethodsAgreeAndPolychromaticOfOneWavelengthIsFft) {
    const auto rows = diffraction_fixtures::cooke_triplet();
    // Methods 0, 1 and 3 fill slots 0, 1 and 3, and each call keeps only its own slot.
    const auto fft = compute_mtf_curves_inner(rows, {0.0, 14.0}, {0.55}, 0, 0)[0];
    const auto huygens = compute_mtf_curves_inner(rows, {0.0, 14.0}, {0.55}, 0, 1)[1];
    const auto poly = compute_mtf_curves_inner(rows, {0.0, 14.0}, {0.55}, 0, 3)[3];
    ASSERT_EQ(huygens.size(), 2u);
    for (std::size_t field = 0; field < 2; ++field) {
        // The Huygens curve has 65 samples ending at the cut-off. The FFT curve has 64, and its
        // cut-off is the step times the pupil steps.
        ASSERT_EQ(huygens[field].freq_cycles_mm.size(), 65u);
        ASSERT_EQ(fft[field].freq_cycles_mm.size(), 64u);
        // Both scales share the cut-off; the FFT curve read at the Huygens
        // frequencies by linear interpolation.
        EXPECT_NEAR(huygens[field].freq_cycles_mm.back(),
                    fft[field].freq_cycles_mm[1] * prismor::pupil_diameter_steps(64), 1e-9);
        const auto& ff = fft[field].freq_cycles_mm;
        for (std::size_t k = 0; k < 65; ++k) {
            const double at = huygens[field].freq_cycles_mm[k];
            std::size_t j = 0;
            while (j + 2 < ff.size() && ff[j + 1] < at) ++j;
            // Clamping holds frequencies past the last FFT interval at its end value instead of
            // extrapolating.
            const double t = std::clamp((at - ff[j]) / (ff[j + 1] - ff[j]), 0.0, 1.0);
            const double fft_tan = (1 - t) * fft[field].tan_mtf[j] + t * fft[field].tan_mtf[j + 1];
            EXPECT_NEAR(huygens[field].tan_mtf[k], fft_tan, 0.05) << field << " " << k;
        }
        ASSERT_EQ(poly[field].freq_cycles_mm.size(), 64u);
        for (std::size_t k = 0; k < 64; ++k) {
            EXPECT_NEAR(poly[field].freq_cycles_mm[k], fft[field].freq_cycles_mm[k], 1e-9);
            // With one wavelength, the polychromatic curve is the FFT curve clamped to [0, 1].
            EXPECT_NEAR(poly[field].tan_mtf[k], std::clamp(fft[field].tan_mtf[k], 0.0, 1.0), 1e-9);
            EXPECT_NEAR(poly[field].sag_mtf[k], std::clamp(fft[field].sag_mtf[k], 0.0, 1.0), 1e-9);
        }
    }
}

TEST(MtfCurves, PolychromaticOfAnAberrationFreeLensIsTheMeanDiffractionLimit) {
    // A slow plano-convex lens of an undispersed glass: the same near-perfect
    // wavefront at every wavelength, only the diffraction scale differs.
    register_custom_glass("DIFFRACTION-TEST-NODISP", 1.25, 0.0, 0.0, 0.0, 0.0, 0.0);
    std::vector<JsSurface> rows{row(51.5, 2.0, "DIFFRACTION-TEST-NODISP", 2.5, true), row(std::nullopt, 100.0, "", 4.0),
                                row(std::nullopt, 0.0, "", 4.0, false, true)};
    // The image gap is set to the paraxial back focal length at 0.55 µm, which places the image
    // row at focus.
    rows[1].thick = trace_paraxial_marginal(rows, 0.55).bfl;
    const std::vector<double> wavelengths{0.4, 0.55, 1.0};
    // Primary index 1 is 0.55 µm; method 3 is the polychromatic one.
    const auto poly = compute_mtf_curves_inner(rows, {0.0}, wavelengths, 1, 3)[3][0];
    // The traced cone's F-number, near the first-order efl / 5.
    const double f_number = 1.0 / (0.55e-3 * poly.freq_cycles_mm[1] * prismor::pupil_diameter_steps(64));
    EXPECT_NEAR(f_number, trace_paraxial_marginal(rows, 0.55).efl / 5.0, 0.01 * f_number);
    ASSERT_EQ(poly.freq_cycles_mm.size(), 64u);
    double worst_primary_only = 0.0;
    for (std::size_t k = 0; k < 64; ++k) {
        double mean = 0.0;
        for (double wl : wavelengths)
            mean += prismor::diffraction_limited_mtf(poly.freq_cycles_mm[k] * wl * 1e-3 * f_number) / 3.0;
        EXPECT_NEAR(poly.sag_mtf[k], mean, 0.015) << k;
        EXPECT_NEAR(poly.tan_mtf[k], mean, 0.015) << k;
        worst_primary_only = std::max(worst_primary_only, std::abs(mean - poly.dl_mtf[k]));
    }
    // dl_mtf follows the primary wavelength alone, so somewhere it differs from the
    // three-wavelength mean by more than 0.05.
    EXPECT_GT(worst_primary_only, 0.05);
}
