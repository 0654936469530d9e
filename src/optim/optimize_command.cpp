// The optimize and stop_optimization commands.
#include "bridge/commands.hpp"
#include "optim/optimize.hpp"

namespace app_lib::commands {

Reply optimize(const json::Args& args, AppHandle& app) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const auto primary_wl_idx = args.count("primaryWlIdx");
    const auto variables = args.req<std::vector<JsOptVar>>("variables");
    const auto operands = args.req<std::vector<JsOperand>>("operands");
    const auto method = args.req<std::string>("method");
    const auto max_iters = args.opt<std::uint32_t>("maxIters");
    const auto tolerance = args.opt<double>("tolerance");
    const auto pop_size = args.opt_count("popSize");
    const auto mutation_factor = args.opt<double>("mutationFactor");
    const auto crossover_rate = args.opt<double>("crossoverRate");
    const auto seed = args.opt<std::uint64_t>("seed");
    const auto damping_init = args.opt<double>("dampingInit");

    // Negative weights are refused before OPT_STOP is cleared, so a refused call neither runs nor
    // changes the flag.
    if (auto refused = operand_weight_error(operands)) return Reply::error(*refused);

    // Cleared before the run starts, so a stop left over from an earlier run does not end this one
    // at once.
    OPT_STOP.store(false, std::memory_order_relaxed);

    optim::OptimizeSettings settings;
    settings.method = method;
    // These fallbacks match OptimizeSettings' own defaults.
    settings.max_iters = max_iters.value_or(50);
    settings.tolerance = tolerance.value_or(1e-8);
    settings.pop_size = pop_size;
    settings.mutation = mutation_factor.value_or(0.8);
    settings.crossover = crossover_rate.value_or(0.9);
    settings.seed = seed;
    settings.damping_init = damping_init.value_or(1e-3);

    const optim::OptimizationProblem problem{surfaces, variables, fields, operands,
                                             primary_wavelength(wavelengths, primary_wl_idx)};
    return reply_value(optim::run_optimization(problem, settings, page_run_control(app)));
}

Reply stop_optimization(const json::Args&, AppHandle&) {
    // Returns at once without waiting: the running optimizer notices the flag at its next poll and
    // finishes with its normal reply.
    OPT_STOP.store(true, std::memory_order_relaxed);
    return Reply::value(nullptr);
}

}  // namespace app_lib::commands
