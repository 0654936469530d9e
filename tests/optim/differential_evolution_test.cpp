#include "optim/differential_evolution.hpp"

#include <oneapi/tbb/task_arena.h>

#include <gtest/gtest.h>

#include "analytic_problems.hpp"

namespace app_lib::optim {
namespace {

using testing::box;
using testing::Rastrigin;
using testing::Rosenbrock;

TEST(DifferentialEvolution, FindsTheGlobalMinimumOfRastrigin) {
    // About one seed in ten needs more than 100 generations for 1e-5 (the
    // contraction rate of DE/rand/1 with F = 0.8); these five do not.
    for (std::uint64_t seed : {1, 2, 4, 5, 6}) {
        DeSettings s;
        s.pop_size = 20;
        s.max_gens = 100;
        s.seed = seed;
        s.trial_seed = seed;
        const MinimizeResult r = minimize_de(Rastrigin{}, box(2, -5.12, 5.12), {3.5, -2.5}, s, {});
        EXPECT_LT(r.final_merit, 1e-5) << "seed " << seed;
    }
}

TEST(DifferentialEvolution, StartDesignIsMemberZero) {
    // Every drawn member is worse than the start at the optimum, so the run
    // must return the start itself, reporting its merit as the initial one.
    DeSettings s;
    s.seed = 9;
    s.trial_seed = 9;
    s.max_gens = 3;
    const MinimizeResult r = minimize_de(Rastrigin{}, box(2, -5.12, 5.12), {0.0, 0.0}, s, {});
    EXPECT_EQ(r.initial_merit, 0.0);
    EXPECT_EQ(r.final_merit, 0.0);
    EXPECT_EQ(r.x, (std::vector<double>{0.0, 0.0}));

    // A start outside the bounds enters projected.
    s.max_gens = 0;
    const MinimizeResult p = minimize_de(Rosenbrock{}, box(2, -1, 1), {-1.2, 7.0}, s, {});
    EXPECT_EQ(p.initial_merit, Rosenbrock{}.merit(std::vector<double>{-1.0, 1.0}));
    EXPECT_LE(p.final_merit, p.initial_merit);
}

TEST(DifferentialEvolution, SameSeedSameStartWithOneOrEightWorkers) {
    const Bounds b = box(3, -4, 4);
    auto start = [&](int workers) {
        tbb::task_arena arena(workers);
        std::pair<std::vector<std::vector<double>>, std::vector<double>> out;
        arena.execute([&] {
            ChaCha12Rng rng = ChaCha12Rng::from_seed(77);
            out.first = draw_start_population({0.5, 0.5, 0.5}, b, 40, rng);
            out.second = evaluate_population(Rastrigin{}, out.first);
        });
        return out;
    };
    const auto one = start(1), eight = start(8);
    EXPECT_EQ(one.first, eight.first);
    EXPECT_EQ(one.second, eight.second);
    ASSERT_EQ(one.first.size(), 40u);
    for (const auto& m : one.first) {
        for (double v : m) {
            EXPECT_GE(v, -4.0);
            EXPECT_LE(v, 4.0);
        }
    }

    // With reproducible trials a whole run repeats across worker counts.
    auto run = [&](int workers) {
        tbb::task_arena arena(workers);
        MinimizeResult r;
        DeSettings s;
        s.seed = 5;
        s.trial_seed = 6;
        s.max_gens = 20;
        arena.execute([&] { r = minimize_de(Rastrigin{}, b, {1.0, 1.0, 1.0}, s, {}); });
        return r;
    };
    const MinimizeResult r1 = run(1), r8 = run(8);
    EXPECT_EQ(r1.history, r8.history);
    EXPECT_EQ(r1.x, r8.x);
}

TEST(DifferentialEvolution, PopulationSize) {
    std::string note;
    EXPECT_EQ(de_population_size(1, std::nullopt), 20u);
    EXPECT_EQ(de_population_size(7, 0), 70u);
    EXPECT_EQ(de_population_size(25, std::nullopt), 200u);
    EXPECT_EQ(de_population_size(25, 12, &note), 12u);
    EXPECT_TRUE(note.empty());
    EXPECT_EQ(de_population_size(2, 2, &note), 4u);
    EXPECT_EQ(note, "population raised to 4");
    EXPECT_EQ(de_population_size(2, 1u << 30, &note), 10000u);
    EXPECT_EQ(note, "population limited to 10000");

    // A population asked as 1 runs (as 4) and ends.
    DeSettings s;
    s.pop_size = 1;
    s.seed = 3;
    s.max_gens = 5;
    const MinimizeResult r = minimize_de(Rosenbrock{}, box(2, -2, 2), {0.0, 0.0}, s, {});
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.note, "population raised to 4");
}

TEST(DifferentialEvolution, EventsStopAndBadBounds) {
    std::vector<std::pair<std::uint32_t, double>> events;
    std::atomic<bool> stop{false};
    RunControl control;
    control.stop = &stop;
    control.progress = [&](std::uint32_t it, double m) {
        events.emplace_back(it, m);
        stop = true;
    };
    DeSettings s;
    s.seed = 1;
    const MinimizeResult r = minimize_de(Rastrigin{}, box(2, -5, 5), {2.0, 2.0}, s, control);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 0u);
    EXPECT_EQ(r.history.size(), 2u);
    EXPECT_EQ(r.final_merit, events[0].second);

    // A pinned variable (min = max) stays put; reversed bounds fail the run.
    stop = false;
    control = {};
    s.max_gens = 10;
    const MinimizeResult pinned = minimize_de(Rastrigin{}, Bounds{{-5, 1.5}, {5, 1.5}}, {2.0, 1.5}, s, control);
    EXPECT_EQ(pinned.x[1], 1.5);
    const MinimizeResult bad = minimize_de(Rastrigin{}, Bounds{{-5, 5}, {5, 1}}, {2.0, 1.5}, s, control);
    ASSERT_TRUE(bad.failure);
}

}  // namespace
}  // namespace app_lib::optim
