/*
 * Runs the bounded Nelder–Mead minimiser on the Rosenbrock valley from the classic start, from a
 * bound and from outside the box. It also checks the start simplex that `start_simplex` builds,
 * and the progress events and stop flag through RunControl.
 */
#include "optim/nelder_mead.hpp"

#include <gtest/gtest.h>

#include "analytic_problems.hpp"

namespace app_lib::optim {
namespace {

using testing::box;
using testing::Rosenbrock;

TEST(NelderMead, SolvesRosenbrockFromTheClassicStart) {
    const MinimizeResult r = minimize_nelder_mead(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, {}, {});
    EXPECT_LT(r.final_merit, 1e-8);
    EXPECT_LE(r.history.size(), 201u);
    EXPECT_NEAR(r.x[0], 1.0, 1e-3);
}

TEST(NelderMead, StartSimplexStepsAwayFromAClosedBound) {
    // Entry 0 sits on its upper bound, entry 1 at 0, entry 2 at −20, entry 3
    // is pinned (lo = hi) and can only stay.
    Bounds b{{-10, -1, -30, 3}, {2, 1, 0, 3}};
    // The simplex has n + 1 vertices: vertex 0 is the start, and vertex i + 1 changes only entry
    // i. Entry 0, sitting on its upper bound 2, goes to 1.9. Entry 1 at 0 goes to 2.5e-4, entry 2
    // goes from −20 to −19, and the pinned entry stays at 3.
    const auto v = start_simplex({2.0, 0.0, -20.0, 3.0}, b);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_DOUBLE_EQ(v[1][0], 1.9);
    EXPECT_DOUBLE_EQ(v[2][1], 2.5e-4);
    EXPECT_DOUBLE_EQ(v[3][2], -19.0);
    EXPECT_DOUBLE_EQ(v[4][3], 3.0);
    EXPECT_EQ(v[1][1], 0.0);  // only the stepped entry changes

    // From the upper bound the run still finds the interior optimum.
    const MinimizeResult r = minimize_nelder_mead(Rosenbrock{}, box(2, -2, 1.0), {1.0, -1.5}, {}, {});
    EXPECT_LT(r.final_merit, 1e-8);
}

TEST(NelderMead, StartOutsideTheBoundsReachesTheBoundedOptimum) {
    Bounds b{{-2.0, -1.0}, {0.5, 3.0}};
    NelderMeadSettings s;
    s.tolerance = 1e-12;
    s.max_iters = 400;
    // The start (3, 5) lies outside both upper bounds. The optimum has x on the bound 0.5, with y
    // = 0.25, so the merit is (1 − 0.5)² = 0.25.
    const MinimizeResult r = minimize_nelder_mead(Rosenbrock{}, b, {3.0, 5.0}, s, {});
    EXPECT_NEAR(r.final_merit, 0.25, 1e-6);
    EXPECT_NEAR(r.x[0], 0.5, 1e-6);
}

TEST(NelderMead, EventsAndStop) {
    std::vector<std::pair<std::uint32_t, double>> events;
    std::atomic<bool> stop{false};
    RunControl control;
    control.stop = &stop;
    control.progress = [&](std::uint32_t it, double m) { events.emplace_back(it, m); };

    NelderMeadSettings none;
    none.max_iters = 0;
    MinimizeResult r = minimize_nelder_mead(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, none, control);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(r.history.size(), 1u);
    EXPECT_LE(r.final_merit, r.initial_merit);  // best vertex of the start simplex

    NelderMeadSettings s;
    s.tolerance = 0.0;
    s.max_iters = 30;
    r = minimize_nelder_mead(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, s, control);
    ASSERT_EQ(events.size(), 30u);  // tolerance 0 never converges
    EXPECT_EQ(r.history.size(), 31u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first, i);
        // history[0] holds the start's merit, so event i reports the merit recorded after
        // iteration i, which is history[i + 1].
        EXPECT_EQ(events[i].second, r.history[i + 1]);
    }

    events.clear();
    control.progress = [&](std::uint32_t it, double m) {
        events.emplace_back(it, m);
        stop = true;
    };
    // The stop raised in the first event ends the run after that one iteration: one event and two
    // history entries.
    r = minimize_nelder_mead(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, s, control);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(r.history.size(), 2u);
}

}  // namespace
}  // namespace app_lib::optim
