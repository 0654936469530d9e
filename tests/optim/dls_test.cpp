#include "optim/dls.hpp"

#include <atomic>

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

// Counts the residual vectors a run asks for.
class CountingRosenbrock : public Rosenbrock {
public:
    double merit(std::span<const double> x) const override {
        std::vector<double> r;
        Rosenbrock::residuals(x, r);
        return r[0] * r[0] + r[1] * r[1];
    }
    void residuals(std::span<const double> x, std::vector<double>& out) const override {
        ++residual_calls;
        Rosenbrock::residuals(x, out);
    }
    double merit_with_residuals(std::span<const double> x, std::vector<double>& out) const override {
        ++trials;
        Rosenbrock::residuals(x, out);
        return merit(x);
    }
    mutable std::atomic<std::size_t> residual_calls = 0, trials = 0;  // probes run on several threads
};

// A rejected step leaves the point, so its Jacobian is not formed again;
// an accepted step's residuals serve the next Jacobian. From a start whose
// first steps overshoot (little damping), the run equals one on the plain
// objective and forms one Jacobian (2n probes) per point it stands on.
TEST(DampedLeastSquares, OneJacobianPerPoint) {
    DlsSettings s;
    s.damping_init = 1e-9;
    const CountingRosenbrock f;
    const MinimizeResult counted = minimize_dls(f, box(2, -5, 5), {-1.2, 1.0}, s, {});
    const MinimizeResult plain = minimize_dls(Rosenbrock{}, box(2, -5, 5), {-1.2, 1.0}, s, {});
    EXPECT_EQ(counted.history, plain.history);
    EXPECT_EQ(counted.x, plain.x);
    const std::size_t accepted = counted.history.size() - 1;
    ASSERT_GT(f.trials, accepted);  // some steps were rejected
    EXPECT_LE(f.residual_calls, 1 + 4 * (accepted + 1));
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
