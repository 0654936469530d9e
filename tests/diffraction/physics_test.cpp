// The diffraction figures against physics: the MTF, Strehl ratio and PSF of
// a perfect parabolic mirror against the analytic diffraction limit, FFT
// against Huygens Strehl on an aberrated lens, the working F-number of the
// traced image cone (collimated and finite objects) against rays traced by
// hand here, and the answers where no result can be formed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/diffraction/huygens_psf.hpp"
#include "analysis/diffraction/mtf_curves.hpp"
#include "analysis/diffraction/through_focus.hpp"
#include "analysis/diffraction/wavefront_map.hpp"
#include "fixtures.hpp"
#include "glass_lookup.hpp"
#include "prismor/psf_mtf.hpp"
#include "prismor/wavefront.hpp"
#include "system_builder.hpp"

using namespace app_lib;
using diffraction_fixtures::row;

namespace {

constexpr double kWave = 0.5876;

// (2/pi)(phi - cos phi sin phi), phi = acos(x): the MTF of an aberration-free
// circular pupil at the normalised frequency x.
double analytic_mtf(double x) {
    if (x >= 1.0) return 0.0;
    const double phi = std::acos(x);
    return 2.0 / M_PI * (phi - std::cos(phi) * std::sin(phi));
}

// The perfect parabola's working F-number: the marginal ray at height h
// meets the mirror at sag h^2/(4f) and runs f + h^2/(4f) to the focus, so
// sin U' = h / (f + h^2/(4f)).
double parabola_working_f(double h, double f) { return (f + h * h / (4.0 * f)) / (2.0 * h); }

// Largest deviation from the analytic curve over the frequencies up to the
// cut-off `cutoff`, both curves of a result.
double worst_deviation(const std::vector<double>& freqs, const std::vector<double>& tan,
                       const std::vector<double>& sag, double cutoff) {
    double worst = 0.0;
    for (std::size_t k = 0; k < freqs.size(); ++k) {
        if (freqs[k] > cutoff * (1.0 + 1e-12)) continue;
        const double want = analytic_mtf(freqs[k] / cutoff);
        worst = std::max({worst, std::abs(tan[k] - want), std::abs(sag[k] - want)});
    }
    return worst;
}

// A meridional real ray traced by hand through spherical rows (refraction
// only): start point (y, z) with z = 0 at the first vertex and the direction
// sine; answers the image-space n' |sin U'|, NaN when the ray misses a row.
double hand_traced_image_na(const std::vector<JsSurface>& rows, double wavelength, double y, double z,
                            double sine) {
    const std::vector<double> index = build_system_from_surfaces(rows).system.gap_indices(wavelength);
    double m = sine, n = std::sqrt(1.0 - sine * sine);
    double vertex = 0.0;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const double c = rows[j].radius ? 1.0 / *rows[j].radius : 0.0;
        double t;
        double ny, nz;  // surface normal at the hit
        if (c == 0.0) {
            t = (vertex - z) / n;
            ny = 0.0;
            nz = 1.0;
        } else {
            const double r = 1.0 / c, centre = vertex + r;
            const double dz = z - centre;
            const double b = m * y + n * dz, q = y * y + dz * dz - r * r;
            const double disc = b * b - q;
            if (disc < 0.0) return std::numeric_limits<double>::quiet_NaN();
            const double t1 = -b - std::sqrt(disc), t2 = -b + std::sqrt(disc);
            // The root on the cap next to the vertex.
            t = std::abs(z + t1 * n - vertex) < std::abs(z + t2 * n - vertex) ? t1 : t2;
            ny = (y + t * m) / r;
            nz = (z + t * n - centre) / r;
        }
        y += t * m;
        z += t * n;
        const double cos_i = m * ny + n * nz;
        if (cos_i < 0.0) ny = -ny, nz = -nz;
        const double ci = std::abs(cos_i), mu = index[j] / index[j + 1];
        const double ct2 = 1.0 - mu * mu * (1.0 - ci * ci);
        if (ct2 < 0.0) return std::numeric_limits<double>::quiet_NaN();
        const double k = std::sqrt(ct2) - mu * ci;
        m = mu * m + k * ny;
        n = mu * n + k * nz;
        vertex += rows[j].thick;
    }
    return index.back() * std::abs(m);
}

