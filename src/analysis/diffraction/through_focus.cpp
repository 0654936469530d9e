#include "analysis/diffraction/through_focus.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "prismor/psf_mtf.hpp"
#include "prismor/wavefront.hpp"
#include "system_builder.hpp"

namespace app_lib {

namespace {

// Linear interpolation in an ascending frequency table; 0 beyond its end.
double interpolate_curve(const std::vector<double>& freqs, const std::vector<double>& values, double at) {
    const std::size_t count = std::min(freqs.size(), values.size());
    if (freqs.size() < 2 || values.size() < 2) return 0.0;
    if (at <= freqs[0]) return values[0];
    if (at >= freqs[freqs.size() - 1]) return 0.0;
    std::size_t below = 0;
    for (double f : freqs)
        if (f <= at) ++below;
    const std::size_t j = std::min(below - 1, count - 2);
    const double t = (at - freqs[j]) / (freqs[j + 1] - freqs[j]);
    return (1.0 - t) * values[j] + t * values[j + 1];
}

// The defocus of the largest value; the last of equal largest values.
double best_focus(const std::vector<double>& defocus, const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] >= values[best]) best = i;
    return defocus[best];
}

}  // namespace

ThroughFocusResult through_focus_mtf_result(const std::vector<JsSurface>& rows, double field_angle,
                                            double wavelength, double target_frequency, double defocus_range,
                                            std::uint64_t n_steps, std::uint64_t grid_size, double f_number) {
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(grid_size, 8, 32));
    const std::size_t steps = static_cast<std::size_t>(std::clamp<std::uint64_t>(n_steps, 5, 61));
    const double f = (std::isfinite(f_number) && f_number > 0.0) ? f_number : 8.0;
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

    for (std::size_t i = 0; i < steps; ++i) {
        const double d = 2.0 * range * static_cast<double>(i) / static_cast<double>(steps - 1) - range;
        result.defocus_mm.push_back(d);
        if (system.shapes.empty()) {
            result.mtf_tangential.push_back(0.0);
            result.mtf_sagittal.push_back(0.0);
            continue;
        }
        if (focus_row) system.props[*focus_row].thickness = base_thickness + d;
        const prismor::WavefrontMap map = prismor::compute_wavefront_map(system, n, pupil_radius, field_angle, wavelength);
        const prismor::PsfMtfResult mtf = prismor::compute_psf_mtf(map.opd, n, 4, f, wavelength);
        result.cutoff = mtf.cutoff;
        const double at = std::min(target_frequency, 0.99 * mtf.cutoff);
        result.mtf_tangential.push_back(interpolate_curve(mtf.freq_cycles_mm, mtf.tan_mtf, at));
        result.mtf_sagittal.push_back(interpolate_curve(mtf.freq_cycles_mm, mtf.sag_mtf, at));
    }
    result.best_focus_t = best_focus(result.defocus_mm, result.mtf_tangential);
    result.best_focus_s = best_focus(result.defocus_mm, result.mtf_sagittal);
    return result;
}

namespace commands {

Reply through_focus_mtf(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const double field_angle = args.req<double>("fieldAngle");
    const double wavelength = args.req<double>("wavelength");
    const double target_frequency = args.req<double>("targetFrequency");
    const double defocus_range = args.req<double>("defocusRange");
    const std::uint64_t n_steps = args.count("nSteps");
    const std::uint64_t grid_size = args.count("gridSize");
    const double f_number = args.req<double>("fNumber");
    return reply_value(through_focus_mtf_result(surfaces, field_angle, wavelength, target_frequency, defocus_range,
                                                n_steps, grid_size, f_number));
}

}  // namespace commands
}  // namespace app_lib
