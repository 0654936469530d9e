// The optimizer on the start design (the Cooke triplet, entrance pupil
// 10 mm, fields 0°, 14°, 20°, primary 0.55 µm) with the default operand
// list (one rms_spot): one merit evaluation, a 50-iteration DLS run over the
// radii and air gaps, and 100 generations of DE over seven variables.
#include <benchmark/benchmark.h>

#include "../tests/optim/lens_fixtures.hpp"
#include "optim/operands.hpp"
#include "optim/optimize.hpp"

namespace {

using namespace app_lib;
using namespace app_lib::optim;

struct StartDesign {
    std::vector<JsSurface> rows = optim::testing::cooke_triplet();
    std::vector<JsOptVar> variables = optim::testing::cooke_radii_and_air_gaps();
    std::vector<JsOperand> operands = optim::testing::default_operands();
    OptimizationProblem problem{rows, variables, optim::testing::kCookeFields, operands, optim::testing::kPrimaryWavelength};
};

void BM_MeritEvaluation(benchmark::State& state) {
    StartDesign d;
    const PrescriptionObjective objective(d.problem);
    const std::vector<double> x = read_variable_values(d.rows, d.variables);
    for (auto _ : state) benchmark::DoNotOptimize(objective.merit(x));
}
BENCHMARK(BM_MeritEvaluation)->Unit(benchmark::kMicrosecond);

void BM_OptMeritFromRows(benchmark::State& state) {
    StartDesign d;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opt_merit(d.rows, optim::testing::kCookeFields, d.operands, optim::testing::kPrimaryWavelength));
    }
}
BENCHMARK(BM_OptMeritFromRows)->Unit(benchmark::kMicrosecond);

void BM_DlsFiftyIterations(benchmark::State& state) {
    StartDesign d;
    for (auto _ : state) {
        const OptimizeResult r = run_dls(d.problem, 1e-8, 1e-3, 50, {});
        benchmark::DoNotOptimize(r.final_merit);
        state.counters["final_merit"] = r.final_merit;
    }
}
BENCHMARK(BM_DlsFiftyIterations)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeHundredGenerations(benchmark::State& state) {
    StartDesign d;
    d.variables.resize(7);  // six radii and the first air gap: NP 70
    for (auto _ : state) {
        const OptimizeResult r = run_de(d.problem, 0.8, 0.9, 100, std::nullopt, 1, {});
        benchmark::DoNotOptimize(r.final_merit);
        state.counters["final_merit"] = r.final_merit;
    }
}
BENCHMARK(BM_DeHundredGenerations)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