// The cut-off of a method's frequency axis: the FFT scales (methods 0 and
// 3) step by cut-off / pupil_diameter_steps(64), the others end on it.
double cutoff_of(const MtfCurvesResult& curves, std::uint64_t method) {
    if (method == 0 || method == 3) return curves.freq_cycles_mm[1] * prismor::pupil_diameter_steps(64);
    return curves.freq_cycles_mm.back();
}

}  // namespace

TEST(PerfectParabola, FftHuygensAndPolychromaticMtfFollowTheAnalyticCurve) {
    const double f_w = parabola_working_f(10.0, 100.0);
    const double cutoff = 1.0 / (kWave * 1e-3 * f_w);
    for (bool entrance_row : {true, false}) {
        SCOPED_TRACE(entrance_row ? "entrance row" : "mirror first");
        const auto rows = diffraction_fixtures::parabola(entrance_row);
        // The F-number sent (8) is not the lens's: the traced cone sets the scale.
        const WavefrontResult map = wavefront_map_result(rows, 0.0, kWave, 128, 8.0);
        ASSERT_FALSE(map.failure);
        EXPECT_LT(map.opd_rms, 1e-3);  // the path counts the backward run to the mirror as negative
        EXPECT_LT(map.opd_pv, 5e-3);
        EXPECT_NEAR(map.strehl, 1.0, 1e-3);
        EXPECT_NEAR(map.cutoff, cutoff, 1e-6 * cutoff);
        // The sampled pupil's diameter in grid steps sets the scale: the cut-off
        // falls between the last two of the 64 samples.
        ASSERT_EQ(map.freq_cycles_mm.size(), 64u);
        EXPECT_NEAR(map.freq_cycles_mm[1] * prismor::pupil_diameter_steps(64), cutoff, 1e-6 * cutoff);
        EXPECT_LT(map.freq_cycles_mm[62], cutoff);
        EXPECT_GT(map.freq_cycles_mm[63], cutoff);
        EXPECT_LT(worst_deviation(map.freq_cycles_mm, map.tan_mtf, map.sag_mtf, cutoff), 0.003);

        // PSF energy: the padded PSF sums to 1 before the window is cut.
        const auto raw = prismor::compute_psf_raw(map.opd_grid, 64, 4);
        double energy = 0.0;
        for (double v : raw) energy += v;
        EXPECT_NEAR(energy, 1.0, 1e-12);
        double window = 0.0;
        for (double v : map.psf) window += v;
        EXPECT_GT(window, 0.95);
        EXPECT_LT(window, 1.0);

        for (std::uint64_t method : {0u, 1u}) {
            const auto curves = compute_mtf_curves_inner(rows, {0.0}, {0.4861, kWave}, 1, method)[method][0];
            EXPECT_NEAR(cutoff_of(curves, method), cutoff, 1e-6 * cutoff) << method;
            EXPECT_LT(worst_deviation(curves.freq_cycles_mm, curves.tan_mtf, curves.sag_mtf, cutoff), 0.003)
                << method;
        }
        const auto poly = compute_mtf_curves_inner(rows, {0.0}, {kWave}, 0, 3)[3][0];
        EXPECT_LT(worst_deviation(poly.freq_cycles_mm, poly.tan_mtf, poly.sag_mtf, cutoff), 0.003);
        // A mirror has no colour: at two wavelengths the polychromatic MTF is
        // the mean of the two diffraction limits on the primary's scale.
        const auto two = compute_mtf_curves_inner(rows, {0.0}, {0.4861, kWave}, 1, 3)[3][0];
        for (std::size_t k = 0; k < two.freq_cycles_mm.size(); ++k) {
            const double x = two.freq_cycles_mm[k] / cutoff;
            const double want = 0.5 * (analytic_mtf(x) + analytic_mtf(x * 0.4861 / kWave));
            EXPECT_NEAR(two.tan_mtf[k], want, 0.003) << k;
        }
    }
}

TEST(StartDesign, FftAndHuygensStrehlAgreeOnAxis) {
    const auto rows = diffraction_fixtures::cooke_triplet();
    const WavefrontResult map = wavefront_map_result(rows, 0.0, kWave, 128, 5.0);
    ASSERT_FALSE(map.failure);
    // The PSF's peak ratio, not the Marechal estimate exp(-(2 pi rms)^2),
    // which is far too low for an rms error of a third of a wave.
    const double marechal = std::exp(-std::pow(2.0 * M_PI * map.opd_rms, 2));
    EXPECT_GT(map.strehl - marechal, 0.05);
    const double f = 1.0 / (map.wavelength * 1e-3 * map.cutoff);
    const auto huygens = huygens_psf_of_grid(map.opd_grid, map.grid_size, f, 50.0, kWave);
    ASSERT_TRUE(std::holds_alternative<prismor::HuygensPsfResult>(huygens));
    EXPECT_NEAR(map.strehl, std::get<prismor::HuygensPsfResult>(huygens).strehl, 0.002);
}

