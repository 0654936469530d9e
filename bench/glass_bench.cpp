// Glass catalogue and lookup speed: the cold scan of the shipped catalogue (six makers),
// and lookups of a cached catalogue glass and of a built-in glass.
#include <benchmark/benchmark.h>

#include "glass_lookup.hpp"

using namespace app_lib;

namespace {

const std::filesystem::path kShippedDb = std::filesystem::path(BRINDASO_SOURCE_DIR) / "database" / "glass";

void BM_ColdScanAll(benchmark::State& state) {
    for (auto _ : state) {
        prismor::GlassCatalog catalog(kShippedDb);  // index built afresh, nothing cached
        auto rows = catalog.scan_all();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ColdScanAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LookupCachedCatalogueGlass(benchmark::State& state) {
    set_catalog_db_path(kShippedDb);
    if (!lookup_glass("N-SF5")) state.SkipWithError("N-SF5 not resolved");
    for (auto _ : state) benchmark::DoNotOptimize(lookup_glass("N-SF5"));
}
BENCHMARK(BM_LookupCachedCatalogueGlass)->ThreadRange(1, 8);

void BM_LookupBuiltInGlass(benchmark::State& state) {
    set_catalog_db_path(kShippedDb);
    for (auto _ : state) benchmark::DoNotOptimize(lookup_glass("BK7"));
}
BENCHMARK(BM_LookupBuiltInGlass)->ThreadRange(1, 8);

}  // namespace
