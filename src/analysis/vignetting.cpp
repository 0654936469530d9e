/*
 * Measures vignetting by counting how many rays of a polar pupil bundle reach the last surface at
 * each field angle, relative to the count on axis. The system, the ray count, the pupil radius and
 * the entrance pupil are all set up once and shared by every angle. `rays_through` performs one
 * trace per angle and returns the alive count. The command handler at the end decodes the
 * arguments.
 */
#include "analysis/vignetting.hpp"

#include <algorithm>
#include <limits>

#include "analysis/field_sweep.hpp"
#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {
// Traces one polar bundle over the shared entrance pupil and counts the nonzero alive entries of
// the last surface. An empty trace counts as 0.
std::uint64_t rays_through(const prismor::System& system, std::uint64_t n_rays,
                           double pupil_radius, double wavelength_um, double field_deg,
                           const prismor::EntrancePupil& pupil) {
    const prismor::TraceResult trace = prismor::trace_system(
        system, prismor::pupil_bundle("polar", n_rays, pupil_radius, wavelength_um, field_deg, pupil));
    if (trace.empty()) return 0;
    const auto& alive = trace.back().alive;
    return static_cast<std::uint64_t>(
        std::count_if(alive.begin(), alive.end(), [](std::uint8_t a) { return a != 0; }));
}
}  // namespace

VignettingResult vignetting_map(const std::vector<JsSurface>& rows, double max_field_deg,
                                double wavelength_um, std::uint64_t n_rays,
                                std::uint64_t n_field_samples) {
    VignettingResult out;
    out.field_angles_deg = field_sweep(max_field_deg, n_field_samples);
    const BuiltSystem built = build_system_from_surfaces(rows);
    // For example, n_rays 50 becomes 100 and 2000 becomes 500.
    const std::uint64_t count = std::clamp<std::uint64_t>(n_rays, 100, 500);
    const double pupil_radius = stop_radius(rows);
    const prismor::EntrancePupil pupil = rows_entrance_pupil(built.system, rows, wavelength_um);
    out.n_rays_ref = rays_through(built.system, count, pupil_radius, wavelength_um, 0.0, pupil);

    const std::vector<double>& angles = out.field_angles_deg;
    // Every entry starts as NaN, so the early return below leaves NaN in all of them.
    out.transmission.assign(angles.size(), std::numeric_limits<double>::quiet_NaN());
    if (out.n_rays_ref == 0) return out;  // nothing passes on axis: no reference
    const double reference = static_cast<double>(out.n_rays_ref);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        // An angle of exactly 0 gets 1.0 without tracing, since it is the same bundle as the
        // reference.
        if (angles[i] == 0.0) {
            out.transmission[i] = 1.0;
            continue;
        }
        const double through = static_cast<double>(
            rays_through(built.system, count, pupil_radius, wavelength_um, angles[i], pupil));
        // For example, 300 rays through against a reference of 400 gives 0.75. The min keeps an
        // off-axis count above the reference from reporting more than 1.
        out.transmission[i] = std::min(through / reference, 1.0);
    }
    return out;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply vignetting_map(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto max_field = args.req<double>("maxField");
    const auto wavelength = args.req<double>("wavelength");
    const auto n_rays = args.count("nRays");
    const auto n_field_samples = args.count("nFieldSamples");
    return reply_value(
        analysis::vignetting_map(surfaces, max_field, wavelength, n_rays, n_field_samples));
}

}  // namespace app_lib::commands
