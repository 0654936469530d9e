// The optimization run behind the `optimize` command: the reply record, the
// process-wide stop flag, the progress event, and the four methods over a
// prescription (damped least squares, Nelder-Mead, differential evolution
// and the hybrid that runs differential evolution and then damped least
// squares from its result).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "bridge/router.hpp"
#include "js_surface.hpp"
#include "optim/objective.hpp"
#include "optim/prescription_objective.hpp"

namespace app_lib {

struct OptimizeResult {
    bool success = false;
    std::string message;
    std::uint32_t iterations = 0;  // entries of merit_history
    double initial_merit = 0.0;
    double final_merit = 0.0;
    std::vector<JsSurface> surfaces;  // the optimized rows
    std::vector<double> merit_history;
};
JSON_RECORD(OptimizeResult, success, message, iterations, initial_merit, final_merit, surfaces,
            merit_history)

// Set by stop_optimization, cleared at the start of every optimize call,
// polled by the optimizers once per iteration.
extern std::atomic<bool> OPT_STOP;

// Sends "opt-progress" {bestMerit, iter} (a non-finite merit as null); a
// failed send is ignored. Safe from any thread.
void emit_opt_progress(AppHandle& app, std::uint32_t iter, double best_merit);

// The control of a run that reports through the page and stops on OPT_STOP.
optim::RunControl page_run_control(AppHandle& app);

namespace optim {

inline constexpr const char* kNoVariablesMessage =
    "No variables defined. Open the Variables dialog to set up optimization variables.";

// The optimizer settings of one optimize call, with the command's defaults.
struct OptimizeSettings {
    std::string method = "dls";  // "dls", "nelder-mead", "de", "hybrid"; anything else: dls
    std::uint32_t max_iters = 50;
    double tolerance = 1e-8;
    std::optional<std::uint64_t> pop_size;
    double mutation = 0.8;
    double crossover = 0.9;
    std::optional<std::uint64_t> seed;
    double damping_init = 1e-3;
};

// Each run needs at least one variable and answers success true (a failed
// differential-evolution sampling answers the failed-run reply).
OptimizeResult run_dls(const OptimizationProblem& problem, double tolerance, double damping_init,
                       std::uint32_t max_iters, const RunControl& control);
OptimizeResult run_nelder_mead(const OptimizationProblem& problem, double tolerance,
                               std::uint32_t max_iters, const RunControl& control);
OptimizeResult run_de(const OptimizationProblem& problem, double mutation, double crossover,
                      std::uint32_t max_iters, std::optional<std::uint64_t> pop_size,
                      std::optional<std::uint64_t> seed, const RunControl& control);
// max(max_iters / 2, 1) generations, then as many DLS iterations from DE's rows.
OptimizeResult run_hybrid(const OptimizationProblem& problem, const OptimizeSettings& settings,
                          const RunControl& control);

// The whole run: the no-variables reply, the dispatch on the method, and
// the failed-run reply for a run that ends abnormally.
OptimizeResult run_optimization(const OptimizationProblem& problem, const OptimizeSettings& settings,
                                const RunControl& control);

// {success false, "Runtime error: " + what, 0, 0, 0, [], []}.
OptimizeResult failed_run(const std::string& what);

}  // namespace optim
}  // namespace app_lib
