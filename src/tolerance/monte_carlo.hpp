// Monte Carlo tolerancing: a simulated production run in which every sample
// draws all active tolerances at once, with the statistics of its merits.
#pragma once

#include <functional>
#include <optional>

#include "tolerance/tolerance_merit.hpp"

namespace app_lib {

struct MonteCarloResult {
    std::uint64_t n_samples = 0;  // samples whose merit could be formed
    double nominal_merit = 0;
    std::optional<double> mean;
    std::optional<double> std_dev;
    std::optional<double> p80, p90, p95, p99;
    std::vector<double> hist_bins;
    std::vector<std::uint64_t> hist_counts;
    std::uint64_t n_bins = 0;
    std::uint64_t n_failed = 0;  // samples whose merit could not be formed
};
JSON_RECORD(MonteCarloResult, n_samples, nominal_merit, mean, std_dev, p80, p90, p95, p99, hist_bins, hist_counts,
            n_bins, n_failed)

enum class TolDistribution { Normal, Uniform };

// Draws for one row of tolerance delta: uniform in [-delta, delta], or normal
// with delta = 3 sigma clipped onto +-delta. r1, r2 are uniform in [0, 1).
double normal_draw(double delta, double r1, double r2);

// progress(done, total) is called every 50 samples and after the last, in
// increasing order of done.
MonteCarloResult run_monte_carlo(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                                 const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                                 const std::vector<JsTolSpec>& specs, std::optional<std::uint64_t> n_samples,
                                 TolOptions options, TolDistribution distribution,
                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// The statistics of a set of merits, finite or not.
MonteCarloResult monte_carlo_statistics(std::vector<double> merits, double nominal);

}  // namespace app_lib
