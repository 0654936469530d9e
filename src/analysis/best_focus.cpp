/*
 * Finds the thickness of the last non-image row that minimises the summed squared RMS spot radius
 * over every field and wavelength. find_best_focus_rms sets a defocus interval around that row's
 * thickness, on the sign side given by the number of mirror rows. It scans the interval at nine
 * points and refines the best bracket with Brent's method, and every probe calls one FocusMerit
 * built beforehand. FocusMerit owns a copy of the built system and one ray bundle per field and
 * wavelength. When a flat image without tilt or decenter follows the focus row, it traces to that
 * row only once. The command wrapper reads the JSON arguments and replies with the result record.
 */
#include "analysis/best_focus.hpp"
#include "analysis/field_mode_args.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "bridge/commands.hpp"
#include "prismor/surfaces.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {

// Merit of a position where some spot has no rays; any finite merit compares below it, so the scan
// and the Brent steps move away from such positions.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Squared RMS radius of one spot about its centroid, mm^2; +inf without points.
double spot_mean_square(const std::vector<double>& xs, const std::vector<double>& ys) {
    const std::size_t k = xs.size();
    // An empty spot is infinite rather than zero, so losing every ray never looks like perfect
    // focus.
    if (k == 0) return kInf;
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        sx += xs[i];
        sy += ys[i];
    }
    // The centroid comes first, then the mean squared distance from it: points (0,0) and (2,0)
    // give centroid (1,0) and mean square 1 mm^2.
    const double cx = sx / static_cast<double>(k), cy = sy / static_cast<double>(k);
    double sum_sq = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        const double dx = xs[i] - cx, dy = ys[i] - cy;
        sum_sq += dx * dx + dy * dy;
    }
    return sum_sq / static_cast<double>(k);
}

// The rays of one bundle as they leave the focus row, on its vertex plane:
// only the last transfer depends on the trial thickness.
struct FocusBeam {
    // Parallel arrays with one entry per surviving ray: position x, y on the vertex plane and
    // direction components l, m, n.
    std::vector<double> x, y, l, m, n;
};

// Sum over fields and wavelengths of the squared RMS spot radius (mm^2) with
// the focus row at a trial thickness. When the focus row is followed by a
// flat image surface, every bundle is traced once up to the focus row and a
// trial only moves the rays across the last gap; otherwise each trial traces
// the whole lens with the focus row's thickness changed.
class FocusMerit {
public:
    // Builds the system once, then one hexapolar bundle per field and wavelength pair,
    // field-major, with the entrance pupil recomputed for each wavelength.
    FocusMerit(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
               const std::vector<double>& wavelengths, std::uint64_t rings, const FieldMode& mode,
               std::optional<std::size_t> focus_row)
        : system_(build_system_from_surfaces(rows).system), focus_row_(focus_row) {
        // Returning here leaves bundles_ and beams_ empty; operator() then gives +inf for an empty
        // system and 0 when there are no bundles.
        if (system_.size() == 0 || fields.empty() || wavelengths.empty()) return;
        const double pupil_radius = stop_radius(rows);
        for (const double field : fields) {
            for (const double wl : wavelengths) {
                const prismor::EntrancePupil pupil = rows_entrance_pupil(system_, rows, wl);
                bundles_.push_back(
                    field_bundle("hexapolar", rings, pupil_radius, pupil, mode, field, wl));
            }
        }
        // Only this call fills beams_, and a non-empty beams_ is what selects the fast path in
        // operator().
        if (flat_image_after_focus_row()) trace_to_focus_row();
    }

