#include "optim/dls.hpp"

#include <gtest/gtest.h>

#include "analytic_problems.hpp"

namespace app_lib::optim {
namespace {

using testing::box;
using testing::Rosenbrock;

TEST(DampedLeastSquares, SolvesRosenbrockFromTheClassicStart) {
    const MinimizeResult r = minimize_dls(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, DlsSettings{}, {});
    EXPECT_LT(r.final_merit, 1e-10);
    EXPECT_LE(r.history.size(), 51u);
    EXPECT_DOUBLE_EQ(r.initial_merit, 24.2);
    EXPECT_NEAR(r.x[0], 1.0, 1e-5);
    EXPECT_NEAR(r.x[1], 1.0, 1e-5);
}

TEST(DampedLeastSquares, DeadVariableChangesNothingEvenAtSmallDamping) {
    for (double damping : {1e-3, 1e-6}) {
        DlsSettings s;
        s.damping_init = damping;
        const MinimizeResult two = minimize_dls(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, s, {});
        const MinimizeResult three = minimize_dls(Rosenbrock{}, box(3, -5, 5), {-1.2, 1.0, 0.7}, s, {});
        EXPECT_EQ(three.history, two.history) << damping;
        EXPECT_EQ(three.x[0], two.x[0]);
        EXPECT_EQ(three.x[1], two.x[1]);
        EXPECT_EQ(three.x[2], 0.7);
        EXPECT_LT(three.final_merit, 1e-10);
    }
}

TEST(DampedLeastSquares, StartOutsideTheBoundsReachesTheBoundedOptimum) {
    // With x ≤ 0.5 the valley's lowest point is (0.5, 0.25), merit 0.25.
    Bounds b{{-2.0, -1.0}, {0.5, 3.0}};
    DlsSettings s;
    s.max_iters = 200;
    const MinimizeResult r = minimize_dls(Rosenbrock{}, b, {-1.2, 5.0}, s, {});
    EXPECT_NEAR(r.final_merit, 0.25, 1e-8);
    EXPECT_NEAR(r.x[0], 0.5, 1e-9);
    EXPECT_NEAR(r.x[1], 0.25, 1e-4);
    // The merit recorded first is the start's after projection, (−1.2, 3).
    EXPECT_DOUBLE_EQ(r.initial_merit, Rosenbrock{}.merit(std::vector<double>{-1.2, 3.0}));
}

TEST(DampedLeastSquares, EventsAndStop) {
    std::vector<std::pair<std::uint32_t, double>> events;
    RunControl control;
    control.progress = [&](std::uint32_t it, double m) { events.emplace_back(it, m); };

    DlsSettings none;
    none.max_iters = 0;
    MinimizeResult r = minimize_dls(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, none, control);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(r.history.size(), 1u);
    EXPECT_EQ(r.final_merit, r.initial_merit);

    // Every iteration but the converging one reports, numbered without gaps.
    r = minimize_dls(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, DlsSettings{}, control);
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].first, i);
    EXPECT_LE(r.final_merit, events.back().second);

    // A stop raised during the first event ends the run at the next iteration.
    std::atomic<bool> stop{false};
    events.clear();
    control.stop = &stop;
    control.progress = [&](std::uint32_t it, double m) {
        events.emplace_back(it, m);
        stop = true;
    };
    r = minimize_dls(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, DlsSettings{}, control);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_LE(r.history.size(), 2u);
    EXPECT_EQ(r.final_merit, r.history.back());
}

TEST(GaussSolve, PivotsAndScale) {
    // Needs a row swap: the first pivot is 0.
    auto x = gauss_solve({0, 1, 1, 1}, {2, 3});
    ASSERT_TRUE(x);
    EXPECT_DOUBLE_EQ((*x)[0], 1.0);
    EXPECT_DOUBLE_EQ((*x)[1], 2.0);
    // A tiny but regular matrix is solved: the pivot test is relative.
    x = gauss_solve({1e-20, 0, 0, 2e-20}, {1e-20, 4e-20});
    ASSERT_TRUE(x);
    EXPECT_DOUBLE_EQ((*x)[1], 2.0);
    EXPECT_FALSE(gauss_solve({1, 2, 2, 4}, {1, 1}));
    EXPECT_FALSE(gauss_solve({0, 0, 0, 0}, {1, 1}));
    EXPECT_TRUE(gauss_solve({}, {})->empty());
}

}  // namespace
}  // namespace app_lib::optim
