// Differential evolution, DE/rand/1/bin: a population of variable vectors
// inside the bounds, improved generation by generation. For every member a
// mutant a + F·(b − c) is built from three other members, crossed with the
// member, clamped to the bounds and kept when its merit is strictly lower.
// The merits of a generation are computed in parallel (oneTBB), in member
// order, so the thread count never changes which member gets which merit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "optim/chacha.hpp"
#include "optim/objective.hpp"

namespace app_lib::optim {

struct DeSettings {
    double mutation = 0.8;   // F; 0, below 0 or NaN take 0.8
    double crossover = 0.9;  // CR; 0, below 0 or NaN take 0.9
    std::uint32_t max_gens = 100;
    std::optional<std::uint64_t> pop_size;    // none or 0: automatic
    std::optional<std::uint64_t> seed;        // start population; none: operating-system entropy
    // Trial draws: none gives every worker thread its own generator keyed
    // from operating-system entropy; a value derives one generator per
    // member and generation from it, so a whole run repeats exactly.
    std::optional<std::uint64_t> trial_seed;
};

inline constexpr std::uint64_t kMinPopulation = 4;
inline constexpr std::uint64_t kMaxPopulation = 10000;

// NP for n variables: the requested size when it is given and not 0, else
// min(max(10·n, 20), 200); then held within 4..10,000 (four is the member
// and three distinct donors). `note` receives a remark when the clamp acted.
std::uint64_t de_population_size(std::size_t n, std::optional<std::uint64_t> requested,
                                 std::string* note = nullptr);

// The start population: member 0 is x0 (already inside the bounds); members
// 1 … np − 1 are drawn variable by variable, uniformly in [lo, hi].
std::vector<std::vector<double>> draw_start_population(const std::vector<double>& x0,
                                                       const Bounds& bounds, std::uint64_t np,
                                                       ChaCha12Rng& rng);

// The merit of every member, computed in parallel and kept in member order.
std::vector<double> evaluate_population(const Objective& f,
                                        const std::vector<std::vector<double>>& population);

// The evolution run. The start is projected into the bounds and becomes
// member 0, so the result is never worse than the start; initial_merit is
// the start's merit. Fails (result.failure) when a bound is NaN or a lower
// bound exceeds its upper bound, or when entropy is needed and unavailable.
MinimizeResult minimize_de(const Objective& f, const Bounds& bounds, std::vector<double> x0,
                           const DeSettings& settings, const RunControl& control);

}  // namespace app_lib::optim
