/*
 * Scores a lens under tolerance perturbations by tracing it and measuring its blur. Perturbations
 * are first summed per surface row. Radius and thickness go onto a copy of the rows before the
 * system is built, and index, decenter and tilt go onto the built surface props. The result is
 * traced with a polar pupil bundle at each field, and the RMS spot radius is taken about each
 * field's own centroid. tol_merit wraps that measure: it averages over wavelengths when
 * polychromatic is set, and with a focus compensator it minimises the measure over a shift of the
 * gap before the image. A process-wide atomic counter counts every single-wavelength spot
 * evaluation.
 */
#include "tolerance/tolerance_merit.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "analysis/setup.hpp"
#include "prismor/pupil.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

namespace app_lib {

namespace json {
// Built once on the first call as a function-local static, then returned by reference on every
// later call.
const RecordSpec<JsTolSpec>& RecordTraits<JsTolSpec>::spec() {
    static const RecordSpec<JsTolSpec> s{
        "JsTolSpec",
        {field<std::uint64_t>("surface_idx", &JsTolSpec::surface_idx, Presence::Required),
         field("param", &JsTolSpec::param, Presence::Required),
         field("delta", &JsTolSpec::delta, Presence::Required),
         field("name", &JsTolSpec::name, Presence::Default),
         field("enabled", &JsTolSpec::enabled, Presence::Default)}};
    return s;
}
}  // namespace json

namespace {

// Returned as the spot size when nothing can be measured, so a failed trace ranks worse than every
// finite merit.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The d line squared (0.5876 um)^2, where index tolerances are stated.
constexpr double kLambdaD2 = 0.34527376;

// Running totals of the seven parameters for one surface row; a zero means that parameter is
// untouched.
struct RowSums {
    double radius = 0, thickness = 0, index_n = 0, decenter_x = 0, decenter_y = 0, tilt_x = 0, tilt_y = 0;
};

// Adds every perturbation into its row's totals, so entries for the same row and parameter
// combine: radius +0.1 and +0.05 on row 2 give 0.15. Entries past the last row, and parameter
// names outside the seven listed, are dropped without notice.
std::vector<RowSums> sum_perturbations(std::size_t rows, const std::vector<TolPerturbation>& ps) {
    std::vector<RowSums> sums(rows);
    for (const TolPerturbation& p : ps) {
        if (p.surface_idx >= rows) continue;
        RowSums& s = sums[p.surface_idx];
        if (p.param == "radius") s.radius += p.value;
        else if (p.param == "thickness") s.thickness += p.value;
        else if (p.param == "index_n") s.index_n += p.value;
        else if (p.param == "decenter_x") s.decenter_x += p.value;
        else if (p.param == "decenter_y") s.decenter_y += p.value;
        else if (p.param == "tilt_x") s.tilt_x += p.value;
        else if (p.param == "tilt_y") s.tilt_y += p.value;
    }
    return sums;
}

// An absent or infinite (flat) radius is left unchanged, so a radius tolerance never bends a plane
// surface.
void shift_radius(std::optional<double>& r, double dr) {
    if (r && std::isfinite(*r)) *r += dr;
}

// The perturbed lens: each row keeps its own shape (sphere, conic, asphere,
// cylinder, axicon) with the perturbations applied to it.
}  // namespace

// Radius and thickness are applied to the row copies before building, because the build derives
// geometry from them. Index, decenter and tilt are applied to the built props afterwards, pairing
// props[i] with row i's totals.
prismor::System tol_perturbed_system(const std::vector<JsSurface>& rows, const std::vector<TolPerturbation>& ps) {
    const std::vector<RowSums> sums = sum_perturbations(rows.size(), ps);
    std::vector<JsSurface> shifted = rows;
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        JsSurface& row = shifted[i];
        const RowSums& s = sums[i];
        if (s.radius != 0.0) {
            shift_radius(row.radius, s.radius);
            // A Cylindrical row carries separate radii, and the same shift goes to radius,
            // radius_x and radius_y.
            if (row.type == "Cylindrical") {
                shift_radius(row.radius_x, s.radius);
                shift_radius(row.radius_y, s.radius);
            }
        }
        // The gap never drops below 0.001. For example, thick 0.5 with a thickness total of -0.7
        // gives -0.2, which is raised to 0.001.
        const double t = row.thick + s.thickness;
        row.thick = t > 0.001 ? t : 0.001;  // NaN also gives the minimum gap
    }
    prismor::System system = build_system_from_surfaces(shifted).system;
    for (std::size_t i = 0; i < system.props.size(); ++i) {
        prismor::SurfaceProps& p = system.props[i];
        const RowSums& s = sums[i];
        // Only props with a Sellmeier medium take an index change; an index_n total on a row
        // without one is ignored.
        if (p.medium && s.index_n != 0.0) {
            // Raise b1 so that n at the d line grows by index_n: n^2 changes
            // by db1 L / (L - c1) when b1 changes by db1.
            prismor::SellmeierCoeffs& c = *p.medium;
            const double L = kLambdaD2;
            // Index at the d line from the three-term Sellmeier sum, n^2 = 1 + sum of bi L / (L -
            // ci).
            const double nd = std::sqrt(1.0 + c.b1 * L / (L - c.c1) + c.b2 * L / (L - c.c2) + c.b3 * L / (L - c.c3));
            const double n_new = nd + s.index_n;
            // The stated relation solved for db1. With nd 1.5 and index_n 0.001, n^2 grows by
            // 0.003001, and b1 grows by that times (L - c1) / L; the other two terms stay as they
            // were.
            c.b1 += (n_new * n_new - nd * nd) * (L - c.c1) / L;
        }
        // Decenter and tilt are assigned, not added, so they replace whatever values the built
        // props held.
        p.decenter_x = s.decenter_x;
        p.decenter_y = s.decenter_y;
        p.tilt_x = s.tilt_x;
        p.tilt_y = s.tilt_y;
    }
    return system;
}

