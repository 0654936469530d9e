/*
 * Computes a lens's colour errors from its rows. The paraxial back focal distance at 40
 * wavelengths and at the F and C lines is taken relative to the d line. Lateral colour per field
 * comes from real chief rays aimed through the stop at F and C. The command passes surfaces,
 * fields and a ray count that has no effect.
 */
#include "analysis/chromatic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "paraxial.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {
// Fraunhofer d, F and C line wavelengths, in micrometres.
constexpr double kLineD = 0.58756;  // um
constexpr double kLineF = 0.48613;
constexpr double kLineC = 0.65627;
constexpr int kGridPoints = 40;

}  // namespace

ChromaticResult chromatic_aberration(const std::vector<JsSurface>& rows,
                                     const std::vector<double>& fields,
                                     [[maybe_unused]] std::uint64_t n_rays) {
    ChromaticResult out;
    const double bfl_d = trace_paraxial_marginal(rows, kLineD).bfl;
    // A non-finite d-line focus makes the reference 0, so every shift becomes an absolute back
    // focal distance; a non-finite focus at another wavelength reports a shift of 0.
    const double reference = std::isfinite(bfl_d) ? bfl_d : 0.0;
    auto shift = [&](double wl) {
        const double bfl = trace_paraxial_marginal(rows, wl).bfl;
        return std::isfinite(bfl) ? bfl - reference : 0.0;
    };
    out.focal_shift_wavelengths.reserve(kGridPoints);
    out.focal_shift_mm.reserve(kGridPoints);
    for (int i = 0; i < kGridPoints; ++i) {
        // Evenly spaced from 0.4 to 0.7 um: i = 0 gives 0.4 and i = 39 gives 0.7, in steps of
        // about 0.0077.
        const double wl = 0.4 + (static_cast<double>(i) * 0.3) / 39.0;
        out.focal_shift_wavelengths.push_back(wl);
        out.focal_shift_mm.push_back(shift(wl));
    }
    out.focus_f_mm = shift(kLineF);
    out.focus_c_mm = shift(kLineC);
    // With F at +0.05 and C at +0.03 mm, axial colour is 0.02 and secondary spectrum is 0.08.
    out.axial_color_mm = out.focus_f_mm - out.focus_c_mm;
    out.secondary_spectrum_mm = out.focus_f_mm + out.focus_c_mm;

    const BuiltSystem built = build_system_from_surfaces(rows);
    const std::size_t stop = stop_surface_index(rows);
    const prismor::EntrancePupil pupil_f = rows_entrance_pupil(built.system, rows, kLineF);
    const prismor::EntrancePupil pupil_c = rows_entrance_pupil(built.system, rows, kLineC);
    out.field_angles_deg = fields;
    // Interleaved as F, C for each field, so that chiefs[2i] and chiefs[2i+1] belong to field i.
    std::vector<prismor::FieldLaunch> launches;  // F then C for every field
    launches.reserve(2 * fields.size());
    for (const double field : fields) {
        launches.push_back(prismor::FieldLaunch::at_angle(pupil_f, field, kLineF));
        launches.push_back(prismor::FieldLaunch::at_angle(pupil_c, field, kLineC));
    }
    const std::vector<prismor::ChiefRay> chiefs = prismor::aim_chief_rays(built.system, launches, stop);
    out.lateral_color_um.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const prismor::ChiefRay& f = chiefs[2 * i];
        const prismor::ChiefRay& c = chiefs[2 * i + 1];
        // Reports F's failure when F failed and C's otherwise; lateral colour needs both rays.
        const FieldFailure failed = field_failure(f.ok() ? c : f);
        out.lateral_color_um.push_back(f.ok() && c.ok()
                                           ? (f.image_y() - c.image_y()) * 1000.0
                                           : std::numeric_limits<double>::quiet_NaN());
        out.failure.push_back(failed.failure);
        out.failed_surface.push_back(failed.failed_surface);
    }
    return out;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply chromatic_aberration(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto n_rays = args.count("nRays");
    return reply_value(analysis::chromatic_aberration(surfaces, fields, n_rays));
}

}  // namespace app_lib::commands
