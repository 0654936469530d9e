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
#include "js_surface.hpp"

namespace {

using namespace app_lib;
using namespace app_lib::analysis;

JsSurface row(std::optional<double> radius, double thick, std::string glass, double sd,
              bool is_sto = false, bool is_img = false) {
    JsSurface r;
    r.radius = radius;
    r.thick = thick;
    r.glass = std::move(glass);
    r.sd = sd;
    r.is_sto = is_sto;
    r.is_img = is_img;
    return r;
}

const std::vector<JsSurface>& start_design() {
    static const std::vector<JsSurface> rows = {
        row(22.0136, 3.259, "N-SK16", 7.5),   row(-435.7604, 6.008, "", 7.5),
        row(-22.2133, 1.0, "F2", 5.5),        row(20.2919, 4.75, "", 5.0, true),
        row(79.6836, 2.952, "N-SK16", 5.5),   row(-18.3953, 42.415, "", 8.0),
        row(std::nullopt, 0.0, "", 22.0, false, true),
    };
    return rows;
}

const std::vector<double> kFields{0.0, 14.0, 20.0};
const std::vector<double> kWavelengths{0.4861, 0.5876, 0.6563};
constexpr double kPrimary = 0.5876;
constexpr double kMaxField = 20.0;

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
