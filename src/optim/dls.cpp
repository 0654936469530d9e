#include "optim/dls.hpp"

#include <algorithm>
#include <cmath>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace app_lib::optim {

void jacobian(const Objective& f, const Bounds& bounds, const std::vector<double>& x,
              Linearization& out, bool residuals_known) {
    const std::size_t n = x.size();
    if (!residuals_known) f.residuals(x, out.r);
    const std::size_t m = out.r.size();
    out.rows = m;
    out.cols = n;
    out.jac.assign(m * n, 0.0);

    // The columns are independent of each other: they are formed on the
    // thread pool, each into its own place, so the result is the serial one.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<double> probe(x);
        std::vector<double> r_plus, r_minus;
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const double h = std::max(std::abs(x[i]) * 1e-5, 1e-6);
            const double lo = bounds.lo[i], hi = bounds.hi[i];
            const double up = clamp_to_bounds(x[i] + h, lo, hi);
            const double down = clamp_to_bounds(x[i] - h, lo, hi);
            const double span = up - down;
            if (!(span > 0.0)) continue;  // the bounds pin this variable

            probe[i] = up;
            f.residuals(probe, r_plus);
            probe[i] = down;
            f.residuals(probe, r_minus);
            probe[i] = x[i];

            double* col = out.jac.data() + i * m;
            const std::size_t len = std::min({m, r_plus.size(), r_minus.size()});
            for (std::size_t k = 0; k < len; ++k) {
                const double d = (r_plus[k] - r_minus[k]) / span;
                col[k] = std::isfinite(d) ? d : 0.0;
            }
        }
    });
}

std::optional<std::vector<double>> gauss_solve(std::vector<double> a, std::vector<double> b) {
    const std::size_t n = b.size();
    if (a.size() < n * n) return std::nullopt;
    double scale = 0.0;
    for (std::size_t i = 0; i < n * n; ++i) scale = std::max(scale, std::abs(a[i]));
    const double tiny = 1e-14 * scale;

    auto at = [&](std::size_t r, std::size_t c) -> double& { return a[r * n + c]; };
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::abs(at(r, c)) > std::abs(at(p, c))) p = r;
        }
        if (p != c) {
            for (std::size_t j = 0; j < n; ++j) std::swap(at(c, j), at(p, j));
            std::swap(b[c], b[p]);
        }
        const double pivot = at(c, c);
        if (!(std::abs(pivot) >= tiny) || pivot == 0.0) return std::nullopt;
        const double inv = 1.0 / pivot;
        for (std::size_t k = c + 1; k < n; ++k) {
            const double factor = inv * at(k, c);
            b[k] -= factor * b[c];
            for (std::size_t j = c; j < n; ++j) at(k, j) -= factor * at(c, j);
        }
    }
    std::vector<double> x(n, 0.0);
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t j = i + 1; j < n; ++j) sum -= at(i, j) * x[j];
        x[i] = sum / at(i, i);
    }
    return x;
}

namespace {

// JᵀJ and Jᵀr of a linearisation over every variable (row-major n×n, and
// n), formed once per point: every damping and every set of held variables
// solves a part of them. Non-finite residuals count as 0.
struct NormalEquations {
    std::vector<double> jtj, jtr;
    std::size_t n = 0;

    void form(const Linearization& lin) {
        const std::size_t m = lin.rows;
        n = lin.cols;
        jtj.assign(n * n, 0.0);
        jtr.assign(n, 0.0);
        for (std::size_t p = 0; p < n; ++p) {
            const double* cp = lin.jac.data() + p * m;
            double gp = 0.0;
            for (std::size_t k = 0; k < m; ++k) {
                const double rk = std::isfinite(lin.r[k]) ? lin.r[k] : 0.0;
                gp += cp[k] * rk;
            }
            jtr[p] = gp;
            for (std::size_t q = 0; q <= p; ++q) {
                const double* cq = lin.jac.data() + q * m;
                double s = 0.0;
                for (std::size_t k = 0; k < m; ++k) s += cp[k] * cq[k];
                jtj[p * n + q] = s;
                jtj[q * n + p] = s;
            }
        }
    }
};

// The damped normal equations (JᵀJ + μ·diag(max(JᵀJ_ii, 1e-10))) δ = −Jᵀr over
// the variables not held; held ones get a zero step.
std::optional<std::vector<double>> damped_step(const NormalEquations& ne, double mu, const std::vector<bool>& held) {
    const std::size_t n = ne.n;
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < n; ++i) {
        if (!held[i]) active.push_back(i);
    }
    std::vector<double> step(n, 0.0);
    const std::size_t na = active.size();
    if (na == 0) return step;

