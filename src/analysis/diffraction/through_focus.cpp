/*
 * Sweeps the image plane through focus and records the FFT MTF at one spatial frequency for each
 * position. The lens model is built once, and only the thickness of the focus row is rewritten at
 * each step. Each step traces a wavefront map, forms its PSF and MTF, and interpolates both axis
 * curves at the target frequency. Two best_focus passes then pick the defocus with the largest
 * value per axis, and the failure text is chosen last from the system, the aperture and the
 * per-step outcomes.
 */
#include "analysis/diffraction/through_focus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/diffraction/wavefront_map.hpp"
#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "prismor/psf_mtf.hpp"
#include "prismor/wavefront.hpp"
#include "system_builder.hpp"

namespace app_lib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Linear interpolation in an ascending frequency table; 0 beyond its end.
double interpolate_curve(const std::vector<double>& freqs, const std::vector<double>& values, double at) {
    const std::size_t count = std::min(freqs.size(), values.size());
    if (freqs.size() < 2 || values.size() < 2) return 0.0;
    if (at <= freqs[0]) return values[0];
    if (at >= freqs[freqs.size() - 1]) return 0.0;
    std::size_t below = 0;
    // below counts the entries at or under `at`; since `at` is past freqs[0] here, it is at least
    // 1 in an ascending table.
    for (double f : freqs)
        if (f <= at) ++below;
    // Example: freqs {0, 10, 20} and values {1, 0.8, 0.4} at 15 give below 2, j 1, t 0.5 and a
    // result of 0.6; count - 2 keeps j + 1 inside the shorter table.
    const std::size_t j = std::min(below - 1, count - 2);
    const double t = (at - freqs[j]) / (freqs[j + 1] - freqs[j]);
    return (1.0 - t) * values[j] + t * values[j + 1];
}

// The defocus of the largest finite value; the last of equal largest values.
// NaN when no value is finite and above 0 (no MTF to focus on).
double best_focus(const std::vector<double>& defocus, const std::vector<double>& values) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isfinite(values[i]) && (!best || values[i] >= values[*best])) best = i;
    // A largest value of 0, with every step cut off, also counts as having no focus.
    if (!best || !(values[*best] > 0.0)) return kNaN;
    return defocus[*best];
}

}  // namespace

ThroughFocusResult through_focus_mtf_result(const std::vector<JsSurface>& rows, double field_angle,
                                            double wavelength, double target_frequency, double defocus_range,
                                            std::uint64_t n_steps, std::uint64_t grid_size, double f_number) {
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(grid_size, 8, 32));
    const std::size_t steps = static_cast<std::size_t>(std::clamp<std::uint64_t>(n_steps, 5, 61));
    // A NaN range also fails the comparison and falls back to 0.2 mm.
    const double range = defocus_range > 0.0 ? defocus_range : 0.2;

    ThroughFocusResult result;
    result.frequency = target_frequency;

    // The focus row: the last row that is not the image, normally the gap
    // to the image plane.
    std::optional<std::size_t> focus_row;
    for (std::size_t i = rows.size(); i-- > 0;)
        if (!rows[i].is_img) {
            focus_row = i;
            break;
        }

    // The rows differ from step to step only in that one thickness, so the
    // lens model is built once and its record of that surface changed.
    prismor::System system = build_system_from_surfaces(rows).system;
    const double pupil_radius = analysis::stop_radius(rows);
    const double base_thickness = focus_row ? rows[*focus_row].thick : 0.0;
    const bool aperture = pupil_radius > 0.0;
    // The image cone does not change as the image plane moves.
    const double f = system.shapes.empty() || !aperture
                         ? 8.0
                         : diffraction_f_number(system, pupil_radius, wavelength, f_number);

    bool any_wavefront = false;
    std::optional<std::string> chief_ray_failure;  // why a map was not formed, where its chief ray says
    for (std::size_t i = 0; i < steps; ++i) {
        // Steps spread evenly over [-range, +range]: 5 steps with range 0.2 give -0.2, -0.1, 0,
        // 0.1 and 0.2 mm; steps is at least 5, so steps - 1 is never 0.
        const double d = 2.0 * range * static_cast<double>(i) / static_cast<double>(steps - 1) - range;
        result.defocus_mm.push_back(d);
        if (system.shapes.empty() || !aperture) {
            result.mtf_tangential.push_back(kNaN);
            result.mtf_sagittal.push_back(kNaN);
            continue;
        }
        // The thickness is set from the saved base each time, so offsets do not pile up across
        // steps; with no focus row, every step traces the same system.
        if (focus_row) system.props[*focus_row].thickness = base_thickness + d;
        const prismor::WavefrontMap map = prismor::compute_wavefront_map(system, n, pupil_radius, field_angle, wavelength);
        const prismor::PsfMtfResult mtf = prismor::compute_psf_mtf(map.opd, n, 4, f, wavelength);
        // Overwritten at every step, failed ones included, so it holds the last step's cut-off.
        result.cutoff = mtf.cutoff;
        if (!std::isfinite(map.opd_rms)) {
            // Only the first failing step's reason is kept for the message.
            if (!chief_ray_failure) chief_ray_failure = map.failure;
            result.mtf_tangential.push_back(kNaN);
            result.mtf_sagittal.push_back(kNaN);
            continue;
        }
        any_wavefront = true;
        // Capped just inside the cut-off: with a cut-off of 500 cycles/mm, a target of 600
        // cycles/mm is read at 495.
        const double at = std::min(target_frequency, 0.99 * mtf.cutoff);
        result.mtf_tangential.push_back(interpolate_curve(mtf.freq_cycles_mm, mtf.tan_mtf, at));
        result.mtf_sagittal.push_back(interpolate_curve(mtf.freq_cycles_mm, mtf.sag_mtf, at));
    }
    result.best_focus_t = best_focus(result.defocus_mm, result.mtf_tangential);
    result.best_focus_s = best_focus(result.defocus_mm, result.mtf_sagittal);
    // The checks run from the broadest cause down, so only the first that applies is reported.
    if (system.shapes.empty())
        result.failure = "no MTF: the prescription has no surfaces";
    else if (!aperture)
        result.failure = no_aperture_failure(pupil_radius);
    else if (!any_wavefront)
        result.failure = "no MTF: the wavefront could not be formed at any focus position" +
                         (chief_ray_failure ? " (" + *chief_ray_failure + ")" : std::string());
    else if (std::isnan(result.best_focus_t) || std::isnan(result.best_focus_s))
        result.failure = "no best focus: the MTF is 0 at every focus position";
    return result;
}

namespace commands {

Reply through_focus_mtf(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const double field_angle = args.req<double>("fieldAngle");
    const double wavelength = args.req<double>("wavelength");
    const double target_frequency = args.req<double>("targetFrequency");
    const double defocus_range = args.req<double>("defocusRange");
    // Clamping and defaults are applied by through_focus_mtf_result, not here.
    const std::uint64_t n_steps = args.count("nSteps");
    const std::uint64_t grid_size = args.count("gridSize");
    const double f_number = args.req<double>("fNumber");
    return reply_value(through_focus_mtf_result(surfaces, field_angle, wavelength, target_frequency, defocus_range,
                                                n_steps, grid_size, f_number));
}

}  // namespace commands
}  // namespace app_lib
