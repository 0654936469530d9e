// Small analytic problems for the optimizer cores.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "optim/objective.hpp"

namespace app_lib::optim::testing {

// Rosenbrock's valley as least squares: r = (10·(y − x²), 1 − x); every
// further variable is dead (changes nothing).
class Rosenbrock : public Objective {
public:
    double merit(std::span<const double> x) const override {
        std::vector<double> r;
        residuals(x, r);
        return r[0] * r[0] + r[1] * r[1];
    }
    void residuals(std::span<const double> x, std::vector<double>& out) const override {
        out.assign({10.0 * (x[1] - x[0] * x[0]), 1.0 - x[0]});
    }
};

// Rastrigin: 10·n + Σ (x² − 10·cos 2πx), global minimum 0 at the origin.
class Rastrigin : public Objective {
public:
    double merit(std::span<const double> x) const override {
        double f = 10.0 * static_cast<double>(x.size());
        for (double v : x) f += v * v - 10.0 * std::cos(2.0 * std::numbers::pi * v);
        return f;
    }
    void residuals(std::span<const double>, std::vector<double>& out) const override { out.clear(); }
};

inline Bounds box(std::size_t n, double lo, double hi) {
    return Bounds{std::vector<double>(n, lo), std::vector<double>(n, hi)};
}

}  // namespace app_lib::optim::testing
