#include "analysis/chromatic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "paraxial.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {
constexpr double kLineD = 0.58756;  // um
constexpr double kLineF = 0.48613;
constexpr double kLineC = 0.65627;
constexpr int kGridPoints = 40;

// Mean image y of the live rays of one polar bundle; 0 when none survive.
double mean_image_y(const prismor::System& system, std::uint64_t n_rays, double pupil_radius,
                    double wavelength_um, double field_deg) {
    const prismor::TraceResult trace = prismor::trace_system(
        system, prismor::create_pupil_rays_sampling("polar", n_rays, pupil_radius, wavelength_um,
                                                    field_deg));
    if (trace.empty()) return 0.0;
    const std::vector<double> ys = masked_values(trace.back().y, trace.back().alive);
    if (ys.empty()) return 0.0;
    return std::accumulate(ys.begin(), ys.end(), 0.0) / static_cast<double>(ys.size());
}
}  // namespace

ChromaticResult chromatic_aberration(const std::vector<JsSurface>& rows,
                                     const std::vector<double>& fields, std::uint64_t n_rays) {
    ChromaticResult out;
    const double bfl_d = trace_paraxial_marginal(rows, kLineD).bfl;
    const double reference = std::isfinite(bfl_d) ? bfl_d : 0.0;
    auto shift = [&](double wl) {
        const double bfl = trace_paraxial_marginal(rows, wl).bfl;
        return std::isfinite(bfl) ? bfl - reference : 0.0;
    };
    out.focal_shift_wavelengths.reserve(kGridPoints);
    out.focal_shift_mm.reserve(kGridPoints);
    for (int i = 0; i < kGridPoints; ++i) {
        const double wl = 0.4 + (static_cast<double>(i) * 0.3) / 39.0;
        out.focal_shift_wavelengths.push_back(wl);
        out.focal_shift_mm.push_back(shift(wl));
    }
    out.focus_f_mm = shift(kLineF);
    out.focus_c_mm = shift(kLineC);
    out.axial_color_mm = out.focus_f_mm - out.focus_c_mm;
    out.secondary_spectrum_mm = out.focus_f_mm + out.focus_c_mm;

    const std::uint64_t count = std::clamp<std::uint64_t>(n_rays, 30, 200);
    const double pupil_radius = stop_radius(rows);
    const BuiltSystem built = build_system_from_surfaces(rows);
    out.field_angles_deg = fields;
    out.lateral_color_um.reserve(fields.size());
    for (const double field : fields) {
        const double y_f = mean_image_y(built.system, count, pupil_radius, kLineF, field);
        const double y_c = mean_image_y(built.system, count, pupil_radius, kLineC, field);
        out.lateral_color_um.push_back((y_f - y_c) * 1000.0);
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
