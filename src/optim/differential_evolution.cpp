/*
 * Runs differential evolution over a bounded box. The bounds are checked first, then a start
 * population is drawn with the clamped start as member 0 and evaluated in parallel. Each
 * generation builds every member's trial from the previous generation only, writes the outcome
 * into a second buffer and swaps the buffers. Trial draws come from per-thread entropy generators,
 * or with trial_seed from one generator per member and generation.
 */
#include "optim/differential_evolution.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

namespace app_lib::optim {

std::uint64_t de_population_size(std::size_t n, std::optional<std::uint64_t> requested,
                                 std::string* note) {
    std::uint64_t np = requested.value_or(0);
    // Examples: n = 1 gives 20, n = 3 gives 30 and n = 25 gives 200. A request of 2 is raised to 4
    // and one of 20000 is cut to 10000, each leaving a note.
    if (np == 0) np = std::min<std::uint64_t>(std::max<std::uint64_t>(10 * n, 20), 200);
    if (np < kMinPopulation) {
        if (note) *note = "population raised to " + std::to_string(kMinPopulation);
        return kMinPopulation;
    }
    if (np > kMaxPopulation) {
        if (note) *note = "population limited to " + std::to_string(kMaxPopulation);
        return kMaxPopulation;
    }
    return np;
}

std::vector<std::vector<double>> draw_start_population(const std::vector<double>& x0,
                                                       const Bounds& bounds, std::uint64_t np,
                                                       ChaCha12Rng& rng) {
    std::vector<std::vector<double>> population;
    population.reserve(np);
    // Random draws are consumed member by member and variable by variable, so a seeded generator
    // always yields the same population.
    population.push_back(x0);
    for (std::uint64_t j = 1; j < np; ++j) {
        std::vector<double> member(x0.size());
        for (std::size_t i = 0; i < x0.size(); ++i) member[i] = rng.uniform_closed(bounds.lo[i], bounds.hi[i]);
        population.push_back(std::move(member));
    }
    return population;
}

std::vector<double> evaluate_population(const Objective& f,
                                        const std::vector<std::vector<double>>& population) {
    std::vector<double> fitness(population.size());
    // Each index writes only its own slot, so the order of merits does not depend on scheduling;
    // f.merit is called from several threads at once.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, population.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t j = range.begin(); j != range.end(); ++j) {
                              fitness[j] = f.merit(population[j]);
                          }
                      });
    return fitness;
}

namespace {

std::optional<std::string> unsampleable_bound(const Bounds& bounds, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = bounds.lo[i], hi = bounds.hi[i];
        if (std::isnan(lo) || std::isnan(hi) || lo > hi) {
            return "variable " + std::to_string(i) + " has no range to sample: min " +
                   std::to_string(lo) + " is above max " + std::to_string(hi);
        }
    }
    return std::nullopt;
}

// Smallest fitness (NaN skipped, +inf when none is a number) and the index
// of its first occurrence.
std::pair<double, std::size_t> best_member(const std::vector<double>& fitness) {
    std::size_t g = 0;
    for (std::size_t j = 1; j < fitness.size(); ++j) {
        // Strict comparison keeps the earliest of equal values, and a NaN at g gives way to the
        // first number after it.
        if (fitness[j] < fitness[g] || (std::isnan(fitness[g]) && !std::isnan(fitness[j]))) g = j;
    }
    const double best = fitness.empty() || std::isnan(fitness[g])
                            ? std::numeric_limits<double>::infinity()
                            : fitness[g];
    return {best, g};
}

ChaCha12Rng thread_generator() {
    // The fallback key mixes the clock with a hash of the thread id, so threads started in the
    // same tick still get different keys.
    if (auto rng = ChaCha12Rng::from_entropy()) return *rng;
    // No entropy: a key from the clock and the thread, distinct per thread.
    const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto id = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    return ChaCha12Rng::from_seed(t ^ (id * 0x9E3779B97F4A7C15ull));
}

