// What the three optimizers see of a problem: a merit to minimise over a box
// of bounds, the residual vector behind it for least squares, and how a run
// reports progress and learns that it should stop.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::optim {

// A problem in n variables. merit and residuals may be called from several
// threads at once.
class Objective {
public:
    virtual ~Objective() = default;

    // The number to minimise; NaN and +inf lose every comparison.
    virtual double merit(std::span<const double> x) const = 0;

    // The residual vector whose sum of squares is the merit (or a monotone
    // function of it); the same length at every x. `out` is resized.
    virtual void residuals(std::span<const double> x, std::vector<double>& out) const = 0;

    // merit(x), with residuals(x, out) alongside: both exactly as the two
    // calls give them, for the price of one evaluation where the objective
    // can share the work.
    virtual double merit_with_residuals(std::span<const double> x, std::vector<double>& out) const {
        residuals(x, out);
        return merit(x);
    }
};

// Lower and upper bound of every variable.
struct Bounds {
    std::vector<double> lo, hi;
};

// The bound rule: min(max(v, lo), hi) where both ignore a NaN operand, so
// lo > hi gives hi and a NaN v gives min(lo, hi).
inline double clamp_to_bounds(double v, double lo, double hi) {
    double r = std::fmax(v, lo);
    return std::fmin(r, hi);
}

inline void clamp_into(std::span<double> x, const Bounds& b) {
    for (std::size_t i = 0; i < x.size() && i < b.lo.size() && i < b.hi.size(); ++i) {
        x[i] = clamp_to_bounds(x[i], b.lo[i], b.hi[i]);
    }
}

// How a run talks to its caller: progress(iteration, best merit) after an
// iteration, and a stop flag polled at the top of each one.
struct RunControl {
    std::function<void(std::uint32_t iter, double best_merit)> progress;
    const std::atomic<bool>* stop = nullptr;

    bool stop_requested() const { return stop && stop->load(std::memory_order_relaxed); }
    void report(std::uint32_t iter, double best) const {
        if (progress) progress(iter, best);
    }
};

// What every optimizer answers.
struct MinimizeResult {
    std::vector<double> x;        // the best point found
    double initial_merit = 0.0;   // merit of the start point
    double final_merit = 0.0;     // merit at x
    std::vector<double> history;  // initial merit, then one entry per recorded step
    std::string note;             // a remark for the user's message, or empty
    std::optional<std::string> failure;  // the run could not be carried out
};

}  // namespace app_lib::optim
