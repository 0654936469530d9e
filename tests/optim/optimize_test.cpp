/*
 * Tests the "optimize" command end to end: each test builds JSON arguments, sends them through
 * invoke with an app handle, parses the reply and checks its merits, iteration count, message and
 * returned surfaces. Two builders make the arguments. One is a single-surface design whose radius
 * sets the effective focal length. The other is the Cooke triplet with its radii and air gaps as
 * variables. RecordingApp captures the progress events a run emits and can send stop_optimization
 * from inside the first one, so stop handling is exercised while a run is in progress. Later tests
 * call the objective and population helpers directly to check that results do not depend on the
 * thread count.
 */
#include "optim/optimize.hpp"

#include <mutex>

#include <oneapi/tbb/task_arena.h>

#include <gtest/gtest.h>

#include "lens_fixtures.hpp"
#include "optim/differential_evolution.hpp"
#include "paraxial.hpp"
#include "system_builder.hpp"

namespace app_lib {
namespace {

using optim::testing::cooke_radii_and_air_gaps;
using optim::testing::cooke_triplet;
using optim::testing::kCookeFields;
using optim::testing::lens_row;

// Records the events a run sends; optionally asks for a stop at the first.
class RecordingApp : public AppHandle {
public:
    // One captured event: its name copied into a string and its JSON payload.
    struct Event {
        std::string name;
        json::Json payload;
    };
    // Appends under the lock, so events emitted from several threads cannot corrupt the vector;
    // the stop is sent after the lock is released, through a NullAppHandle so the stop command's
    // own reply is not recorded here.
    void emit(std::string_view event, const json::Json& payload) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events.push_back({std::string(event), payload});
        }
        if (stop_at_first && events.size() == 1) {
            NullAppHandle none;
            invoke("stop_optimization", json::Json::object(), none);
        }
    }
    void exit(int) override {}

    // Reads "iter" from every recorded payload as an unsigned 64-bit value, so every event must
    // carry that key.
    std::vector<std::uint64_t> iters() const {
        std::vector<std::uint64_t> out;
        for (const Event& e : events) out.push_back(e.payload["iter"].get<std::uint64_t>());
        return out;
    }

    std::vector<Event> events;
    bool stop_at_first = false;

private:
    std::mutex mutex_;
};

// One refracting surface into N-BK7 and a flat image row: efl = R / (n − 1).
std::vector<JsSurface> single_surface_with_efl(double efl) {
    // n is the index of the gap after an N-BK7 row at 0.55; the radius efl·(n − 1) inverts efl =
    // R/(n − 1), e.g. with n = 1.5 an efl of 102 would need R = 51.
    const double n = gap_index_after(lens_row(1.0, 0, "N-BK7", 1), 0.55);
    return {lens_row(efl * (n - 1.0), 100.0, "N-BK7", 5.0, true),
            lens_row(std::nullopt, 0.0, "", 10.0, false, true)};
}

// One variable (row 0's radius within [lo, hi]) and one efl operand aimed at 100, on a single
// on-axis field and one wavelength.
json::Json efl_target_args(const std::vector<JsSurface>& rows, double lo, double hi, const char* method) {
    return json::Json{{"surfaces", rows},
                      {"fields", {0.0}},
                      {"wavelengths", {0.55}},
                      {"primaryWlIdx", 0},
                      {"variables", json::Json::array({{{"surface_idx", 0}, {"param", "radius"}, {"min", lo}, {"max", hi}}})},
                      {"operands", json::Json::array({{{"kind", "efl"}, {"target", 100.0}}})},
                      {"method", method}};
}

// Every Cooke radius and air gap becomes a variable; 0.55 is the primary wavelength (index 1), the
// merit is a single rms_spot operand, and seed 11 makes stochastic methods repeatable.
json::Json cooke_args(const char* method, std::uint32_t max_iters) {
    json::Json vars = json::Json::array();
    for (const JsOptVar& v : cooke_radii_and_air_gaps()) {
        vars.push_back({{"surface_idx", v.surface_idx}, {"param", v.param}, {"min", v.min}, {"max", v.max}});
    }
    return json::Json{{"surfaces", cooke_triplet()},
                      {"fields", kCookeFields},
                      {"wavelengths", {0.48, 0.55, 0.65}},
                      {"primaryWlIdx", 1},
                      {"variables", vars},
                      {"operands", json::Json::array({{{"kind", "rms_spot"}}})},
                      {"method", method},
                      {"maxIters", max_iters},
                      {"seed", 11}};
}

