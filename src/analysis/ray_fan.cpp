/*
 * Builds a tangential and a sagittal ray fan for every field and wavelength, traces them, and
 * reduces each fan to transverse errors at the image relative to a reference ray. Entrance pupils
 * are found per wavelength. Then every field and wavelength chief ray is aimed in one batch laid
 * out as f * wavelengths.size() + w, and the later loop reads it back with the same index. A
 * wavelength whose chief ray fails gets NaN errors, all-invalid rays and the failure reason. A
 * probe helper traces one ray to read its height at the stop.
 */
#include "analysis/ray_fan.hpp"
#include "analysis/field_mode_args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "bridge/commands.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {

// Transverse errors of one fan along one image coordinate, about the middle
// ray (or the mean of the live rays when the middle ray is lost).
void fan_errors(const prismor::TraceResult& trace, std::size_t n, bool along_y,
                std::vector<double>& errors, std::vector<bool>& valid) {
    // An empty trace yields n zero errors, none valid.
    if (trace.empty()) {
        errors.assign(n, 0.0);
        valid.assign(n, false);
        return;
    }
    const prismor::SurfaceHits& image = trace.back();
    const prismor::HitArray<double>& coord = along_y ? image.y : image.x;
    // ray_fan always passes an odd n, so mid is the exact middle ray, where the fans cross the
    // chief ray.
    const std::size_t mid = n / 2;
    double reference = 0.0;
    if (image.alive[mid]) {
        reference = coord[mid];
    } else {
        // Mean of the live rays; if none are live the reference stays 0, and every ray is flagged
        // invalid anyway.
        const std::vector<double> live = masked_values(coord, image.alive);
        if (!live.empty()) {
            reference = std::accumulate(live.begin(), live.end(), 0.0) /
                        static_cast<double>(live.size());
        }
    }
    errors.resize(n);
    valid.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        errors[i] = coord[i] - reference;
        valid[i] = image.alive[i] != 0;
    }
}

}  // namespace

StopProbe stop_height_for_launch(const prismor::System& system, double sin_theta,
                                 double cos_theta, double wavelength_um, std::size_t stop_index,
                                 double y0) {
    prismor::RayBundle probe;
    // One ray in the y-z plane starting at height y0, with direction cosines (0, sin_theta,
    // cos_theta).
    probe.push_back(0.0, y0, 0.0, 0.0, sin_theta, cos_theta, wavelength_um);
    const prismor::TraceResult trace = prismor::trace_system(system, probe);
    // A trace with stop_index or fewer surfaces has no record at that index, so the launch height
    // is returned as alive.
    if (trace.size() <= stop_index) return StopProbe{y0, true};
    return StopProbe{trace[stop_index].y[0], trace[stop_index].alive[0] != 0};
}

RayFanResult ray_fan(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                     const std::vector<double>& wavelengths, std::uint64_t n_rays,
                     const FieldMode& mode) {
    const BuiltSystem built = build_system_from_surfaces(rows);
    // Clamping to 21..101 and then OR-ing with 1 makes n odd, so a middle ray exists: 40 becomes
    // 41, 100 becomes 101.
    const std::size_t n = std::clamp<std::uint64_t>(n_rays, 21, 101) | 1u;
    // The half-width is the stop row's own semi-diameter, not the paraxial pupil estimate used by
    // trace_prescription.
    const double half_width = stop_radius(rows);
    const std::size_t stop_index = stop_surface_index(rows);
    const std::vector<double> pupil = fan_coordinates(n);
    std::vector<prismor::EntrancePupil> pupils;
    pupils.reserve(wavelengths.size());
    for (const double wl : wavelengths) pupils.push_back(rows_entrance_pupil(built.system, rows, wl));

    // Every field's chief ray at every wavelength, aimed together.
    std::vector<prismor::FieldLaunch> launches;
    launches.reserve(fields.size() * wavelengths.size());
    for (const double field : fields) {
        for (std::size_t w = 0; w < wavelengths.size(); ++w)
            launches.push_back(field_launch(pupils[w], mode, field, wavelengths[w]));
    }
    const std::vector<prismor::ChiefRay> chiefs =
        prismor::aim_chief_rays(built.system, launches, stop_index);

    RayFanResult result;
    result.fields.reserve(fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const double field = fields[f];
        FanFieldData field_data{field, {}};
        field_data.per_wavelength.reserve(wavelengths.size());
        for (std::size_t w = 0; w < wavelengths.size(); ++w) {
            const double wl = wavelengths[w];
            const prismor::FieldLaunch& launch = launches[f * wavelengths.size() + w];
            const prismor::ChiefRay& chief = chiefs[f * wavelengths.size() + w];
            // The failed record still carries both pupil vectors, so every entry has arrays of
            // length n.
            if (!chief.ok()) {
                const FieldFailure failed = field_failure(chief);
                constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
                field_data.per_wavelength.push_back(FanWlData{
                    pupil, std::vector<double>(n, kNan), std::vector<bool>(n, false), pupil,
                    std::vector<double>(n, kNan), std::vector<bool>(n, false), wl, failed.failure,
                    failed.failed_surface});
                continue;
            }
            // Both fans cross at the chief ray, which is their middle ray.
            prismor::RayBundle tangential, sagittal;
            // Both finite-object fans start from the same object point and are turned by the same
            // angle toward the chief ray's pupil height.
            if (mode.object_height) {
                const double angle = launch.object_ray_angle(chief.py);
                tangential = finite_meridional_bundle(n, field, mode.object_dist, mode.object_na, wl)
                                 .bundle;
                sagittal = finite_sagittal_bundle(n, field, mode.object_dist, mode.object_na, wl);
                turn_about_object_point(tangential, field, mode.object_dist, angle);
                turn_about_object_point(sagittal, field, mode.object_dist, angle);
            } else {
                tangential.reserve(n);
                sagittal.reserve(n);
                // Tangential rays step in pupil y and sagittal rays in pupil x, both about the
                // chief ray's pupil point; pupil[mid] is 0, so the middle ray is the chief ray.
                for (std::size_t i = 0; i < n; ++i) {
                    launch.add_ray(tangential, chief.px, chief.py + half_width * pupil[i]);
                    launch.add_ray(sagittal, chief.px + half_width * pupil[i], chief.py);
                }
            }
            FanWlData data;
            data.tan_pupil = pupil;
            data.sag_pupil = pupil;
            data.wavelength = wl;
            // Tangential errors are read along image y and sagittal errors along image x.
            fan_errors(prismor::trace_system(built.system, tangential), n, true, data.tan_dy,
                       data.tan_valid);
            fan_errors(prismor::trace_system(built.system, sagittal), n, false, data.sag_dx,
                       data.sag_valid);
            field_data.per_wavelength.push_back(std::move(data));
        }
        result.fields.push_back(std::move(field_data));
    }
    return result;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply ray_fan(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const auto n_rays = args.count("nRays");
    const analysis::FieldMode mode = analysis::decode_field_mode(args);
    return reply_value(analysis::ray_fan(surfaces, fields, wavelengths, n_rays,
                                         mode));
}

}  // namespace app_lib::commands