TEST(WorkingFNumber, CollimatedAndFiniteConesAsTracedByHand) {
    // Start design: the marginal ray enters parallel to the axis at the
    // stop semi-diameter 5.
    const auto cooke = diffraction_fixtures::cooke_triplet();
    const double cooke_na = hand_traced_image_na(cooke, kWave, 5.0, 0.0, 0.0);
    const double cooke_cutoff = 2.0 * cooke_na / (kWave * 1e-3);
    EXPECT_NEAR(wavefront_map_result(cooke, 0.0, kWave, 64, 8.0).cutoff, cooke_cutoff, 1e-6 * cooke_cutoff);
    const auto fft = compute_mtf_curves_inner(cooke, {0.0}, {kWave}, 0, 0)[0][0];
    EXPECT_NEAR(cutoff_of(fft, 0), cooke_cutoff, 1e-6 * cooke_cutoff);
    const auto focus = through_focus_mtf_result(cooke, 0.0, kWave, 50.0, 0.1, 5, 16, 8.0);
    EXPECT_NEAR(focus.cutoff, cooke_cutoff, 1e-6 * cooke_cutoff);

    // UV Projection: the cone leaves the axial object point with sine 0.133.
    register_custom_glass("SiO2_248nm", 0.6961663, 0.4079426, 0.8974794, 0.004679, 0.013512, 97.934);
    const auto uv = diffraction_fixtures::uv_projection();
    const double d = diffraction_fixtures::kUvObjectDistance, na = diffraction_fixtures::kUvObjectNa;
    const double uv_na = hand_traced_image_na(uv, 0.248, 0.0, -d, na);
    ASSERT_GT(uv_na, 0.14);  // N_w about 3.3: far from the first-order f/1.1 of a collimated beam
    const double uv_cutoff = 2.0 * uv_na / 0.248e-3;  // 1/(lambda N_w), N_w = 1/(2 NA')
    analysis::FieldMode mode{true, d, na};
    for (std::uint64_t method : {0u, 1u, 2u, 3u}) {
        const auto curves = compute_mtf_curves_inner(uv, {0.0, 32.0, 48.0}, {0.248}, 0, method, mode)[method];
        ASSERT_EQ(curves.size(), 3u);
        EXPECT_NEAR(cutoff_of(curves[0], method), uv_cutoff, 0.01 * uv_cutoff) << method;
        EXPECT_EQ(curves[0].dl_mtf.back(), 0.0);
    }
    // Geometric curves of the finite object are formed; the wavefront-based
    // ones say that they are not.
    const auto geometric = compute_mtf_curves_inner(uv, {0.0}, {0.248}, 0, 2, mode)[2][0];
    EXPECT_FALSE(geometric.failure);
    EXPECT_GT(geometric.tan_mtf[1], 0.0);
    const auto fft_uv = compute_mtf_curves_inner(uv, {0.0}, {0.248}, 0, 0, mode)[0][0];
    ASSERT_TRUE(fft_uv.failure);
    EXPECT_TRUE(std::isnan(fft_uv.tan_mtf[1]));
}

