/*
 * Builds the lens once, then traces one filled bundle for each field and wavelength to the last
 * surface and reduces the surviving hit points to a spot with its statistics. The entrance pupil
 * of each wavelength is computed once, before the field loop, and reused for every field. Results
 * keep the input order: fields outer, wavelengths inner, so `per_wavelength[w]` belongs to
 * `wavelengths[w]`. The command handler at the end only decodes the arguments and hands them to
 * `spot_diagram`.
 */
#include "analysis/spot_diagram.hpp"
#include "analysis/field_mode_args.hpp"

#include <algorithm>

#include "bridge/commands.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

SpotDiagramResult spot_diagram(const std::vector<JsSurface>& rows,
                               const std::vector<double>& fields,
                               const std::vector<double>& wavelengths, std::uint64_t n_rays,
                               const FieldMode& mode,
                               const std::optional<std::string>& sampling) {
    const BuiltSystem built = build_system_from_surfaces(rows);
    const std::string pattern = sampling.value_or("hexapolar");
    // Only these three names count n_rays as rings, and the match is exact and case-sensitive.
    // "Hexapolar" falls into the ray-count branch.
    const bool by_rings =
        pattern == "hexapolar" || pattern == "gaussian_quadrature" || pattern == "gq";
    // For example, n_rays 0 with "hexapolar" becomes 1 ring, and 1000 with any other pattern
    // becomes 500 rays.
    const std::uint64_t count = by_rings ? std::clamp<std::uint64_t>(n_rays, 1, 10)
                                         : std::clamp<std::uint64_t>(n_rays, 50, 500);
    const double pupil_radius = stop_radius(rows);

    std::vector<prismor::EntrancePupil> pupils;
    pupils.reserve(wavelengths.size());
    // `pupils[w]` must line up with `wavelengths[w]` because the inner loop indexes it by w.
    for (const double wl : wavelengths) pupils.push_back(rows_entrance_pupil(built.system, rows, wl));

    SpotDiagramResult result;
    result.fields.reserve(fields.size());
    for (const double field : fields) {
        SpotFieldData field_data{field, {}};
        field_data.per_wavelength.reserve(wavelengths.size());
        for (std::size_t w = 0; w < wavelengths.size(); ++w) {
            const double wl = wavelengths[w];
            const prismor::RayBundle bundle =
                field_bundle(pattern, count, pupil_radius, pupils[w], mode, field, wl);
            const prismor::TraceResult trace = prismor::trace_system(built.system, bundle);
            PointLists points;
            // With an empty trace the point lists stay empty, so the statistics report no points.
            if (!trace.empty()) points = unzip_masked_xy(trace.back());
            const SpotStatistics stats = spot_statistics(points.x, points.y);
            // This count is taken before `points.x` is moved into the record below. After the move
            // it would be lost.
            const auto n_valid = static_cast<std::uint64_t>(points.x.size());
            field_data.per_wavelength.push_back(SpotWlData{
                std::move(points.x), std::move(points.y), stats.rms_radius,
                stats.geometric_radius, stats.centroid_x, stats.centroid_y, n_valid, wl});
        }
        result.fields.push_back(std::move(field_data));
    }
    return result;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply spot_diagram(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const auto n_rays = args.count("nRays");
    const analysis::FieldMode mode = analysis::decode_field_mode(args);
    const auto sampling = args.opt<std::string>("sampling");
    return reply_value(analysis::spot_diagram(surfaces, fields, wavelengths, n_rays,
        mode, sampling));
}

}  // namespace app_lib::commands