// One DE/rand/1/bin trial for member j, its entries clamped into the bounds.
void make_trial(const std::vector<std::vector<double>>& pop, std::size_t j, double F, double CR,
                const Bounds& bounds, ChaCha12Rng& rng, std::vector<double>& trial) {
    const std::uint64_t np = pop.size();
    std::uint64_t a, b, c;
    // Needs at least four members to find three donors distinct from j and from each other, which
    // the population floor of 4 guarantees.
    do a = rng.index_below(np); while (a == j);
    do b = rng.index_below(np); while (b == j || b == a);
    do c = rng.index_below(np); while (c == j || c == a || c == b);
    const std::size_t n = pop[j].size();
    trial.resize(n);
    const std::uint64_t jrand = rng.index_below(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double mutant = pop[a][i] + F * (pop[b][i] - pop[c][i]);
        // Position jrand always takes the mutant, so the trial differs from the member;
        // unit_real53 is drawn only for the other positions.
        bool take = i == jrand;
        if (!take) take = rng.unit_real53() < CR;
        trial[i] = clamp_to_bounds(take ? mutant : pop[j][i], bounds.lo[i], bounds.hi[i]);
    }
}

}  // namespace

MinimizeResult minimize_de(const Objective& f, const Bounds& bounds, std::vector<double> x0,
                           const DeSettings& settings, const RunControl& control) {
    MinimizeResult result;
    const std::size_t n = x0.size();
    if (auto why = unsampleable_bound(bounds, n)) {
        result.failure = *why;
        return result;
    }
    std::optional<ChaCha12Rng> start_rng =
        settings.seed ? std::optional(ChaCha12Rng::from_seed(*settings.seed)) : ChaCha12Rng::from_entropy();
    if (!start_rng) {
        result.failure = "the operating system supplied no entropy for the start population";
        return result;
    }
    const double F = settings.mutation > 0.0 ? settings.mutation : 0.8;
    const double CR = settings.crossover > 0.0 ? settings.crossover : 0.9;
    const std::uint64_t np = de_population_size(n, settings.pop_size, &result.note);

    // Clamping happens before x0 becomes member 0, so fitness[0] below is the merit of the
    // projected start, not of the start as given.
    clamp_into(x0, bounds);
    std::vector<std::vector<double>> pop = draw_start_population(x0, bounds, np, *start_rng);
    std::vector<double> fitness = evaluate_population(f, pop);
    result.initial_merit = fitness[0];
    result.history.push_back(fitness[0]);

    tbb::enumerable_thread_specific<ChaCha12Rng> thread_rngs([] { return thread_generator(); });
    const std::optional<ChaCha12Rng::Key> trial_key =
        settings.trial_seed ? std::optional(ChaCha12Rng::key_from_seed(*settings.trial_seed)) : std::nullopt;

    std::vector<std::vector<double>> next_pop(pop);
    std::vector<double> next_fitness(fitness);
    for (std::uint32_t g = 0; g < settings.max_gens && !control.stop_requested(); ++g) {
        // Trials read only pop and fitness, which change only at the swap after this loop. A
        // generation is therefore synchronous: no member sees another member's new value.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, np), [&](const tbb::blocked_range<std::size_t>& range) {
            std::vector<double> trial;
            for (std::size_t j = range.begin(); j != range.end(); ++j) {
                if (trial_key) {
                    // The stream id puts the generation in the high half and the member in the low
                    // half. For example, g = 2 and j = 5 give 0x200000005, so each pair gets its
                    // own stream.
                    ChaCha12Rng rng(*trial_key, std::uint64_t(g) << 32 | j);
                    make_trial(pop, j, F, CR, bounds, rng, trial);
                } else {
                    make_trial(pop, j, F, CR, bounds, thread_rngs.local(), trial);
                }
                const double ft = f.merit(trial);
                // Strict < means a tie keeps the old member, a NaN trial is never taken, and a
                // member whose merit is NaN is never replaced.
                if (ft < fitness[j]) {
                    next_pop[j] = trial;
                    next_fitness[j] = ft;
                } else {
                    next_pop[j] = pop[j];
                    next_fitness[j] = fitness[j];
                }
            }
        });
        pop.swap(next_pop);
        fitness.swap(next_fitness);

        const double best = best_member(fitness).first;
        double top = 0.0;
        // top starts at 0 and fmax skips NaN, so the spread test compares best with the largest
        // numeric merit, or with 0 when every merit is negative.
        for (double v : fitness) top = std::fmax(top, v);
        result.history.push_back(best);
        control.report(g, best);
        if (top - best < 1e-10) break;
    }
    const std::size_t chosen = best_member(fitness).second;
    result.x = pop[chosen];
    result.final_merit = fitness[chosen];
    return result;
}

}  // namespace app_lib::optim
