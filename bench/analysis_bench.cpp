// The page's trace pass for the start design (first-order data, layout
// trace, spot diagram, ray fans, colour, Seidel, distortion, vignetting) and
// quick focus, called as native functions.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/best_focus.hpp"
#include "analysis/chromatic.hpp"
#include "analysis/distortion.hpp"
#include "analysis/first_order.hpp"
#include "analysis/prescription_trace.hpp"
#include "analysis/ray_fan.hpp"
#include "analysis/seidel.hpp"
#include "analysis/spot_diagram.hpp"
#include "analysis/vignetting.hpp"
#include "../tests/analysis/start_design.hpp"
#include "js_surface.hpp"

namespace {

using namespace app_lib;
using namespace app_lib::analysis;

// Builds the start design's rows on the first call and returns the same vector from then on.
// Benchmarks that call it inside their timed loop therefore pay only for a reference return, not
// for building the rows.
const std::vector<JsSurface>& start_design() {
    static const std::vector<JsSurface> rows = testing::start_design();
    return rows;
}

// Every multi-field call shares these three fields and three wavelengths. kPrimary equals the
// middle wavelength and kMaxField equals the largest field, so the single-wavelength sweeps cover
// the same range as the per-field calls.
const std::vector<double> kFields{0.0, 14.0, 20.0};
const std::vector<double> kWavelengths{0.4861, 0.5876, 0.6563};
constexpr double kPrimary = 0.5876;
constexpr double kMaxField = 20.0;

// Each iteration runs all eight analyses one after another, so the reported time is their sum.
// Each result goes to DoNotOptimize so the compiler cannot discard a call whose value is unused.
void BM_TracePass(benchmark::State& state) {
    const auto& rows = start_design();
    for (auto _ : state) {
        benchmark::DoNotOptimize(paraxial_analysis(rows, kPrimary));
        benchmark::DoNotOptimize(trace_prescription(rows, kFields, kPrimary, 9, FieldMode{}));
        benchmark::DoNotOptimize(
            spot_diagram(rows, kFields, kWavelengths, 6, FieldMode{}, std::string("hexapolar")));
        benchmark::DoNotOptimize(ray_fan(rows, kFields, kWavelengths, 41, FieldMode{}));
        benchmark::DoNotOptimize(chromatic_aberration(rows, kFields, 60));
        benchmark::DoNotOptimize(seidel_aberrations(rows, kMaxField, kPrimary));
        benchmark::DoNotOptimize(distortion_curve(rows, kMaxField, kPrimary, 21));
        benchmark::DoNotOptimize(vignetting_map(rows, kMaxField, kPrimary, 200, 21));
    }
}
BENCHMARK(BM_TracePass)->Unit(benchmark::kMicrosecond);

// Times one best-focus search over the same fields and wavelengths. Every argument is fixed, so
// each iteration repeats identical work.
void BM_QuickFocus(benchmark::State& state) {
    const auto& rows = start_design();
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_best_focus_rms(rows, kFields, kWavelengths, 2.0, 42.435614,
                                                     6, FieldMode{}));
    }
}
BENCHMARK(BM_QuickFocus)->Unit(benchmark::kMicrosecond);

// Each command alone, to see where a pass spends its time.
void BM_Spot(benchmark::State& state) {
    // These arguments match the ones in BM_TracePass. The split timings can then be added up and
    // compared with the full pass.
    for (auto _ : state)
        benchmark::DoNotOptimize(spot_diagram(start_design(), kFields, kWavelengths, 6, FieldMode{},
                                              std::string("hexapolar")));
}
BENCHMARK(BM_Spot)->Unit(benchmark::kMicrosecond);
void BM_Fan(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ray_fan(start_design(), kFields, kWavelengths, 41, FieldMode{}));
}
BENCHMARK(BM_Fan)->Unit(benchmark::kMicrosecond);
// Uses the same 200 and 21 as the vignetting call in BM_TracePass.
void BM_Vignetting(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(vignetting_map(start_design(), kMaxField, kPrimary, 200, 21));
}
BENCHMARK(BM_Vignetting)->Unit(benchmark::kMicrosecond);
void BM_Chromatic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(chromatic_aberration(start_design(), kFields, 60));
}
BENCHMARK(BM_Chromatic)->Unit(benchmark::kMicrosecond);

}  // namespace
