/*
 * Runs a Monte Carlo tolerance analysis. Each sample applies a random value to every active
 * tolerance spec at once and evaluates tol_merit. The resulting merits are reduced to a mean, a
 * spread, percentiles and a 20-bin histogram. run_monte_carlo fills a NaN-initialised merit vector
 * in parallel, with one generator per worker, then hands it to monte_carlo_statistics, which
 * counts non-finite entries as failures. The command wrapper parses the request arguments, maps
 * the distribution name and forwards progress as "tol-progress" events.
 */
#include "tolerance/monte_carlo.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "bridge/commands.hpp"
#include "optim/chacha.hpp"

namespace app_lib {

double normal_draw(double delta, double r1, double r2) {
    // Box-Muller, cosine branch; u1 never reaches 0.
    const double u1 = 1e-10 + 0.9999999999 * r1;
    const double g = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * r2);
    // Sigma is delta/3, so draws beyond 3 sigma are pinned to the edge: delta 0.3 with g = 4 gives
    // 0.4, which is clamped to 0.3.
    return std::clamp(delta * g / 3.0, -delta, delta);
}

MonteCarloResult monte_carlo_statistics(std::vector<double> merits, double nominal) {
    MonteCarloResult out;
    out.nominal_merit = nominal;
    const std::size_t total = merits.size();
    // NaN or infinite merits are dropped here and counted as failures, including samples that
    // run_monte_carlo left NaN because they were never evaluated.
    std::erase_if(merits, [](double x) { return !std::isfinite(x); });
    out.n_failed = total - merits.size();
    const std::size_t m = merits.size();
    out.n_samples = m;
    // With no finite merit, mean, std_dev and the percentiles stay empty, the histogram vectors
    // stay empty and n_bins stays 0.
    if (m == 0) return out;

    std::sort(merits.begin(), merits.end());
    double sum = 0;
    for (double x : merits) sum += x;
    // Equal samples have exactly their value as mean and no spread.
    const double mean = merits.front() == merits.back() ? merits.front() : sum / static_cast<double>(m);
    double ss = 0;
    for (double x : merits) ss += (x - mean) * (x - mean);
    out.mean = mean;
    // This is the population standard deviation, dividing by m rather than m - 1.
    out.std_dev = std::sqrt(ss / static_cast<double>(m));
    auto pct = [&](double q) {
        // Nearest-rank index floor(m * q) into the sorted merits: with m = 500, p90 reads index
        // 450; with m = 10, p95 gives index 9, the largest value, and min keeps the index in
        // range.
        const auto idx = static_cast<std::size_t>(static_cast<double>(m) * q);
        return merits[std::min(idx, m - 1)];
    };
    out.p80 = pct(0.8), out.p90 = pct(0.9), out.p95 = pct(0.95), out.p99 = pct(0.99);

    const double lo = merits.front(), hi = merits.back();
    // Twenty equal bins span [lo, hi]; the 1e-15 floor avoids a division by zero when all merits
    // are equal, which puts them all in bin 0.
    const double w = std::max(hi - lo, 1e-15) / 20.0;
    out.hist_counts.assign(20, 0);
    for (double x : merits) {
        const auto bin = static_cast<std::size_t>(std::floor((x - lo) / w));
        // The maximum lands exactly on index 20 and is folded into the last bin: with lo 1, hi 3
        // and w 0.1, x = 3 gives 20 and is counted in bin 19.
        ++out.hist_counts[std::min<std::size_t>(bin, 19)];
    }
    // hist_bins holds the left edge of each bin.
    for (int k = 0; k < 20; ++k) out.hist_bins.push_back(lo + k * w);
    out.n_bins = 20;
    return out;
}

MonteCarloResult run_monte_carlo(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                                 const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                                 const std::vector<JsTolSpec>& specs, std::optional<std::uint64_t> n_samples,
                                 TolOptions options, TolDistribution distribution,
                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    // The sample count defaults to 500 and is held to [10, 5000], so a request for 3 runs 10.
    const std::uint64_t n = n_samples ? std::clamp<std::uint64_t>(*n_samples, 10, 5000) : 500;
    // The nominal merit comes from the unperturbed system, evaluated with an empty perturbation
    // list.
    const double nominal = tol_merit(rows, fields, wavelengths, primary_idx, {}, options);
    std::vector<const JsTolSpec*> active;
    for (const JsTolSpec& s : specs) {
        if (tol_spec_active(s)) active.push_back(&s);
    }

    // One generator per worker thread, each keyed from system entropy.
    tbb::enumerable_thread_specific<std::optional<optim::ChaCha12Rng>> generators;
    // NaN marks a sample that was not evaluated; monte_carlo_statistics later counts it as failed.
    std::vector<double> merits(n, std::numeric_limits<double>::quiet_NaN());
    std::mutex progress_mutex;
    std::uint64_t done = 0;
    tbb::parallel_for(std::uint64_t{0}, n, [&](std::uint64_t i) {
        std::optional<optim::ChaCha12Rng>& rng = generators.local();
        // The generator is seeded on a worker's first sample; if from_entropy yields no generator,
        // that sample keeps its NaN merit.
        if (!rng) rng = optim::ChaCha12Rng::from_entropy();
        if (rng) {
            std::vector<TolPerturbation> ps;
            ps.reserve(active.size());
            for (const JsTolSpec* s : active) {
                double v;
                if (distribution == TolDistribution::Uniform) {
                    v = rng->uniform_closed(-s->delta, s->delta);
                } else {
                    // The normal branch consumes two generator numbers per active spec for each
                    // sample.
                    const double r1 = rng->unit_real53();
                    const double r2 = rng->unit_real53();
                    v = normal_draw(s->delta, r1, r2);
                }
                ps.push_back({s->param, s->surface_idx, v});
            }
            // Each index is written by exactly one iteration, so merits needs no lock.
            merits[i] = tol_merit(rows, fields, wavelengths, primary_idx, ps, options);
        }
        // Count finished samples in order, whichever worker finished them.
        std::lock_guard<std::mutex> lock(progress_mutex);
        ++done;
        // The callback is invoked inside the lock, so calls never overlap; with n = 120 it fires
        // at 50, 100 and 120.
        if (progress && (done % 50 == 0 || done == n)) progress(done, n);
    });
    return monte_carlo_statistics(std::move(merits), nominal);
}

namespace commands {

Reply run_monte_carlo(const json::Args& args, AppHandle& app) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const std::uint64_t primary = args.count("primaryWlIdx");
    const auto specs = args.req<std::vector<JsTolSpec>>("specs");
    const std::optional<std::uint64_t> n_samples = args.opt_count("nSamples");
    const bool polychromatic = args.flag("polychromatic");
    const bool compensator = args.flag("focusCompensator");
    const std::optional<std::string> distribution = args.opt<std::string>("distribution");

    // An absent distribution name, or any name other than "uniform", selects the normal
    // distribution.
    const TolDistribution dist = distribution == "uniform" ? TolDistribution::Uniform : TolDistribution::Normal;
    auto progress = [&app](std::uint64_t done, std::uint64_t total) {
        // This runs on TBB worker threads, one call at a time under run_monte_carlo's mutex.
        app.emit("tol-progress", json::Json{{"done", done}, {"total", total}});
    };
    return reply_value(app_lib::run_monte_carlo(surfaces, fields, wavelengths, primary, specs, n_samples,
                                                TolOptions{polychromatic, compensator}, dist, progress));
}

}  // namespace commands
}  // namespace app_lib