    // Fast path: each stored ray moves along its direction to the plane at the trial thickness,
    // and each spot's mean square is added. Slow path: the focus row's thickness in system_ is
    // overwritten (the change persists between calls) and every bundle is retraced.
    double operator()(double thickness) {
        if (system_.size() == 0) return kInf;
        if (bundles_.empty()) return 0.0;
        double merit = 0.0;
        if (!beams_.empty()) {
            std::vector<double> xs, ys;
            for (const FocusBeam& beam : beams_) {
                xs.clear();
                ys.clear();
                for (std::size_t i = 0; i < beam.x.size(); ++i) {
                    // Transfer to the image plane (the tracer's guard on n).
                    const double n = std::fabs(beam.n[i]) < 1e-10 ? 1e-10 : beam.n[i];
                    // For a thickness of 10 and n = 0.5, tau = 20, so a ray with l = 0.1 moves 2
                    // mm in x.
                    const double tau = thickness / n;
                    xs.push_back(beam.x[i] + tau * beam.l[i]);
                    ys.push_back(beam.y[i] + tau * beam.m[i]);
                }
                merit += spot_mean_square(xs, ys);
                // Stops at the first empty beam, because the sum cannot become finite again.
                if (!std::isfinite(merit)) return kInf;
            }
            return merit;
        }
        // focus_row_ is empty only when every row is an image row; then no thickness changes and
        // every probe returns the same merit.
        if (focus_row_) system_.props[*focus_row_].thickness = thickness;
        for (const prismor::RayBundle& bundle : bundles_) {
            const prismor::TraceResult trace = prismor::trace_system(system_, bundle);
            // A trace with no surfaces, or a bundle with no point at the image, makes the whole
            // position infinite.
            if (trace.empty()) return kInf;
            const PointLists points = unzip_masked_xy(trace.back());
            if (points.x.empty()) return kInf;
            merit += spot_mean_square(points.x, points.y);
        }
        return merit;
    }

private:
    // True only when the focus row is second to last, so that the row after it is the image, and
    // that image is a flat standard surface with no decenter or tilt. The straight-line transfer
    // in operator() relies on exactly this case.
    bool flat_image_after_focus_row() const {
        const std::size_t count = system_.size();
        if (!focus_row_ || count < 2 || *focus_row_ != count - 2) return false;
        const auto* image = dynamic_cast<const prismor::StandardSurface*>(system_.shapes.back().get());
        const prismor::SurfaceProps& p = system_.props.back();
        return image && prismor::is_flat(prismor::curvature_of(image->radius)) &&
               p.decenter_x == 0.0 && p.decenter_y == 0.0 && p.tilt_x == 0.0 && p.tilt_y == 0.0;
    }

    // Traces every bundle through the lens with the last gap closed: the
    // image records then hold each ray on the focus row's vertex plane with
    // the direction it leaves that row in.
    void trace_to_focus_row() {
        // A copy, so system_ keeps the thickness as sent; a zero gap puts the image records on the
        // focus row's vertex plane.
        prismor::System front = system_;
        front.props[*focus_row_].thickness = 0.0;
        for (const prismor::RayBundle& bundle : bundles_) {
            const prismor::TraceResult trace = prismor::trace_system(front, bundle);
            const prismor::SurfaceHits& exit = trace.back();
            FocusBeam beam;
            for (std::size_t i = 0; i < exit.size(); ++i) {
                // Dead rays are dropped once, so each fast-path spot uses the same survivors at
                // every trial thickness.
                if (!exit.alive[i]) continue;
                beam.x.push_back(exit.x[i]);
                beam.y.push_back(exit.y[i]);
                beam.l.push_back(exit.l[i]);
                beam.m.push_back(exit.m[i]);
                beam.n.push_back(exit.n[i]);
            }
            // One beam per bundle, in bundles_ order; a beam with no rays scores +inf in
            // operator().
            beams_.push_back(std::move(beam));
        }
    }

    // Owned copy; the slow path rewrites the focus row's thickness in it on each call.
    prismor::System system_;
    std::optional<std::size_t> focus_row_;
    // Field-major, wavelength-minor.
    std::vector<prismor::RayBundle> bundles_;
    // Non-empty only on the flat-image fast path.
    std::vector<FocusBeam> beams_;
};

// Image rows never count as reflections, whatever glass they name.
bool is_mirror_row(const JsSurface& row) { return !row.is_img && is_mirror_glass(row.glass); }

}  // namespace