TEST(NoResult, NoApertureOrNoWavefrontAnswersNullWithAReason) {
    auto rows = diffraction_fixtures::cooke_triplet();
    rows[3].sd = 0.0;  // the stop
    const WavefrontResult map = wavefront_map_result(rows, 0.0, kWave, 64, 5.0);
    EXPECT_EQ(map.failure, "no aperture: the stop semi-diameter is 0");
    EXPECT_TRUE(std::isnan(map.opd_rms) && std::isnan(map.strehl) && std::isnan(map.cutoff));
    const json::Json j = json::parse(json::dump(json::Json(map))).value();
    EXPECT_TRUE(j["strehl"].is_null() && j["opd_rms"].is_null());
    EXPECT_EQ(j["failure"], "no aperture: the stop semi-diameter is 0");
    for (std::uint64_t method : {0u, 1u, 2u, 3u}) {
        const auto curves = compute_mtf_curves_inner(rows, {0.0}, {kWave}, 0, method)[method][0];
        EXPECT_EQ(curves.failure, "no aperture: the stop semi-diameter is 0") << method;
        EXPECT_TRUE(std::isnan(curves.tan_mtf[1]));
    }
    const auto focus = through_focus_mtf_result(rows, 0.0, kWave, 50.0, 0.1, 5, 16, 5.0);
    EXPECT_EQ(focus.failure, "no aperture: the stop semi-diameter is 0");
    EXPECT_TRUE(std::isnan(focus.best_focus_t) && std::isnan(focus.best_focus_s));
    EXPECT_TRUE(std::isnan(focus.mtf_tangential[2]));

    // A field no ray of which reaches the image: no wavefront, no MTF, no
    // best focus, never the curves of a perfect lens or of zero.
    const auto lost = wavefront_map_result(diffraction_fixtures::cooke_triplet(), 70.0, kWave, 64, 5.0);
    ASSERT_TRUE(lost.failure);
    EXPECT_TRUE(std::isnan(lost.strehl));
    EXPECT_TRUE(std::isnan(lost.tan_mtf[1]));
    const auto lost_focus = through_focus_mtf_result(diffraction_fixtures::cooke_triplet(), 70.0, kWave, 50.0,
                                                     0.1, 5, 16, 5.0);
    // The reason names what the field's own wavefront names: its chief ray.
    EXPECT_EQ(lost_focus.failure,
              "no MTF: the wavefront could not be formed at any focus position (" + *lost.failure + ")");
    EXPECT_NE(lost.failure->find("chief ray"), std::string::npos) << *lost.failure;
    EXPECT_TRUE(std::isnan(lost_focus.best_focus_t));
    const json::Json jf = json::parse(json::dump(json::Json(lost_focus))).value();
    EXPECT_TRUE(jf["best_focus_t"].is_null() && jf["best_focus_s"].is_null());
    const auto lost_curves = compute_mtf_curves_inner(diffraction_fixtures::cooke_triplet(), {70.0}, {kWave}, 0, 0)[0][0];
    EXPECT_TRUE(lost_curves.failure);
}

// A spherical mirror with the stop at its centre of curvature, imaging on
// the concentric sphere of half its radius: every line through the centre
// is an axis of the system, so an oblique beam meets the same mirror, pupil
// and image surface as the axial one, and its wavefront is the axial one
// (the sphere's spherical aberration; no defocus or astigmatism from the
// image surface bending away from the vertex plane). Only the pupil's
// foreshortening by cos(field) in y differs.
TEST(ConcentricMirror, OffAxisWavefrontOnTheCurvedImageIsTheAxialOne) {
    const std::vector<JsSurface> rows = {row(std::nullopt, 200.0, "", 10.0, true),
                                         row(-200.0, -100.0, "MIRROR", 40.0),
                                         row(-100.0, 0.0, "", 40.0, false, true)};
    const auto system = build_system_from_surfaces(rows).system;
    const auto axial = prismor::compute_wavefront_map(system, 64, 10.0, 0.0, kWave);
    // W040 = y^4 / (4 |R|^3) at the pupil's edge, 0.57 waves: the image
    // sphere passes through the paraxial focus.
    EXPECT_GT(axial.opd_rms, 0.05);
    const double defocus_axial = axial.zernike_coefficients[3], spherical_axial = axial.zernike_coefficients[10];
    constexpr double kWaves = 0.002;  // the foreshortening's share at 4 degrees is below 0.001
    for (double field : {2.0, 4.0}) {
        SCOPED_TRACE(field);
        const auto oblique = prismor::compute_wavefront_map(system, 64, 10.0, field, kWave);
        ASSERT_FALSE(oblique.failure);
        // The image sphere's sag at the image height (0.12 and 0.49 mm) would
        // be 0.6 and 2.4 waves of defocus measured from the vertex plane.
        EXPECT_NEAR(oblique.opd_rms, axial.opd_rms, 0.01 * axial.opd_rms);
        EXPECT_NEAR(oblique.zernike_coefficients[3], defocus_axial, kWaves);
        EXPECT_NEAR(oblique.zernike_coefficients[10], spherical_axial, kWaves);
        EXPECT_NEAR(oblique.zernike_coefficients[5], 0.0, kWaves);  // astigmatism
    }
}
