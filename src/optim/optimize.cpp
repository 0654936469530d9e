/*
 * Turns an optimization problem and its settings into the reply record the page receives.
 * run_optimization answers a problem without variables at once, picks one of four runners by
 * method name, and turns anything thrown into the failed-run reply. Each runner builds a
 * PrescriptionObjective over the problem and starts from the variables' current values within
 * their bounds. reply_from then writes the minimizer's final x into the returned rows. Progress
 * and stopping go through a RunControl whose stop flag is the process-wide OPT_STOP.
 */
#include "optim/optimize.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "optim/differential_evolution.hpp"
#include "optim/dls.hpp"
#include "optim/merit_text.hpp"
#include "optim/nelder_mead.hpp"

namespace app_lib {

// One flag serves every run in the process: the optimize command clears it before each run and
// stop_optimization sets it.
std::atomic<bool> OPT_STOP{false};

void emit_opt_progress(AppHandle& app, std::uint32_t iter, double best_merit) {
    json::Json payload = json::Json::object();
    // JSON has no NaN or infinity, so a non-finite best merit is sent as null.
    if (std::isfinite(best_merit)) payload["bestMerit"] = best_merit;
    else payload["bestMerit"] = nullptr;
    payload["iter"] = iter;
    try {
        app.emit("opt-progress", payload);
    } catch (...) {
        // A page that cannot be reached misses the event; the run goes on.
    }
}

optim::RunControl page_run_control(AppHandle& app) {
    optim::RunControl control;
    // The lambda holds app by reference, so the control must not outlive the handle it was made
    // from.
    control.progress = [&app](std::uint32_t iter, double best) { emit_opt_progress(app, iter, best); };
    control.stop = &OPT_STOP;
    return control;
}

namespace optim {

namespace {

OptimizeResult reply_from(const OptimizationProblem& problem, const MinimizeResult& run,
                          const std::string& label) {
    OptimizeResult r;
    r.success = true;
    r.message = merit_change_message(label, run.initial_merit, run.final_merit, run.note);
    // Counts history entries, so a reply's iterations always equals its merit_history length.
    r.iterations = static_cast<std::uint32_t>(run.history.size());
    r.initial_merit = run.initial_merit;
    r.final_merit = run.final_merit;
    // The result lives in the returned rows; problem.rows keeps the starting prescription.
    r.surfaces = opt_apply(problem.rows, problem.variables, run.x);
    r.merit_history = run.history;
    return r;
}

// Shared by run_de and run_hybrid. It returns the raw MinimizeResult, so each caller checks
// run.failure itself.
MinimizeResult evolve(const OptimizationProblem& problem, double mutation, double crossover,
                      std::uint32_t max_iters, std::optional<std::uint64_t> pop_size,
                      std::optional<std::uint64_t> seed, const RunControl& control) {
    // One objective per run, so its merit bundles are made once and reused by every evaluation.
    const PrescriptionObjective objective(problem);
    DeSettings s;
    s.mutation = mutation;
    s.crossover = crossover;
    s.max_gens = max_iters;
    s.pop_size = pop_size;
    s.seed = seed;
    return minimize_de(objective, variable_bounds(problem.variables),
                       read_variable_values(problem.rows, problem.variables), s, control);
}

}  // namespace

OptimizeResult failed_run(const std::string& what) {
    OptimizeResult r;
    r.success = false;
    r.message = "Runtime error: " + what;
    return r;
}

OptimizeResult run_dls(const OptimizationProblem& problem, double tolerance, double damping_init,
                       std::uint32_t max_iters, const RunControl& control) {
    const PrescriptionObjective objective(problem);
    DlsSettings s;
    s.tolerance = tolerance;
    s.damping_init = damping_init;
    s.max_iters = max_iters;
    const MinimizeResult run = minimize_dls(objective, variable_bounds(problem.variables),
                                            read_variable_values(problem.rows, problem.variables), s, control);
    return reply_from(problem, run, "DLS");
}

OptimizeResult run_nelder_mead(const OptimizationProblem& problem, double tolerance,
                               std::uint32_t max_iters, const RunControl& control) {
    const PrescriptionObjective objective(problem);
    NelderMeadSettings s;
    s.tolerance = tolerance;
    s.max_iters = max_iters;
    const MinimizeResult run = minimize_nelder_mead(objective, variable_bounds(problem.variables),
                                                    read_variable_values(problem.rows, problem.variables), s,
                                                    control);
    return reply_from(problem, run, "Nelder-Mead");
}

OptimizeResult run_de(const OptimizationProblem& problem, double mutation, double crossover,
                      std::uint32_t max_iters, std::optional<std::uint64_t> pop_size,
                      std::optional<std::uint64_t> seed, const RunControl& control) {
    const MinimizeResult run = evolve(problem, mutation, crossover, max_iters, pop_size, seed, control);
    // A failed DE sampling comes back in run.failure rather than as an exception, so it is checked
    // here before any rows are written.
    if (run.failure) return failed_run(*run.failure);
    return reply_from(problem, run, "DE");
}

OptimizeResult run_hybrid(const OptimizationProblem& problem, const OptimizeSettings& settings,
                          const RunControl& control) {
    // Splits the budget evenly: 50 gives 25 DE generations and then 25 DLS iterations. A max_iters
    // of 0 or 1 becomes 1 per phase, so the total can exceed the request.
    const std::uint32_t half = std::max<std::uint32_t>(settings.max_iters / 2, 1);
    const MinimizeResult de = evolve(problem, settings.mutation, settings.crossover, half, settings.pop_size,
                                     settings.seed, control);
    if (de.failure) return failed_run(*de.failure);
    const std::vector<JsSurface> de_rows = opt_apply(problem.rows, problem.variables, de.x);
    // DLS starts from DE's best rows, keeping the same variables, fields, operands and wavelength,
    // so its starting values are read from de_rows.
    const OptimizationProblem second{de_rows, problem.variables, problem.fields, problem.operands,
                                     problem.wavelength_um};
    const OptimizeResult dls = run_dls(second, settings.tolerance, settings.damping_init, half, control);

    OptimizeResult r;
    r.success = true;
    // The message spans both phases: the merit before DE against the merit after DLS, with DE's
    // note.
    r.message = merit_change_message("Hybrid DE+DLS", de.initial_merit, dls.final_merit, de.note);
    r.iterations = static_cast<std::uint32_t>(de.history.size()) + dls.iterations;
    r.initial_merit = de.initial_merit;
    r.final_merit = dls.final_merit;
    r.surfaces = dls.surfaces;
    r.merit_history = de.history;
    // DE's generations come first and DLS's iterations follow, so iterations, as the sum of both,
    // matches this length.
    r.merit_history.insert(r.merit_history.end(), dls.merit_history.begin(), dls.merit_history.end());
    return r;
}

OptimizeResult run_optimization(const OptimizationProblem& problem, const OptimizeSettings& settings,
                                const RunControl& control) {
    // With nothing to vary, no optimizer runs: the reply fails but carries the current merit as
    // both initial and final merit, the unchanged rows and a one-entry history.
    if (problem.variables.empty()) {
        const double m = opt_merit(problem.rows, problem.fields, problem.operands, problem.wavelength_um);
        OptimizeResult r;
        r.success = false;
        r.message = kNoVariablesMessage;
        r.initial_merit = m;
        r.final_merit = m;
        r.surfaces = problem.rows;
        r.merit_history = {m};
        return r;
    }
    try {
        const std::string& method = settings.method;
        if (method == "nelder-mead") return run_nelder_mead(problem, settings.tolerance, settings.max_iters, control);
        if (method == "de") {
            return run_de(problem, settings.mutation, settings.crossover, settings.max_iters, settings.pop_size,
                          settings.seed, control);
        }
        if (method == "hybrid") return run_hybrid(problem, settings, control);
        // "dls" and any unrecognised method name both end up here.
        return run_dls(problem, settings.tolerance, settings.damping_init, settings.max_iters, control);
    } catch (const std::exception& e) {
        // Exceptions from any runner, including run_hybrid's second phase, become the failed-run
        // reply instead of leaving the command.
        return failed_run(e.what());
    } catch (...) {
        return failed_run("the optimizer stopped abnormally");
    }
}

}  // namespace optim
}  // namespace app_lib
