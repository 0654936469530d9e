// The optimizer on the start design (the Cooke triplet, entrance pupil
// 10 mm, fields 0°, 14°, 20°, primary 0.55 µm) with the default operand
// list (one rms_spot): one merit evaluation, the share of it that is the
// real-ray trace, a 50-iteration DLS run over the radii and air gaps, and
// 100 generations of DE over seven variables. The merit benchmarks report
// the heap allocations they make per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "../tests/optim/lens_fixtures.hpp"
#include "optim/operands.hpp"
#include "optim/optimize.hpp"
#include "prismor/pupil.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

// Every operator new of the process, counted. (The replacements pair
// malloc with free, which the mismatched-delete warning cannot see.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace app_lib;
using namespace app_lib::optim;

struct StartDesign {
    std::vector<JsSurface> rows = optim::testing::cooke_triplet();
    std::vector<JsOptVar> variables = optim::testing::cooke_radii_and_air_gaps();
    std::vector<JsOperand> operands = optim::testing::default_operands();
    OptimizationProblem problem{rows, variables, optim::testing::kCookeFields, operands, optim::testing::kPrimaryWavelength};
};

// Allocations per iteration of the benchmark loop, counted from construction.
class AllocationCount {
public:
    explicit AllocationCount(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
    ~AllocationCount() {
        const double n = static_cast<double>(g_allocations.load() - start_);
        state_.counters["allocs"] = n / static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    }

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

void BM_MeritEvaluation(benchmark::State& state) {
    StartDesign d;
    const PrescriptionObjective objective(d.problem);
    const std::vector<double> x = read_variable_values(d.rows, d.variables);
    benchmark::DoNotOptimize(objective.merit(x));  // per-thread scratch sized once
    AllocationCount count(state);
    for (auto _ : state) benchmark::DoNotOptimize(objective.merit(x));
}
BENCHMARK(BM_MeritEvaluation)->Unit(benchmark::kMicrosecond);

// The tracer's share of one evaluation: the three field bundles on the
// entrance pupil through the lens model in one trace, into a kept result as
// the evaluation traces them, nothing else.
void BM_MeritTraceOnly(benchmark::State& state) {
    StartDesign d;
    const prismor::System system = build_system_from_surfaces(d.rows).system;
    const MeritBundles bundles =
        make_merit_bundles(d.rows, optim::testing::kCookeFields, optim::testing::kPrimaryWavelength);
    const prismor::EntrancePupil pupil =
        prismor::entrance_pupil(system, prismor::stop_surface(system), optim::testing::kPrimaryWavelength);
    prismor::RayBundle joined;
    for (std::size_t f = 0; f < bundles.residual_rule.size(); ++f) {
        prismor::RayBundle b = bundles.residual_rule[f];
        prismor::FieldLaunch::at_angle(pupil, optim::testing::kCookeFields[f], optim::testing::kPrimaryWavelength)
            .move_onto_pupil(b);
        for (std::size_t k = 0; k < b.size(); ++k) {
            joined.push_back(b.x[k], b.y[k], b.z[k], b.l[k], b.m[k], b.n[k], b.wavelength[k], b.alive[k] != 0);
        }
    }
    prismor::TraceResult trace;
    prismor::trace_system(system, joined, trace);
    AllocationCount count(state);
    for (auto _ : state) {
        prismor::trace_system(system, joined, trace);
        benchmark::DoNotOptimize(trace.back().x.data());
    }
}
BENCHMARK(BM_MeritTraceOnly)->Unit(benchmark::kMicrosecond);

// The lens model build of one evaluation (glass look-ups included).
void BM_MeritLensBuild(benchmark::State& state) {
    StartDesign d;
    AllocationCount count(state);
    for (auto _ : state) benchmark::DoNotOptimize(build_system_from_surfaces(d.rows).system.props.data());
}
BENCHMARK(BM_MeritLensBuild)->Unit(benchmark::kMicrosecond);

void BM_OptMeritFromRows(benchmark::State& state) {
    StartDesign d;
    AllocationCount count(state);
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
