/*
 * Traces the layout fan. For each field, a meridional fan is launched either through the entrance
 * pupil about the aimed chief ray or from a finite object point, traced through the built system,
 * and stored as per-surface heights and alive flags. All chief rays are aimed in one call before
 * the field loop. The fan half-width comes from a paraxial entrance pupil estimate that falls back
 * to bounded semi-diameters. A command wrapper decodes rows, fields, wavelength, ray count and
 * field mode.
 */
#include "analysis/prescription_trace.hpp"
#include "analysis/field_mode_args.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "bridge/commands.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {

// Paraxial power (n' - n) / R of a row; a missing, non-finite or near-zero radius counts as flat
// and gives zero.
double row_power(const JsSurface& row, double n_before, double n_after) {
    if (!row.radius || !std::isfinite(*row.radius) || !(std::fabs(*row.radius) > 1e-10)) return 0.0;
    return (n_after - n_before) / *row.radius;
}

// Largest finite semi-diameter below 1e6, never less than 1.0, so no rows or all-unbounded rows
// still give a radius of 1.
double largest_bounded_sd(const std::vector<JsSurface>& rows) {
    double largest = 1.0;
    for (const JsSurface& row : rows) {
        if (std::isfinite(row.sd) && row.sd < 1e6) largest = std::max(largest, row.sd);
    }
    return largest;
}

// Whole seconds and the remainder are converted separately, so a large nanosecond count keeps its
// precision: 1,234,567,890 ns gives 1 + 0.23456789 s, about 1234.57 ms.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const double seconds = static_cast<double>(ns / 1000000000) +
                           static_cast<double>(ns % 1000000000) / 1e9;
    return seconds * 1000.0;
}

}  // namespace

double paraxial_entrance_pupil_radius(const std::vector<JsSurface>& rows, double wavelength_um) {
    std::optional<std::size_t> stop;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].is_sto) {
            stop = i;
            break;
        }
    }
    double radius;
    if (!stop) {
        // Without a stop row the first row's semi-diameter is used; with no rows NaN, which the
        // final range check replaces.
        radius = rows.empty() ? std::nan("") : rows.front().sd;
    } else {
        const std::size_t k = *stop;
        // Paraxial ray parallel to the axis at unit height, up to the stop.
        double y = 1.0, nu = 0.0, n_before = 1.0;
        // Each row before the stop refracts the ray (nu is index times slope), then transfers it
        // over the row's thickness in the medium after it.
        for (std::size_t j = 0; j < k; ++j) {
            const double n_after = gap_index_after(rows[j], wavelength_um);
            nu -= y * row_power(rows[j], n_before, n_after);
            y += (nu / n_after) * rows[j].thick;
            n_before = n_after;
        }
        // cap is the largest positive finite semi-diameter from the first row up to the stop, and
        // bounds the ratio when the ray height at the stop is small.
        double cap = rows[k].sd;
        for (std::size_t j = 0; j <= k; ++j) {
            if (rows[j].sd > 0.0 && std::isfinite(rows[j].sd)) cap = std::fmax(cap, rows[j].sd);
        }
        // Example: stop sd 4 and y = 2 give 2, unless cap is smaller; when |y| is 0.001 or less,
        // cap is used directly instead of the ratio.
        radius = std::fabs(y) > 0.001 ? std::fmin(rows[k].sd / y, cap) : cap;
    }
    // Zero, negative, NaN, infinite or 1e6-and-above results all fall back to the largest bounded
    // semi-diameter.
    if (!(radius > 0.0 && std::isfinite(radius) && radius < 1e6)) radius = largest_bounded_sd(rows);
    return radius;
}

PrescriptionTraceResult trace_prescription(const std::vector<JsSurface>& rows,
                                           const std::vector<double>& fields,
                                           double wavelength_um, std::uint64_t n_rays,
                                           const FieldMode& mode) {
    const BuiltSystem built = build_system_from_surfaces(rows);
    if (built.system.size() == 0) return PrescriptionTraceResult{{}, {}, 0, "No surfaces"};
    const double pupil_radius = paraxial_entrance_pupil_radius(rows, wavelength_um);

    const auto start = std::chrono::steady_clock::now();
    // At least 3 rays, so every fan has two ends and a middle.
    const std::size_t count = std::clamp<std::uint64_t>(n_rays, 3, kMaxPrescriptionRays);
    PrescriptionTraceResult result;
    result.fields.reserve(fields.size());
    const std::size_t stop = stop_surface_index(rows);
    const prismor::EntrancePupil pupil = rows_entrance_pupil(built.system, rows, wavelength_um);
    std::vector<prismor::FieldLaunch> launches;
    launches.reserve(fields.size());
    for (const double field : fields) launches.push_back(field_launch(pupil, mode, field, wavelength_um));
    const std::vector<prismor::ChiefRay> chiefs = prismor::aim_chief_rays(built.system, launches, stop);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const double field = fields[f];
        // The fan crosses at the real chief ray (its middle ray for an odd
        // count); without one it is laid about the paraxial chief ray.
        const prismor::FieldLaunch& launch = launches[f];
        const prismor::ChiefRay& chief = chiefs[f];
        FanBundle fan;
        // For a finite object, the fan is built from the object point with the object NA, then
        // turned by the angle toward the chief ray's pupil height.
        if (mode.object_height) {
            fan = finite_meridional_bundle(count, field, mode.object_dist, mode.object_na,
                                           wavelength_um);
            turn_about_object_point(fan.bundle, field, mode.object_dist,
                                    launch.object_ray_angle(chief.py));
        } else {
            fan.pupil = fan_coordinates(count);
            fan.bundle.reserve(count);
            // Pupil coordinates -1..1 scale the paraxial pupil radius and are added to the chief
            // ray's pupil y.
            for (const double t : fan.pupil) launch.add_ray(fan.bundle, chief.px, chief.py + pupil_radius * t);
        }
        const prismor::TraceResult trace = prismor::trace_system(built.system, fan.bundle);
        // A failed chief ray is reported on the field, but its fan is still traced and recorded.
        const FieldFailure failed = field_failure(chief);
        FieldTrace field_trace{field, {}, failed.failure, failed.failed_surface};
        field_trace.rays.reserve(count);
        // fan.pupil has count entries in both branches, matching the rays in the bundle.
        for (std::size_t i = 0; i < count; ++i) {
            field_trace.rays.push_back(
                RayPath{ray_y_per_surface(trace, i), ray_alive_per_surface(trace, i), fan.pupil[i]});
        }
        result.fields.push_back(std::move(field_trace));
    }
    const double ms = elapsed_ms(start);

    char message[160];
    // The message names the rays actually traced per field (after the floor and the cap).
    std::snprintf(message, sizeof message, "Traced %zu rays x %zu fields through %zu surfaces in %.2fms",
                  count, fields.size(), built.system.size(), ms);
    result.surface_z = built.vertex_z;
    result.n_surfaces = built.system.size();
    result.message = message;
    return result;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply trace_prescription(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelength = args.req<double>("wavelength");
    const auto n_rays = args.count("nRays");
    const analysis::FieldMode mode = analysis::decode_field_mode(args);
    return reply_value(analysis::trace_prescription(
        surfaces, fields, wavelength, n_rays,
        mode));
}

}  // namespace app_lib::commands