namespace {

// Counts every tol_rms_spot call, including those that return early for empty fields. Relaxed
// ordering suffices because only the running total is ever read.
std::atomic<std::uint64_t> spot_evaluations{0};

// Takes the stop row's semi-diameter, else the first row's, else 1.0 when there are no rows.
double pupil_radius(const std::vector<JsSurface>& rows) {
    for (const JsSurface& r : rows) {
        if (r.is_sto) return r.sd;
    }
    return rows.empty() ? 1.0 : rows[0].sd;
}

}  // namespace

double tol_rms_spot(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                    const std::vector<TolPerturbation>& perturbations, double wavelength_um) {
    spot_evaluations.fetch_add(1, std::memory_order_relaxed);
    // With no fields there is nothing to trace, and the result is +inf as for a lens that passes
    // no rays.
    if (fields.empty()) return kInf;
    const prismor::System system = tol_perturbed_system(rows, perturbations);
    const double radius = pupil_radius(rows);
    double total = 0.0;
    std::size_t count = 0;
    // The perturbed lens's own entrance pupil: a tilted or moved element in
    // front of the stop moves it.
    const prismor::EntrancePupil pupil =
        prismor::entrance_pupil(system, analysis::stop_surface_index(rows), wavelength_um);
    // The system and the entrance pupil are built once per call and reused for every field angle.
    for (double theta : fields) {
        prismor::RayBundle bundle = prismor::pupil_bundle("polar", 64, radius, wavelength_um, theta, pupil);
        prismor::TraceResult result = prismor::trace_system(system, bundle);
        // A field whose trace is empty, or whose rays all die, adds nothing to the total or the
        // count instead of failing the whole call.
        if (result.empty()) continue;
        const prismor::SurfaceHits& last = result.back();
        double sx = 0, sy = 0;
        std::size_t n = 0;
        for (std::size_t k = 0; k < last.size(); ++k) {
            if (!last.alive[k]) continue;
            sx += last.x[k];
            sy += last.y[k];
            ++n;
        }
        if (n == 0) continue;
        // Spread is measured from this field's centroid of surviving rays, so a pure image shift,
        // as from a decenter, does not count as blur.
        const double cx = sx / static_cast<double>(n), cy = sy / static_cast<double>(n);
        for (std::size_t k = 0; k < last.size(); ++k) {
            if (!last.alive[k]) continue;
            total += (last.x[k] - cx) * (last.x[k] - cx) + (last.y[k] - cy) * (last.y[k] - cy);
        }
        count += n;
    }
    // Pooled over the surviving rays of all fields. For example, two rays at distances 0.01 and
    // 0.03 from their centroids give sqrt((0.0001 + 0.0009) / 2) ≈ 0.0224.
    return count ? std::sqrt(total / static_cast<double>(count)) : kInf;
}

std::uint64_t tol_rms_spot_evaluations() { return spot_evaluations.load(std::memory_order_relaxed); }

double tol_merit(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                 const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                 const std::vector<TolPerturbation>& perturbations, TolOptions options) {
    // Falls back to 0.5876 um, the d line, when primary_idx is out of range.
    const double primary = primary_idx < wavelengths.size() ? wavelengths[primary_idx] : 0.5876;
    auto base = [&](const std::vector<TolPerturbation>& ps) {
        // Averages over all wavelengths only when polychromatic is set and at least two are given;
        // otherwise it uses one primary-wavelength spot. A single +inf wavelength makes the
        // average +inf.
        if (options.polychromatic && wavelengths.size() >= 2) {
            double sum = 0.0;
            for (double wl : wavelengths) sum += tol_rms_spot(rows, fields, ps, wl);
            return sum / static_cast<double>(wavelengths.size());
        }
        return tol_rms_spot(rows, fields, ps, primary);
    };
    if (!options.focus_compensator) return base(perturbations);

    std::size_t image = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].is_img) {
            image = i;
            break;
        }
    }
    // With no image row, or with the image at row 0 so that no gap precedes it, the unfocused
    // merit is returned.
    if (image == rows.size() || image == 0) return base(perturbations);

    // Refocus: golden-section search over the gap in front of the image.
    std::vector<TolPerturbation> ps = perturbations;
    // The extra thickness perturbation adds to any thickness tolerance already on that gap, since
    // sums combine.
    ps.push_back({"thickness", image - 1, 0.0});
    auto f = [&](double x) {
        ps.back().value = x;
        return base(ps);
    };
    constexpr double phi = 0.6180339887498949;
    // The bracket spans -3 to +3 on that gap, so a best focus outside it ends up near the nearer
    // bound.
    double a = -3.0, b = 3.0;
    double c = b - phi * (b - a), d = a + phi * (b - a);
    double fc = f(c), fd = f(d);
    // Each pass narrows the bracket by a factor of phi, leaving it about 6 × 0.618^40 ≈ 2.6e-8
    // wide. The search makes 43 calls to base in all, counting the two before the loop and the one
    // after it.
    for (int it = 0; it < 40; ++it) {
        if (fc < fd) {
            b = d, d = c, fd = fc;
            c = b - phi * (b - a);
            fc = f(c);
        } else {
            a = c, c = d, fc = fd;
            d = a + phi * (b - a);
            fd = f(d);
        }
    }
    // The merit is re-evaluated at the bracket's midpoint rather than reusing fc or fd.
    return f((a + b) / 2.0);
}

}  // namespace app_lib