// A failed reply is reported as a test failure, but its text is still parsed.
json::Json run(const json::Json& args, AppHandle& app) {
    const Reply reply = invoke("optimize", args, app);
    EXPECT_TRUE(reply.ok) << reply.text;
    return *json::parse(reply.text);
}

// Decodes the returned surfaces and takes the paraxial marginal trace's efl at 0.55.
double result_efl(const json::Json& reply) {
    const auto rows = json::Decoder<std::vector<JsSurface>>::decode(reply["surfaces"]);
    return trace_paraxial_marginal(rows, 0.55).efl;
}

// The start sits at efl 102 against a target of 100; both local methods must land within 0.01 and
// report as many iterations as merit history entries.
TEST(OptimizeCommand, OperandTargetsSteerDlsAndNelderMead) {
    const auto rows = single_surface_with_efl(102.0);
    ASSERT_NEAR(trace_paraxial_marginal(rows, 0.55).efl, 102.0, 1e-9);
    for (const char* method : {"dls", "nelder-mead"}) {
        NullAppHandle app;
        const json::Json r = run(efl_target_args(rows, 10.0, 200.0, method), app);
        EXPECT_TRUE(r["success"].get<bool>()) << method;
        EXPECT_LT(std::abs(result_efl(r) - 100.0), 0.01) << method;
        EXPECT_EQ(r["iterations"].get<std::size_t>(), r["merit_history"].size());
    }
    // Started outside its bounds, the radius still reaches the bounded
    // optimum (the bound nearest the target).
    for (const char* method : {"dls", "nelder-mead", "de"}) {
        NullAppHandle app;
        json::Json args = efl_target_args(rows, 20.0, 50.0, method);
        // Caps DE as well, so the three bounded runs stay short.
        args["maxIters"] = 100;
        const json::Json r = run(args, app);
        EXPECT_NEAR(r["surfaces"][0]["radius"].get<double>(), 50.0, 1e-9) << method;
    }
}

TEST(OptimizeCommand, MethodDispatchAndMessages) {
    const auto rows = single_surface_with_efl(102.0);
    // The message prefix each method name must produce; "DLS", "" and "simplex" all end up in DLS.
    struct Case {
        const char* method;
        const char* prefix;
    } cases[] = {{"dls", "DLS: "},   {"DLS", "DLS: "}, {"", "DLS: "},
                 {"simplex", "DLS: "}, {"nelder-mead", "Nelder-Mead: "}, {"de", "DE: "},
                 {"hybrid", "Hybrid DE+DLS: "}};
    for (const Case& c : cases) {
        NullAppHandle app;
        json::Json args = efl_target_args(rows, 10.0, 200.0, c.method);
        args["maxIters"] = 4;
        const json::Json r = run(args, app);
        const std::string message = r["message"].get<std::string>();
        // rfind from position 0 equals 0 only when the message starts with the prefix.
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << c.method << ": " << message;
        EXPECT_NE(message.find(" \u2192 "), std::string::npos);
        EXPECT_TRUE(message.ends_with(" mm RMS")) << message;
    }
}

TEST(OptimizeCommand, NoVariablesAndNoIterations) {
    RecordingApp app;
    json::Json args = cooke_args("dls", 50);
    // With nothing to vary and no operands, the reply must give the start merit and rows
    // unchanged, with a single history entry.
    args["variables"] = json::Json::array();
    args["operands"] = json::Json::array();
    json::Json r = run(args, app);
    const double m = opt_merit(cooke_triplet(), kCookeFields, {}, 0.55);
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_EQ(r["message"], optim::kNoVariablesMessage);
    EXPECT_EQ(r["iterations"], 0);
    EXPECT_EQ(r["initial_merit"].get<double>(), m);
    EXPECT_EQ(r["final_merit"].get<double>(), m);
    EXPECT_EQ(r["merit_history"].size(), 1u);
    EXPECT_EQ(r["surfaces"], json::Json(cooke_triplet()));

    // maxIters 0: no event, one history entry, the variables written back
    // through the thickness floor.
    auto rows = cooke_triplet();
    // 0.0005 lies below the 0.001 thickness floor that the returned row is checked against.
    rows[1].thick = 0.0005;
    args = cooke_args("dls", 0);
    args["surfaces"] = rows;
    args["variables"] = json::Json::array({{{"surface_idx", 1}, {"param", "thickness"}, {"min", 0.0}, {"max", 10.0}}});
    r = run(args, app);
    EXPECT_TRUE(app.events.empty());
    // Even with maxIters 0 the history holds the start merit, so one iteration is reported.
    EXPECT_EQ(r["iterations"], 1);
    EXPECT_EQ(r["initial_merit"], r["final_merit"]);
    EXPECT_EQ(r["surfaces"][1]["thick"].get<double>(), 0.001);
}

