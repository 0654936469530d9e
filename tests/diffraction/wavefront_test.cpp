/*
 * Checks compute_wavefront_map and wavefront_map_result. They trace a square grid of pupil rays
 * through a prescription from build_system_from_surfaces and report OPD in waves against a
 * reference sphere, with NaN where a point lies outside the unit circle or its ray is lost. The
 * tests cover the exact flat-plate result, how many grid points are kept, vignetting by apertures
 * and the loss of the chief ray. They also cover the clamping of grid size and F-number, the kept
 * piston term, and the JSON form of an empty result.
 */
#include "prismor/wavefront.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/diffraction/wavefront_map.hpp"
#include "fixtures.hpp"
#include "system_builder.hpp"

using namespace app_lib;
using diffraction_fixtures::flat_plate;
using diffraction_fixtures::row;

namespace {

// NaN marks points outside the circle or with a lost ray, so this counts the points that hold an
// OPD value.
std::size_t finite_count(const std::vector<double>& v) {
    std::size_t count = 0;
    for (double x : v) count += std::isfinite(x) ? 1 : 0;
    return count;
}

}  // namespace

TEST(WavefrontMap, FlatPlateIsThePlaneWaveAgainstTheReferenceSphere) {
    // R_ref is the stop-to-image length; with no stop row the whole length.
    struct Case { int stop_row; double z_ref; };
    // Each case pairs a stop row with the reference radius it implies: a stop on row 1 leaves 20
    // mm to the image, while a stop on row 0 or no stop gives the full 25 mm.
    for (const Case c : {Case{0, 25.0}, Case{1, 20.0}, Case{-1, 25.0}}) {
        const auto rows = flat_plate(c.stop_row);
        const auto system = build_system_from_surfaces(rows).system;
        const double wl = 0.5876, radius = 4.0;
        const auto map = prismor::compute_wavefront_map(system, 17, radius, 0.0, wl);
        ASSERT_EQ(map.opd.size(), 17u * 17u);
        for (std::size_t i = 0; i < 17; ++i)
            for (std::size_t j = 0; j < 17; ++j) {
                const double u = map.x_norm[j], v = map.y_norm[i];
                const double opd = map.opd[i * 17 + j];
                if (u * u + v * v > 1.0) {
                    EXPECT_TRUE(std::isnan(opd));
                    continue;
                }
                const double r2 = radius * radius * (u * u + v * v);
                // A flat plate passes a plane wave, so the OPD is the reference sphere's sag at
                // radius r, √(R² − r²) − R in mm, divided by λ in mm to give waves; at r = 0 it is
                // 0.
                const double want = (std::sqrt(c.z_ref * c.z_ref - r2) - c.z_ref) / (wl * 1e-3);
                EXPECT_NEAR(opd, want, 1e-6) << c.stop_row << " " << i << " " << j;
            }
        EXPECT_NEAR(map.opd[8 * 17 + 8], 0.0, 1e-9);
        // Odd N: (+-1, 0) and (0, +-1) lie on the circle and are inside.
        EXPECT_TRUE(std::isfinite(map.opd[8 * 17 + 0]));
        EXPECT_TRUE(std::isfinite(map.opd[16 * 17 + 8]));
        EXPECT_GT(map.opd_rms, 0.0);
        // Strehl follows exp(−(2π·rms)²) exactly, with rms in waves.
        EXPECT_NEAR(map.strehl, std::exp(-std::pow(2 * M_PI * map.opd_rms, 2)), 1e-12);
    }
}

TEST(WavefrontMap, PointsInsideTheCircle) {
    const auto system = build_system_from_surfaces(flat_plate(0)).system;
    // These are the same counts, 172 for 16 and 3096 for 64, that the PSF tests turn into pupil
    // diameters with pupil_diameter_steps.
    EXPECT_EQ(finite_count(prismor::compute_wavefront_map(system, 16, 4.0, 0.0, 0.55).opd), 172u);
    EXPECT_EQ(finite_count(prismor::compute_wavefront_map(system, 64, 4.0, 0.0, 0.55).opd), 3096u);
}

TEST(WavefrontMap, FullyVignettedPupilHasNoStatistics) {
    // A pinhole on the axis: the chief ray passes, no grid ray of an even
    // grid does.
    auto rows = flat_plate(0);
    // The inserted row is the pinhole. An even grid has no sample at the centre, so every grid ray
    // misses it.
    rows.insert(rows.begin() + 1, row(std::nullopt, 1.0, "", 1e-4));
    const auto system = build_system_from_surfaces(rows).system;
    const auto map = prismor::compute_wavefront_map(system, 16, 4.0, 0.0, 0.55);
    EXPECT_EQ(finite_count(map.opd), 0u);
    EXPECT_TRUE(std::isnan(map.opd_rms));
    EXPECT_TRUE(std::isnan(map.opd_pv));
    EXPECT_TRUE(std::isnan(map.strehl));
    // With no samples the fit still returns eleven zero coefficients, not an empty list.
    EXPECT_EQ(map.zernike_coefficients, std::vector<double>(11, 0.0));
}

