#include "analysis/best_focus.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "bridge/commands.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Sum over fields and wavelengths of the squared RMS spot radius (mm^2) with
// the focus row at a trial thickness. The lens model is built once; a trial
// only changes the focus row's thickness.
class FocusMerit {
public:
    FocusMerit(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
               const std::vector<double>& wavelengths, std::uint64_t rings, const FieldMode& mode,
               std::optional<std::size_t> focus_row)
        : system_(build_system_from_surfaces(rows).system), focus_row_(focus_row) {
        if (system_.size() == 0 || fields.empty() || wavelengths.empty()) return;
        const double pupil_radius = stop_radius(rows);
        for (const double field : fields) {
            for (const double wl : wavelengths) {
                bundles_.push_back(
                    mode.object_height
                        ? finite_spot_bundle(rings, field, mode.object_dist, mode.object_na, wl)
                        : prismor::create_pupil_rays_sampling("hexapolar", rings, pupil_radius,
                                                              wl, field));
            }
        }
    }

    double operator()(double thickness) {
        if (system_.size() == 0) return kInf;
        if (bundles_.empty()) return 0.0;
        if (focus_row_) system_.props[*focus_row_].thickness = thickness;
        double merit = 0.0;
        for (const prismor::RayBundle& bundle : bundles_) {
            const prismor::TraceResult trace = prismor::trace_system(system_, bundle);
            if (trace.empty()) return kInf;
            const PointLists points = unzip_masked_xy(trace.back());
            const std::size_t k = points.x.size();
            if (k == 0) return kInf;
            double sx = 0.0, sy = 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                sx += points.x[i];
                sy += points.y[i];
            }
            const double cx = sx / static_cast<double>(k), cy = sy / static_cast<double>(k);
            double sum_sq = 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                const double dx = points.x[i] - cx, dy = points.y[i] - cy;
                sum_sq += dx * dx + dy * dy;
            }
            merit += sum_sq / static_cast<double>(k);
        }
        return merit;
    }

private:
    prismor::System system_;
    std::optional<std::size_t> focus_row_;
    std::vector<prismor::RayBundle> bundles_;
};

bool is_mirror_row(const JsSurface& row) { return !row.is_img && is_mirror_glass(row.glass); }

}  // namespace

std::optional<std::size_t> focus_row_index(const std::vector<JsSurface>& rows) {
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (!rows[i].is_img) return i;
    }
    return std::nullopt;
}

BestFocusResult find_best_focus_rms(const std::vector<JsSurface>& rows,
                                    const std::vector<double>& fields,
                                    const std::vector<double>& wavelengths,
                                    double defocus_range, std::optional<double> center_thick,
                                    std::uint64_t n_rings, const FieldMode& mode) {
    const std::uint64_t rings = std::clamp<std::uint64_t>(n_rings, 3, 12);
    const std::optional<std::size_t> focus_row = focus_row_index(rows);
    const double t0 = focus_row ? rows[*focus_row].thick : 0.0;
    const double offset =
        (center_thick && std::isfinite(*center_thick)) ? *center_thick - t0 : 0.0;
    const double half_range = defocus_range > 0.0 ? defocus_range : 2.0;

    // After an odd number of reflections the image distance is negative.
    const auto mirrors = std::count_if(rows.begin(), rows.end(), is_mirror_row);
    double lo, hi;
    if (mirrors % 2 == 0) {
        lo = std::fmax(0.001 - (t0 + offset), -half_range);
        hi = half_range;
    } else {
        lo = -half_range;
        hi = std::fmin(-0.001 - (t0 + offset), half_range);
    }

    FocusMerit focus_merit(rows, fields, wavelengths, rings, mode, focus_row);
    auto merit = [&](double x) { return focus_merit(t0 + (x + offset)); };

    // Coarse scan; ties and NaN keep the earlier point.
    std::array<double, 9> s{}, fs{};
    std::size_t best = 0;
    for (std::size_t k = 0; k < 9; ++k) {
        s[k] = lo + (static_cast<double>(k) * (hi - lo)) * 0.125;
        fs[k] = merit(s[k]);
        if (fs[k] < fs[best]) best = k;
    }

    double x = s[best], fx = fs[best];
    double a = std::fmax(s[best == 0 ? 0 : best - 1], lo);
    double b = std::fmin(s[std::min<std::size_t>(best, 7) + 1], hi);
    if (a < b) {
        // Brent's parabolic/golden-section minimisation from the best scan
        // point (the merit is deterministic, so its scan value stands).
        double w = x, v = x, fw = fx, fv = fx;
        double e = 0.0, step = 0.0;
        for (int iter = 0; iter < 50; ++iter) {
            const double xm = (a + b) / 2.0;
            const double tol1 = std::fabs(x) * 1e-4 + 1e-10;
            const double tol2 = 2.0 * tol1;
            if (std::fabs(x - xm) <= tol2 - (b - a) / 2.0) break;
            bool parabolic = false;
            if (std::fabs(e) > tol1) {
                const double r = (x - w) * (fx - fv);
                double q = (x - v) * (fx - fw);
                double p = (x - v) * q - (x - w) * r;
                q = 2.0 * (q - r);
                if (q > 0.0) p = -p;
                q = std::fabs(q);
                if (std::fabs(p) < std::fabs(0.5 * q * e) && p > q * (a - x) && p < q * (b - x)) {
                    step = p / q;
                    parabolic = true;
                    if ((x + step) - a < tol2 || b - (x + step) < tol2) {
                        step = x < xm ? tol1 : -tol1;
                    }
                }
            }
            if (!parabolic) {
                e = x < xm ? b - x : a - x;
                step = 0.381966011250105 * e;
            }
            const double u = std::fabs(step) >= tol1 ? x + step : x + std::copysign(tol1, step);
            const double fu = merit(u);
            if (fu <= fx) {
                if (u >= x) a = x;
                else b = x;
                v = w, fv = fw;
                w = x, fw = fx;
                x = u, fx = fu;
            } else {
                if (u < x) a = u;
                else b = u;
                if (fu <= fw || w == x) {
                    v = w, fv = fw;
                    w = u, fw = fu;
                } else if (fu <= fv || v == x || v == w) {
                    v = u, fv = fu;
                }
            }
        }
    }

    const double spots = static_cast<double>(std::max<std::size_t>(wavelengths.size(), 1) *
                                             std::max<std::size_t>(fields.size(), 1));
    const double best_rms = std::isfinite(fx) ? std::sqrt(fx / spots) : kInf;
    return BestFocusResult{t0 + (x + offset), x + offset, best_rms};
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply find_best_focus_rms(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const auto defocus_range = args.req<double>("defocusRange");
    const auto center_thick = args.opt<double>("centerThick");
    const auto n_rings = args.count("nRings");
    const auto field_type = args.opt<std::string>("fieldType");
    const auto object_dist = args.opt<double>("objectDist");
    const auto object_na = args.opt<double>("objectNa");
    return reply_value(analysis::find_best_focus_rms(
        surfaces, fields, wavelengths, defocus_range, center_thick, n_rings,
        analysis::field_mode(field_type, object_dist, object_na)));
}

}  // namespace app_lib::commands
