/*
 * Runs a bounded Nelder-Mead search. start_simplex places n + 1 vertices around the clamped start.
 * Each iteration sorts the vertices by merit, records the best in the history and through the
 * progress callback, then replaces the worst vertex by a reflected, expanded or contracted point,
 * or shrinks every vertex toward the best. Each reflected, expanded or contracted trial point is
 * clamped into the bounds before its merit is taken. The run ends on the stop flag, at the
 * iteration limit, or when the spread between worst and best merit drops below the tolerance.
 */
#include "optim/nelder_mead.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace app_lib::optim {

std::vector<std::vector<double>> start_simplex(const std::vector<double>& x0, const Bounds& bounds) {
    const std::size_t n = x0.size();
    std::vector<std::vector<double>> vertices(n + 1, x0);
    for (std::size_t k = 0; k < n; ++k) {
        const double v = x0[k];
        // For example, v = 2 gives s = 0.1, and v = 0 gives s = 2.5e-4.
        const double s = v != 0.0 ? 0.05 * std::abs(v) : 2.5e-4;
        const double lo = bounds.lo[k], hi = bounds.hi[k];
        double moved = clamp_to_bounds(v + s, lo, hi);
        // When +s is clipped, the -s side is kept only if it moves farther. With v = 2, s = 0.1,
        // lo = 0 and hi = 2.05, +s reaches 2.05 (a move of 0.05) and -s reaches 1.9 (a move of
        // 0.1), so the vertex gets 1.9.
        if (moved != v + s) {
            const double other = clamp_to_bounds(v - s, lo, hi);
            if (std::abs(other - v) > std::abs(moved - v)) moved = other;
        }
        vertices[k + 1][k] = moved;
    }
    return vertices;
}

namespace {

// Ascending merit, NaN after everything else; equal merits keep their order.
bool merit_before(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

struct Simplex {
    std::vector<std::vector<double>> v;
    std::vector<double> f;

    // Sorts an index permutation rather than the vertices, so each vertex stays paired with its
    // merit; the stable sort keeps tied vertices in their earlier order.
    void sort() {
        std::vector<std::size_t> order(f.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return merit_before(f[a], f[b]); });
        std::vector<std::vector<double>> v2;
        std::vector<double> f2;
        v2.reserve(order.size());
        f2.reserve(order.size());
        for (std::size_t i : order) {
            v2.push_back(std::move(v[i]));
            f2.push_back(f[i]);
        }
        v = std::move(v2);
        f = std::move(f2);
    }
};

}  // namespace

MinimizeResult minimize_nelder_mead(const Objective& f, const Bounds& bounds, std::vector<double> x0,
                                    const NelderMeadSettings& settings, const RunControl& control) {
    clamp_into(x0, bounds);
    const std::size_t n = x0.size();
    MinimizeResult result;
    result.initial_merit = f.merit(x0);
    result.history.push_back(result.initial_merit);

    Simplex sx;
    sx.v = start_simplex(x0, bounds);
    sx.f.resize(n + 1);
    sx.f[0] = result.initial_merit;
    // Vertex 0 is x0 itself, so its merit is reused instead of being evaluated again.
    for (std::size_t i = 1; i <= n; ++i) sx.f[i] = f.merit(sx.v[i]);

    std::vector<double> c(n), xr(n), xe(n), xc(n);
    auto clamped = [&](std::vector<double>& out, auto&& point) {
        for (std::size_t i = 0; i < n; ++i) out[i] = clamp_to_bounds(point(i), bounds.lo[i], bounds.hi[i]);
    };

    // With n = 0 the loop never runs, and the final sort returns x0 with its initial merit.
    for (std::uint32_t k = 0; n > 0 && k < settings.max_iters; ++k) {
        if (control.stop_requested()) break;
        sx.sort();
        result.history.push_back(sx.f[0]);
        control.report(k, sx.f[0]);
        // A NaN merit sorts last, which makes the spread NaN; NaN never compares below the
        // tolerance, so such a simplex keeps iterating.
        if (sx.f[n] - sx.f[0] < settings.tolerance) break;

        // Centroid of the n best vertices, that is, every vertex except the worst.
        std::fill(c.begin(), c.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t d = 0; d < n; ++d) c[d] += sx.v[i][d];
        }
        for (double& cd : c) cd /= static_cast<double>(n);
        // worst is a reference into the simplex, so assigning to it replaces vertex n in place;
        // f_worst keeps the old merit for the contraction test.
        std::vector<double>& worst = sx.v[n];
        const double f_worst = sx.f[n];

        clamped(xr, [&](std::size_t i) { return c[i] + (c[i] - worst[i]); });
        const double fr = f.merit(xr);
        // A reflection that beats the best vertex is pushed twice as far from the centroid, and
        // whichever of the two points scores lower is kept.
        if (fr < sx.f[0]) {
            clamped(xe, [&](std::size_t i) { return c[i] + 2.0 * (xr[i] - c[i]); });
            const double fe = f.merit(xe);
            if (fe < fr) {
                worst = xe;
                sx.f[n] = fe;
            } else {
                worst = xr;
                sx.f[n] = fr;
            }
        } else if (fr < sx.f[n - 1]) {
            worst = xr;
            sx.f[n] = fr;
        } else {
            // Contracts toward the reflected point when it beat the worst vertex, otherwise toward
            // the worst vertex itself; fmin ignores a NaN fr.
            const std::vector<double>& base = fr < f_worst ? xr : worst;
            clamped(xc, [&](std::size_t i) { return c[i] + 0.5 * (base[i] - c[i]); });
            const double fc = f.merit(xc);
            if (fc < std::fmin(f_worst, fr)) {
                worst = xc;
                sx.f[n] = fc;
            } else {
                // Shrink step: every vertex except the best halves its distance to vertex 0, and
                // all n of them are evaluated again.
                for (std::size_t i = 1; i <= n; ++i) {
                    for (std::size_t d = 0; d < n; ++d) {
                        sx.v[i][d] = sx.v[0][d] + 0.5 * (sx.v[i][d] - sx.v[0][d]);
                    }
                    sx.f[i] = f.merit(sx.v[i]);
                }
            }
        }
    }
    // Sorts once more so that vertex 0 is the best, including any point placed in the last
    // iteration.
    sx.sort();
    result.x = sx.v[0];
    result.final_merit = sx.f[0];
    return result;
}

}  // namespace app_lib::optim
