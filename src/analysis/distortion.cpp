/*
 * Computes the distortion curve: at each evenly spaced field angle, the real chief-ray image
 * height is compared with the ideal height from the paraxial focal length. All chief rays are
 * aimed through the stop in one batch before the loop, and the loop reads them back by index, so
 * the launches must stay in the order of field_angles_deg. Failure entries are pushed in step with
 * the numeric arrays, so every vector holds one entry per angle.
 */
#include "analysis/distortion.hpp"

#include <cmath>
#include <limits>

#include "analysis/field_sweep.hpp"
#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "paraxial.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

DistortionResult distortion_curve(const std::vector<JsSurface>& rows, double max_field_deg,
                                  double wavelength_um, std::uint64_t n_points) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    DistortionResult out;
    out.field_angles_deg = field_sweep(max_field_deg, n_points);
    const BuiltSystem built = build_system_from_surfaces(rows);
    const double efl = trace_paraxial_marginal(rows, wavelength_um).efl;
    // A non-finite or near-zero focal length falls back to 50 mm, so the ideal heights stay
    // finite.
    const double f = (std::isfinite(efl) && std::fabs(efl) > 1e-6) ? efl : 50.0;
    out.efl_mm = f;

    const std::size_t stop = stop_surface_index(rows);
    const prismor::EntrancePupil pupil = rows_entrance_pupil(built.system, rows, wavelength_um);
    std::vector<prismor::FieldLaunch> launches;
    launches.reserve(out.field_angles_deg.size());
    for (const double field : out.field_angles_deg)
        launches.push_back(prismor::FieldLaunch::at_angle(pupil, field, wavelength_um));
    const std::vector<prismor::ChiefRay> chiefs = prismor::aim_chief_rays(built.system, launches, stop);

    const std::size_t n = out.field_angles_deg.size();
    out.actual_heights_mm.reserve(n);
    out.ideal_heights_mm.reserve(n);
    out.distortion_pct.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double field = out.field_angles_deg[i];
        // The axial field has an ideal height of zero, which the percentage would divide by, so it
        // is set to 0 with no failure and its chief ray is not read.
        if (field == 0.0) {
            out.actual_heights_mm.push_back(0.0);
            out.ideal_heights_mm.push_back(0.0);
            out.distortion_pct.push_back(0.0);
            out.failure.emplace_back();
            out.failed_surface.emplace_back();
            continue;
        }
        const double ideal = f * std::tan(field * prismor::kDegToRad);
        const prismor::ChiefRay& chief = chiefs[i];
        // A lost chief ray has no image height, so no distortion either.
        const double actual = chief.ok() ? chief.image_y() : kNan;
        out.actual_heights_mm.push_back(actual);
        out.ideal_heights_mm.push_back(ideal);
        // The sign follows actual minus ideal: f 50 mm at 10 degrees gives an ideal height of
        // 8.816 mm, and an actual 8.700 mm gives about -1.32 %.
        out.distortion_pct.push_back(chief.ok() ? (actual - ideal) / std::fabs(ideal) * 100.0 : kNan);
        const FieldFailure failed = field_failure(chief);
        out.failure.push_back(failed.failure);
        out.failed_surface.push_back(failed.failed_surface);
    }
    return out;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply distortion_curve(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto max_field = args.req<double>("maxField");
    const auto wavelength = args.req<double>("wavelength");
    const auto n_points = args.count("nPoints");
    return reply_value(analysis::distortion_curve(surfaces, max_field, wavelength, n_points));
}

}  // namespace app_lib::commands