std::optional<std::size_t> focus_row_index(const std::vector<JsSurface>& rows) {
    // Walks backwards with a post-decrement test, so index 0 is checked and an empty list ends at
    // once; a list of only image rows gives nullopt.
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
    // 0 rings becomes 3 and 20 becomes 12.
    const std::uint64_t rings = std::clamp<std::uint64_t>(n_rings, 3, 12);
    const std::optional<std::size_t> focus_row = focus_row_index(rows);
    const double t0 = focus_row ? rows[*focus_row].thick : 0.0;
    // The search variable is defocus from t0 + offset: a centre of 12 with t0 = 10 gives offset 2,
    // so x = 0 probes a thickness of 12. A missing or non-finite centre keeps the row's own
    // thickness.
    const double offset =
        (center_thick && std::isfinite(*center_thick)) ? *center_thick - t0 : 0.0;
    // NaN fails the comparison and also becomes 2.
    const double half_range = defocus_range > 0.0 ? defocus_range : 2.0;

    // After an odd number of reflections the image distance is negative.
    const auto mirrors = std::count_if(rows.begin(), rows.end(), is_mirror_row);
    double lo, hi;
    // With an even count the thickness t0 + offset + x stays at least 0.001: t0 = 1, offset 0 and
    // half range 2 give lo = -0.999, hi = 2. With an odd count it stays at most -0.001. If the
    // bound passes the far end, lo exceeds hi; the scan then runs downwards and the Brent stage is
    // skipped.
    if (mirrors % 2 == 0) {
        lo = std::fmax(0.001 - (t0 + offset), -half_range);
        hi = half_range;
    } else {
        lo = -half_range;
        hi = std::fmin(-0.001 - (t0 + offset), half_range);
    }

    // Built once, so the bundles and the fast-path beams serve every probe.
    FocusMerit focus_merit(rows, fields, wavelengths, rings, mode, focus_row);
    auto merit = [&](double x) { return focus_merit(t0 + (x + offset)); };

    // Coarse scan; ties and NaN keep the earlier point.
    std::array<double, 9> s{}, fs{};
    // Nine points at eighths of [lo, hi]: for lo = -2 and hi = 2 they are -2, -1.5, ..., 2. The
    // strict < keeps the first of equal minima, and a NaN never compares lower.
    std::size_t best = 0;
    for (std::size_t k = 0; k < 9; ++k) {
        s[k] = lo + (static_cast<double>(k) * (hi - lo)) * 0.125;
        fs[k] = merit(s[k]);
        if (fs[k] < fs[best]) best = k;
    }

    double x = s[best], fx = fs[best];
    // The bracket is formed by the scan neighbours of the best point: best 0 gives [s0, s1], best
    // 8 gives [s7, s8] because min(8, 7) + 1 = 8, and an interior k gives [s(k-1), s(k+1)].
    double a = std::fmax(s[best == 0 ? 0 : best - 1], lo);
    double b = std::fmin(s[std::min<std::size_t>(best, 7) + 1], hi);
    if (a < b) {
        // Brent's parabolic/golden-section minimisation from the best scan
        // point (the merit is deterministic, so its scan value stands).
        double w = x, v = x, fw = fx, fv = fx;
        double e = 0.0, step = 0.0;
        for (int iter = 0; iter < 50; ++iter) {
            const double xm = (a + b) / 2.0;
            // The relative tolerance of 1e-4 of |x| has an absolute floor, so an optimum at x = 0
            // still converges.
            const double tol1 = std::fabs(x) * 1e-4 + 1e-10;
            const double tol2 = 2.0 * tol1;
            // Stops once the bracket has shrunk to about 4 tol1 around x.
            if (std::fabs(x - xm) <= tol2 - (b - a) / 2.0) break;
            bool parabolic = false;
            // A parabola through x, w and v has its vertex at x + p/q. The step is accepted only
            // if it is under half the step before last (e) and lands inside (a, b).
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
                    // Too close to a bracket end: step tol1 towards the midpoint instead.
                    if ((x + step) - a < tol2 || b - (x + step) < tol2) {
                        step = x < xm ? tol1 : -tol1;
                    }
                }
            }
            if (!parabolic) {
                // Golden-section step: e becomes the larger side from x, and the step is the
                // golden-section fraction of it.
                e = x < xm ? b - x : a - x;
                step = 0.381966011250105 * e;
            }
            // Each probe lies at least tol1 from x; copysign keeps the direction of the step.
            const double u = std::fabs(step) >= tol1 ? x + step : x + std::copysign(tol1, step);
            const double fu = merit(u);
            // u is no worse: the bracket shrinks to the side u lies on, and the history shifts
            // down by one.
            if (fu <= fx) {
                if (u >= x) a = x;
                else b = x;
                v = w, fv = fw;
                w = x, fw = fx;
                x = u, fx = fu;
            } else {
                // u is worse: it becomes the new bracket end on its side, and it replaces w or v
                // if it beats them.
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

    // fx sums one squared radius per spot, so it is divided by fields times wavelengths, each
    // counted as at least 1. For example, fx = 0.0008 over 2 fields and 2 wavelengths gives
    // sqrt(0.0002), about 0.0141 mm.
    const double spots = static_cast<double>(std::max<std::size_t>(wavelengths.size(), 1) *
                                             std::max<std::size_t>(fields.size(), 1));
    const double best_rms = std::isfinite(fx) ? std::sqrt(fx / spots) : kInf;
    // The defocus includes offset, because it is measured from the row's thickness as sent.
    return BestFocusResult{t0 + (x + offset), x + offset, best_rms};
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

// Reads surfaces, fields, wavelengths and defocusRange as required arguments, centerThick as
// optional and nRings as a count, and decodes the field mode.
Reply find_best_focus_rms(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const auto defocus_range = args.req<double>("defocusRange");
    const auto center_thick = args.opt<double>("centerThick");
    const auto n_rings = args.count("nRings");
    const analysis::FieldMode mode = analysis::decode_field_mode(args);
    return reply_value(analysis::find_best_focus_rms(
        surfaces, fields, wavelengths, defocus_range, center_thick, n_rings,
        mode));
}

}  // namespace app_lib::commands