TEST(OptimizeCommand, StopAfterTheFirstEventEndsTheRunWithSuccess) {
    // Hybrid may record one more entry than the others, because its DLS stage evaluates the rows
    // DE hands over.
    struct Case {
        const char* method;
        std::size_t history;  // entries at most
    } cases[] = {{"dls", 2}, {"nelder-mead", 2}, {"de", 2}, {"hybrid", 3}};
    for (const Case& c : cases) {
        RecordingApp app;
        app.stop_at_first = true;
        json::Json args = cooke_args(c.method, 40);
        args["popSize"] = 12;
        // Tolerance 0 keeps convergence from ending a run before the requested stop.
        args["tolerance"] = 0.0;
        const json::Json r = run(args, app);
        EXPECT_TRUE(r["success"].get<bool>()) << c.method;
        ASSERT_EQ(app.events.size(), 1u) << c.method;
        EXPECT_EQ(app.events[0].name, "opt-progress");
        // Comparing dumps checks the exact keys and their order: bestMerit first, then iter 0.
        EXPECT_EQ(app.events[0].payload.dump(),
                  json::Json({{"bestMerit", app.events[0].payload["bestMerit"]}, {"iter", 0}}).dump());
        EXPECT_EQ(app.events[0].payload.begin().key(), "bestMerit");
        EXPECT_LE(r["merit_history"].size(), c.history) << c.method;
        EXPECT_EQ(r["iterations"].get<std::size_t>(), r["merit_history"].size());
        EXPECT_LE(r["final_merit"].get<double>(), r["initial_merit"].get<double>());
    }
    // The hybrid stopped during DE still evaluates DE's rows once in DLS.
    RecordingApp app;
    app.stop_at_first = true;
    json::Json args = cooke_args("hybrid", 40);
    args["popSize"] = 12;
    const json::Json r = run(args, app);
    EXPECT_EQ(r["merit_history"].size(), 3u);
    EXPECT_EQ(r["merit_history"][1], r["merit_history"][2]);

    // A stop sent while nothing runs does not stop the next run.
    NullAppHandle none;
    invoke("stop_optimization", json::Json::object(), none);
    RecordingApp later;
    args = cooke_args("nelder-mead", 5);
    args["tolerance"] = 0.0;
    run(args, later);
    // All five iterations, 0 through 4, must report, so the earlier idle stop was not kept.
    EXPECT_EQ(later.iters(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(OptimizeCommand, HybridSplitsTheIterations) {
    RecordingApp app;
    json::Json args = cooke_args("hybrid", 7);
    args["popSize"] = 10;
    args["tolerance"] = 0.0;
    const json::Json r = run(args, app);
    const auto iters = app.iters();
    ASSERT_GE(iters.size(), 4u);
    // The iteration counter restarts at the fourth event, which marks where DLS takes over after
    // DE's events 0, 1 and 2.
    EXPECT_EQ((std::vector<std::uint64_t>(iters.begin(), iters.begin() + 4)),
              (std::vector<std::uint64_t>{0, 1, 2, 0}));
    // At most six events in total for seven iterations.
    EXPECT_LE(iters.size(), 6u);
    // DE's start plus three generations, then DLS's start and its steps.
    EXPECT_GE(r["merit_history"].size(), 5u);
    EXPECT_EQ(r["iterations"].get<std::size_t>(), r["merit_history"].size());
    EXPECT_EQ(r["initial_merit"], r["merit_history"][0]);
}

TEST(OptimizeCommand, DifferentialEvolution) {
    // Reversed bounds cannot be sampled: DE and the hybrid fail, DLS runs.
    const auto rows = single_surface_with_efl(102.0);
    for (const char* method : {"de", "hybrid", "dls"}) {
        NullAppHandle app;
        // lo 5 above hi 1 gives a reversed range.
        json::Json args = efl_target_args(rows, 5.0, 1.0, method);
        args["maxIters"] = 3;
        const json::Json r = run(args, app);
        const bool samples = std::string(method) == "dls";
        EXPECT_EQ(r["success"].get<bool>(), samples) << method;
        if (!samples) {
            EXPECT_EQ(r["message"].get<std::string>().rfind("Runtime error: ", 0), 0u);
            EXPECT_EQ(r["iterations"], 0);
            // A failed sampling run returns no surfaces and an empty history.
            EXPECT_TRUE(r["surfaces"].empty());
            EXPECT_TRUE(r["merit_history"].empty());
        }
    }

    // The design as sent is member 0: never returned worse, and its merit is
    // the initial one.
    NullAppHandle app;
    json::Json args = cooke_args("de", 3);
    for (auto& v : args["variables"]) {  // bounds around the start so nothing is projected
        // Decoding one variable and reading it from the triplet gives its start value x; the
        // bounds become x ± |x|/2.
        const double x = read_variable_values(cooke_triplet(), {json::Decoder<JsOptVar>::decode(v)})[0];
        v["min"] = x - std::abs(x) * 0.5;
        v["max"] = x + std::abs(x) * 0.5;
    }
    // A population of 2 is below the minimum; the message reports it raised to 4.
    args["popSize"] = 2;
    const json::Json r = run(args, app);
    EXPECT_EQ(r["initial_merit"].get<double>(), opt_merit(cooke_triplet(), kCookeFields, optim::testing::default_operands(), 0.55));
    EXPECT_LE(r["final_merit"].get<double>(), r["initial_merit"].get<double>());
    EXPECT_TRUE(r["message"].get<std::string>().ends_with("mm RMS (population raised to 4)"));
}

// The same seed in arenas of 1 and 8 threads must yield equal populations and fitness values,
// compared exactly.
TEST(OptimizeCommand, LensStartPopulationIndependentOfWorkerCount) {
    const auto rows = cooke_triplet();
    const auto vars = cooke_radii_and_air_gaps();
    const std::vector<JsOperand> ops = optim::testing::default_operands();
    const optim::OptimizationProblem problem{rows, vars, kCookeFields, ops, 0.55};
    const optim::PrescriptionObjective objective(problem);
    const optim::Bounds bounds = variable_bounds(vars);
    auto start = [&](int workers) {
        // The arena limits the parallel evaluation inside execute to the given number of threads.
        tbb::task_arena arena(workers);
        std::vector<double> fitness;
        std::vector<std::vector<double>> pop;
        arena.execute([&] {
            optim::ChaCha12Rng rng = optim::ChaCha12Rng::from_seed(2024);
            std::vector<double> x0 = read_variable_values(rows, vars);
            optim::clamp_into(x0, bounds);
            pop = optim::draw_start_population(x0, bounds, 24, rng);
            fitness = optim::evaluate_population(objective, pop);
        });
        return std::make_pair(pop, fitness);
    };
    const auto one = start(1), eight = start(8);
    EXPECT_EQ(one.first, eight.first);
    EXPECT_EQ(one.second, eight.second);
}

TEST(OptimizeCommand, DeadVariableLeavesDlsUnchanged) {
    // A conic constant on a sphere changes nothing; with a damping below
    // 1e-4 it used to end the run at once as singular.
    NullAppHandle app;
    json::Json base = cooke_args("dls", 8);
    // A damping below 1e-4, as the comment above describes, is the case that once ended the run as
    // singular.
    base["dampingInit"] = 1e-5;
    json::Json with_dead = base;
    with_dead["variables"].push_back({{"surface_idx", 2}, {"param", "conic"}, {"min", -1.0}, {"max", 1.0}});
    const json::Json a = run(base, app), b = run(with_dead, app);
    EXPECT_EQ(a["merit_history"], b["merit_history"]);
    EXPECT_GT(a["merit_history"].size(), 2u);
    // Equal radii show the dead variable changed neither the steps nor their result.
    EXPECT_EQ(a["surfaces"][1]["radius"], b["surfaces"][1]["radius"]);
}

TEST(OptimizeCommand, NegativeMeritWeightIsRefusedByEveryCommandThatTakesOperands) {
    // A negative weight turns "reach the target" into "run away from it":
    // both commands that read operands refuse it before computing anything.
    const auto rows = single_surface_with_efl(102.0);
    json::Json args = efl_target_args(rows, 10.0, 200.0, "nelder-mead");
    args["operands"] = json::Json::array({{{"kind", "rms_spot"}, {"weight", 1.0}},
                                          {{"kind", "efl"}, {"target", 100.0}, {"weight", -4.0}}});
    for (const char* command : {"optimize", "get_operand_values"}) {
        RecordingApp app;
        const Reply reply = invoke(command, args, app);
        EXPECT_FALSE(reply.ok) << command << ": " << reply.text;
        EXPECT_EQ(reply.text, "operand 2 (efl): the weight -4 is negative; merit weights must be 0 or more") << command;
        // No progress event may be sent before the refusal.
        EXPECT_TRUE(app.events.empty()) << command;
    }
    // Zero switches an operand off and is accepted, as is any positive weight.
    args["operands"][1]["weight"] = 0.0;
    for (const char* command : {"optimize", "get_operand_values"}) {
        NullAppHandle app;
        EXPECT_TRUE(invoke(command, args, app).ok) << command;
    }
}

}  // namespace
}  // namespace app_lib