TEST(WavefrontMap, LostChiefRayGivesNoMap) {
    // At 10 degrees the chief ray meets the second surface 1.76 mm off axis,
    // outside its 1.5 mm aperture, while part of the beam passes.
    const std::vector<JsSurface> rows{row(std::nullopt, 10.0, "", 10.0, true), row(std::nullopt, 10.0, "", 1.5),
                                      row(std::nullopt, 0.0, "", 30.0, false, true)};
    const auto system = build_system_from_surfaces(rows).system;
    const auto on_axis = prismor::compute_wavefront_map(system, 16, 4.0, 0.0, 0.55);
    // On axis part of the beam passes, so the empty off-axis map comes from the lost chief ray and
    // not from the aperture alone.
    EXPECT_GT(finite_count(on_axis.opd), 11u);
    const auto map = prismor::compute_wavefront_map(system, 16, 4.0, 10.0, 0.55);
    EXPECT_EQ(finite_count(map.opd), 0u);
    EXPECT_TRUE(std::isnan(map.opd_rms));
    EXPECT_TRUE(std::isnan(map.strehl));
}

TEST(WavefrontMap, LostRaysAreLeftOut) {
    // A 2 mm aperture inside a 4 mm beam keeps only the central points; the
    // statistics describe those alone.
    auto rows = flat_plate(0);
    rows.insert(rows.begin() + 1, row(std::nullopt, 1.0, "", 2.0));
    const auto system = build_system_from_surfaces(rows).system;
    const auto map = prismor::compute_wavefront_map(system, 16, 4.0, 0.0, 0.55);
    const auto full = prismor::compute_wavefront_map(build_system_from_surfaces(flat_plate(0)).system, 16, 4.0, 0.0, 0.55);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        const double u = map.x_norm[k % 16], v = map.y_norm[k / 16];
        // With a 4 mm beam radius, 16ρ² ≤ 4 is (4ρ)² ≤ 2², the 2 mm aperture.
        const bool inside_aperture = 16.0 * (u * u + v * v) <= 4.0;
        EXPECT_EQ(std::isfinite(map.opd[k]), inside_aperture) << k;
        kept += inside_aperture;
    }
    EXPECT_GT(kept, 11u);
    // Dropping the outer points narrows the peak-to-valley range compared with the full beam.
    EXPECT_LT(map.opd_pv, full.opd_pv);
}

TEST(WavefrontMapResult, ClampsGridAndFNumberAndKeepsPiston) {
    const auto rows = diffraction_fixtures::cooke_triplet();
    struct Case { std::uint64_t asked; std::size_t used; };
    // Requested sizes clamp into 16..64: 0 and 10 rise to 16 and 128 falls to 64. The PSF window
    // side and the MTF length follow the grid size.
    for (const Case c : {Case{0, 16}, Case{10, 16}, Case{16, 16}, Case{128, 64}}) {
        const auto r = wavefront_map_result(rows, 14.0, 0.55, c.asked, 5.0);
        EXPECT_EQ(r.grid_size, c.used);
        EXPECT_EQ(r.opd_grid.size(), c.used * c.used);
        EXPECT_EQ(r.psf_size, c.used);
        EXPECT_EQ(r.freq_cycles_mm.size(), c.used);
    }
    // The traced image cone sets the F-number whatever is sent; where it
    // cannot be traced (a flat plate focuses nowhere) the argument, else F/8.
    const double traced = wavefront_map_result(rows, 0.0, 0.5876, 32, 5.0).cutoff;
    for (double f : {0.0, -3.0, 12.0}) EXPECT_EQ(wavefront_map_result(rows, 0.0, 0.5876, 32, f).cutoff, traced);
    // A flat plate gives no traced cone, so F ≤ 0 falls back to F/8: 1/(8 × 0.5876e-3) ≈ 212.73
    // cycles/mm.
    for (double f : {0.0, -3.0}) EXPECT_NEAR(wavefront_map_result(flat_plate(0), 0.0, 0.5876, 32, f).cutoff, 212.7297, 1e-3);
    // A positive F-number is used as given, so the cut-off is 1/(4λ).
    EXPECT_NEAR(wavefront_map_result(flat_plate(0), 0.0, 0.5876, 32, 4.0).cutoff, 1.0 / (4.0 * 0.5876e-3), 1e-9);
    const auto r = wavefront_map_result(rows, 14.0, 0.55, 32, 5.0);
    EXPECT_EQ(r.zernike_names.size(), 11u);
    EXPECT_GT(std::abs(r.zernike_coefficients[0]), 1e-6);  // piston kept in the map
    double mean = 0.0;
    std::size_t n = 0;
    for (double v : r.opd_grid)
        if (std::isfinite(v)) mean += v, ++n;
    // The map's mean is not removed, so a nonzero piston shows up as a nonzero average OPD.
    EXPECT_GT(std::abs(mean / n), 1e-6);
}

TEST(WavefrontMapResult, EmptyPrescriptionHasNullStatistics) {
    const auto r = wavefront_map_result({}, 0.0, 0.55, 64, 8.0);
    const json::Json j = r;
    // NaN statistics serialise as null, the Zernike list keeps its eleven zeros and names, and
    // failure carries the reason while failed_surface stays null.
    EXPECT_EQ(json::dump(j),
              R"({"opd_grid":[],"x_norm":[],"y_norm":[],"grid_size":0,"opd_rms":null,"opd_pv":null,"strehl":null,)"
              R"("wavelength":0.55,"zernike_coefficients":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
              R"("zernike_names":["piston","tilt_y","tilt_x","defocus","astig_45","astig_0","coma_y","coma_x",)"
              R"("trefoil_y","trefoil_x","spherical"],"sag_mtf":[],"tan_mtf":[],"dl_mtf":[],"freq_cycles_mm":[],)"
              R"("cutoff":0.0,"psf":[],"psf_size":0,)"
              R"("failure":"no wavefront: the lens has no surfaces","failed_surface":null})");
}
