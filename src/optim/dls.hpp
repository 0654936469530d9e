// Damped least squares (Levenberg-Marquardt with diagonal scaling): each
// iteration solves the damped normal equations of the residual vector's
// linearisation at the current point (a central-difference Jacobian, formed
// once per point), clamps the new point into the bounds and keeps it only
// when the merit falls; a rejected step is solved again with more damping.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "optim/objective.hpp"

namespace app_lib::optim {

struct DlsSettings {
    double tolerance = 1e-8;      // relative merit decrease that counts as converged
    double damping_init = 1e-3;   // starting damping factor
    std::uint32_t max_iters = 50;
};

inline constexpr double kDampingMin = 1e-12;
inline constexpr double kDampingMax = 1e8;

// A linearisation: the residuals r at x and the Jacobian, column-major
// (entry (k, i) at jac[i * rows + k]).
struct Linearization {
    std::vector<double> r;
    std::vector<double> jac;
    std::size_t rows = 0, cols = 0;

    double at(std::size_t k, std::size_t i) const { return jac[i * rows + k]; }
};

// Central differences: step h = max(|x_i|·1e-5, 1e-6), both probes clamped
// into the bounds, each column divided by the distance the probes really
// span (zero when the bounds allow no move). With residuals_known, out.r
// already holds the residuals at x and is kept.
void jacobian(const Objective& f, const Bounds& bounds, const std::vector<double>& x,
              Linearization& out, bool residuals_known = false);

// Gaussian elimination with partial pivoting of the n×n row-major matrix a
// against b. nullopt when a pivot falls below 1e-14 times the largest entry
// of a (a singular or all-zero matrix). n = 0 gives the empty vector.
std::optional<std::vector<double>> gauss_solve(std::vector<double> a, std::vector<double> b);

// The damped least-squares run. The start is projected into the bounds
// before its merit is taken. Variables whose Jacobian column is zero (they
// change no residual) are left out of the solve and keep their value; so is
// a variable on a bound whose step would leave the box. A step that moves
// nothing ends the run.
MinimizeResult minimize_dls(const Objective& f, const Bounds& bounds, std::vector<double> x,
                            const DlsSettings& settings, const RunControl& control);

}  // namespace app_lib::optim