    std::vector<double> a(na * na), g(na);
    for (std::size_t p = 0; p < na; ++p) {
        g[p] = -ne.jtr[active[p]];
        for (std::size_t q = 0; q < na; ++q) a[p * na + q] = ne.jtj[active[p] * n + active[q]];
    }
    for (std::size_t p = 0; p < na; ++p) {
        const double d = std::max(a[p * na + p], 1e-10);
        a[p * na + p] += mu * d;
    }
    auto delta = gauss_solve(std::move(a), std::move(g));
    if (!delta) return std::nullopt;
    for (std::size_t p = 0; p < na; ++p) step[active[p]] = (*delta)[p];
    return step;
}

// The step for this linearisation. Variables that change no residual (a
// zero column) are held; so is a variable on a bound whose step points out
// of the box, and the others are solved again without it, so that a
// bounded optimum is reached along the bound rather than by a clipped step.
std::optional<std::vector<double>> bounded_step(const Linearization& lin, const NormalEquations& ne, double mu,
                                                const std::vector<double>& x, const Bounds& bounds) {
    const std::size_t m = lin.rows, n = lin.cols;
    std::vector<bool> held(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const double* col = lin.jac.data() + i * m;
        held[i] = std::none_of(col, col + m, [](double v) { return v != 0.0; });
    }
    for (;;) {
        auto step = damped_step(ne, mu, held);
        if (!step) return step;
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (held[i]) continue;
            const double d = (*step)[i];
            if ((d > 0.0 && x[i] >= bounds.hi[i]) || (d < 0.0 && x[i] <= bounds.lo[i])) {
                held[i] = true;
                changed = true;
            }
        }
        if (!changed) return step;
    }
}

}  // namespace

MinimizeResult minimize_dls(const Objective& f, const Bounds& bounds, std::vector<double> x,
                            const DlsSettings& settings, const RunControl& control) {
    clamp_into(x, bounds);
    double m = f.merit(x);
    MinimizeResult result;
    result.initial_merit = m;
    result.history.push_back(m);
    double best = m;
    double mu = std::isfinite(settings.damping_init)
                    ? std::clamp(settings.damping_init, kDampingMin, kDampingMax)
                    : 1e-3;

    // A rejected step leaves x where it was, and with it the linearisation:
    // only the damping changes. An accepted step's residuals, formed with
    // its merit, are those of the next linearisation.
    Linearization lin;
    NormalEquations normal;
    bool linearized = false;
    bool residuals_known = false;
    std::vector<double> trial(x.size());
    std::vector<double> trial_r;
    for (std::uint32_t j = 0; j < settings.max_iters; ++j) {
        if (control.stop_requested()) break;
        if (!linearized) {
            jacobian(f, bounds, x, lin, residuals_known);
            normal.form(lin);
            linearized = true;
        }
        const auto step = bounded_step(lin, normal, mu, x, bounds);
        if (!step) break;
        // Nothing may move (every variable dead or pressed against a bound):
        // the point is as good as this linearisation can make it.
        if (std::all_of(step->begin(), step->end(), [](double d) { return d == 0.0; })) break;
        for (std::size_t i = 0; i < x.size(); ++i) {
            trial[i] = clamp_to_bounds(x[i] + (*step)[i], bounds.lo[i], bounds.hi[i]);
        }
        const double m_trial = f.merit_with_residuals(trial, trial_r);
        if (m_trial < m) {
            result.history.push_back(m_trial);
            best = m_trial;
            const bool converged = m - m_trial < settings.tolerance * std::max(m_trial, 1.0);
            x = trial;
            if (converged) break;
            lin.r.swap(trial_r);
            residuals_known = true;
            linearized = false;
            control.report(j, m_trial);
            mu = std::max(mu * 0.5, kDampingMin);
            m = m_trial;
        } else {
            mu = std::min(2.0 * mu, kDampingMax);
            if (mu >= kDampingMax) break;
            control.report(j, m);
        }
    }
    result.x = std::move(x);
    result.final_merit = best;
    return result;
}

}  // namespace app_lib::optim
