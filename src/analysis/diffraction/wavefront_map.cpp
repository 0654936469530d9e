#include "analysis/diffraction/wavefront_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/first_order.hpp"
#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "prismor/psf_mtf.hpp"
#include "prismor/wavefront.hpp"
#include "system_builder.hpp"

namespace app_lib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void fill_zernike_names(WavefrontResult& result) {
    for (std::size_t t = 0; t < prismor::kZernikeFitTerms; ++t)
        result.zernike_names.emplace_back(prismor::zernike_names()[t]);
}

}  // namespace

double diffraction_f_number(const prismor::System& system, double pupil_radius, double wavelength_um,
                            double fallback, std::optional<double> object_distance, double object_na) {
    const double traced = prismor::image_cone_f_number(system, wavelength_um, pupil_radius, object_distance, object_na);
    if (std::isfinite(traced) && traced > 0.0) return traced;
    return (std::isfinite(fallback) && fallback > 0.0) ? fallback : 8.0;
}

WavefrontResult wavefront_map_result(const std::vector<JsSurface>& rows, double field_angle, double wavelength,
                                     std::uint64_t grid_size, double f_number) {
    WavefrontResult result;
    result.wavelength = wavelength;
    if (rows.empty()) {
        // Nothing to trace: no map, and no wavefront to measure.
        result.opd_rms = result.opd_pv = result.strehl = kNaN;
        result.zernike_coefficients.assign(prismor::kZernikeFitTerms, 0.0);
        fill_zernike_names(result);
        result.failure = "no wavefront: the lens has no surfaces";
        return result;
    }
    const prismor::System system = build_system_from_surfaces(rows).system;
    const double pupil_radius = analysis::bounded_stop_radius(rows);
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(grid_size, 16, 64));
    if (!(pupil_radius > 0.0)) {
        // A lens with no aperture passes no light: the map keeps its shape
        // with no value anywhere.
        result.opd_grid.assign(n * n, kNaN);
        result.grid_size = n;
        result.opd_rms = result.opd_pv = result.strehl = result.cutoff = kNaN;
        result.zernike_coefficients.assign(prismor::kZernikeFitTerms, kNaN);
        fill_zernike_names(result);
        result.failure = no_aperture_failure(pupil_radius);
        return result;
    }
    prismor::WavefrontMap map = prismor::compute_wavefront_map(system, n, pupil_radius, field_angle, wavelength);
    const double f = diffraction_f_number(system, pupil_radius, wavelength, f_number);
    prismor::PsfMtfResult psf = prismor::compute_psf_mtf(map.opd, n, 4, f, wavelength);
    const bool formed = std::isfinite(map.opd_rms);

    result.opd_grid = std::move(map.opd);
    result.x_norm = std::move(map.x_norm);
    result.y_norm = std::move(map.y_norm);
    result.grid_size = map.grid_size;
    result.opd_rms = map.opd_rms;
    result.opd_pv = map.opd_pv;
    // The peak ratio of the PSF formed here; the Marechal estimate of the map
    // only where no PSF could be formed.
    result.strehl = std::isfinite(psf.strehl) ? psf.strehl : map.strehl;
    result.zernike_coefficients = std::move(map.zernike_coefficients);
    result.zernike_names = std::move(map.zernike_names);
    result.sag_mtf = std::move(psf.sag_mtf);
    result.tan_mtf = std::move(psf.tan_mtf);
    result.dl_mtf = std::move(psf.dl_mtf);
    result.freq_cycles_mm = std::move(psf.freq_cycles_mm);
    result.cutoff = psf.cutoff;
    result.psf = std::move(psf.psf);
    result.psf_size = psf.psf_size;
    if (!formed) {
        // No wavefront: no PSF and no MTF either, never a flat zero.
        std::fill(result.sag_mtf.begin(), result.sag_mtf.end(), kNaN);
        std::fill(result.tan_mtf.begin(), result.tan_mtf.end(), kNaN);
        std::fill(result.psf.begin(), result.psf.end(), kNaN);
        result.strehl = kNaN;
        result.failure = map.failure ? std::move(map.failure) : std::optional<std::string>(kNoWavefrontFailure);
        if (map.failed_surface) result.failed_surface = *map.failed_surface + 1;
    }
    return result;
}

namespace commands {

Reply wavefront_map(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const double field_angle = args.req<double>("fieldAngle");
    const double wavelength = args.req<double>("wavelength");
    const std::uint64_t grid_size = args.count("gridSize");
    // Without an f-number of the caller's the fallback is the rows' own
    // paraxial one, so that a page need not ask for it first.
    const std::optional<double> given = args.opt<double>("fNumber");
    const double f_number = given ? *given : analysis::paraxial_analysis(surfaces, wavelength).fno;
    return reply_value(wavefront_map_result(surfaces, field_angle, wavelength, grid_size, f_number));
}

}  // namespace commands
}  // namespace app_lib
