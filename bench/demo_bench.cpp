// The whole demo-data batch (six designs, eleven files each) on one core.
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "demo/demo_data.hpp"

namespace {

// overflow returns the character it is given rather than EOF, so every write is accepted and
// dropped. The stream never enters a failed state, and console output costs no real I/O.
struct NullBuf : std::streambuf {
    int overflow(int c) override { return c; }
};

void BM_DemoBatchOneCore(benchmark::State& state) {
    // TBB parallelism is capped at one thread for as long as this object lives, which is the whole
    // function, cleanup included.
    tbb::global_control one_core(tbb::global_control::max_allowed_parallelism, 1);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("brindaso-demo-bench-" + std::to_string(::getpid()));
    NullBuf sink;
    std::ostream console(&sink);
    for (auto _ : state) {
        std::string error;
        const int status = app_lib::compute_demo_data(dir.string(), console, &error);
        // On failure the error text is reported and the loop is left; the directory is still
        // removed below.
        if (status != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::filesystem::remove_all(dir);
}
// MinTime makes the batch repeat until at least two seconds have been measured.
BENCHMARK(BM_DemoBatchOneCore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
