// The thin-film spectrum of the longest catalogue stack (31 layers) over the
// page's 200-point grid, through the command as the page sends it.
#include <benchmark/benchmark.h>

#include "bridge/router.hpp"

namespace {

void BM_CoatingTmm31Layers(benchmark::State& state) {
    using app_lib::json::Json;
    Json layers = Json::array();
    for (int i = 0; i < 31; ++i) {
        layers.push_back({{"material", i % 2 ? "SiO2" : "TiO2"}, {"thickness_nm", i % 2 ? 94.0 : 58.6}});
    }
    Json args = {{"layers", layers}, {"wlMinNm", 380.0}, {"wlMaxNm", 900.0}, {"nPoints", 200}, {"nSubstrate", 1.52}};
    app_lib::NullAppHandle app;
    for (auto _ : state) {
        app_lib::Reply r = app_lib::invoke("compute_coating_tmm", args, app);
        if (!r.ok) state.SkipWithError(r.text.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CoatingTmm31Layers)->Unit(benchmark::kMicrosecond);

}  // namespace
