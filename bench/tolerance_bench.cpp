// Sensitivity and Monte Carlo runs of the start design with the Tolerance
// Studio's default list: radius, thickness, index, decentre and tilt rows.
#include <benchmark/benchmark.h>

#include "../tests/analysis/start_design.hpp"
#include "tolerance/monte_carlo.hpp"
#include "tolerance/sensitivity.hpp"

namespace {

using namespace app_lib;

// About forty rows, as the Studio proposes them for a seven-row design.
std::vector<JsTolSpec> default_specs(const std::vector<JsSurface>& rows) {
    // The loop covers every row but the last, and i + 1 < size also leaves an empty design with no
    // specs. Each covered row always gets thickness, both decentres and tilt_x. Radius is added
    // only when the row's radius tests true, and index only when it names a glass. For seven rows
    // that means six covered rows, so 24 to 36 specs.
    std::vector<JsTolSpec> specs;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i].radius) specs.push_back({i, "radius", 0.05, "", true});
        specs.push_back({i, "thickness", 0.05, "", true});
        if (!rows[i].glass.empty()) specs.push_back({i, "index_n", 0.001, "", true});
        specs.push_back({i, "decenter_x", 0.02, "", true});
        specs.push_back({i, "decenter_y", 0.02, "", true});
        specs.push_back({i, "tilt_x", 0.0005, "", true});
    }
    return specs;
}

const std::vector<double> kFields{0.0, 14.0, 20.0};
const std::vector<double> kWls{0.4861, 0.5876, 0.6563};

void BM_Sensitivity(benchmark::State& state) {
    auto rows = testing::start_design();
    auto specs = default_specs(rows);
    // Arg(0) sets both option flags false and Arg(1) sets both true; both flags always move
    // together.
    const TolOptions opts{state.range(0) != 0, state.range(0) != 0};
    for (auto _ : state) benchmark::DoNotOptimize(run_sensitivity(rows, kFields, kWls, 1, specs, opts));
    // Set after the loop, this records how many specs each run used.
    state.counters["rows"] = static_cast<double>(specs.size());
}
BENCHMARK(BM_Sensitivity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MonteCarlo(benchmark::State& state) {
    auto rows = testing::start_design();
    auto specs = default_specs(rows);
    // The full run turns both options on and uses 5000 trials instead of 500.
    const bool full = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_monte_carlo(rows, kFields, kWls, 1, specs, full ? 5000 : 500,
                                                 TolOptions{full, full}, TolDistribution::Normal, nullptr));
    }
}
// A single iteration timed on the wall clock, so the run counts the elapsed time of any worker
// threads.
BENCHMARK(BM_MonteCarlo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

namespace {
// This reopens the same unnamed namespace, so kFields above is visible here. It times the rms-spot
// metric alone, with an empty braced third argument.
void BM_TolRmsSpot(benchmark::State& state) {
    auto rows = app_lib::testing::start_design();
    for (auto _ : state) benchmark::DoNotOptimize(app_lib::tol_rms_spot(rows, kFields, {}, 0.5876));
}
BENCHMARK(BM_TolRmsSpot)->Unit(benchmark::kMicrosecond);
}  // namespace

