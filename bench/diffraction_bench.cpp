// Diffraction analyses: FFT PSF and MTF, the Huygens sum, and the commands
// built on them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "prismor/huygens.hpp"
#include "prismor/psf_mtf.hpp"

using namespace app_lib;

namespace {

std::vector<double> aberrated_map(std::size_t n) {
    std::vector<double> opd(n * n, std::nan(""));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = -1.0 + 2.0 * i / (n - 1.0), u = -1.0 + 2.0 * j / (n - 1.0);
            if (u * u + v * v <= 1.0) opd[i * n + j] = 0.3 * v * (u * u + v * v) + 0.2 * (u * u - v * v);
        }
    return opd;
}

void BM_PsfMtf64Pad4(benchmark::State& state) {
    const auto opd = aberrated_map(64);
    for (auto _ : state) benchmark::DoNotOptimize(prismor::compute_psf_mtf(opd, 64, 4, 8.0, 0.5876));
}
BENCHMARK(BM_PsfMtf64Pad4)->Unit(benchmark::kMillisecond);

void BM_PsfRaw64Pad4(benchmark::State& state) {
    const auto opd = aberrated_map(64);
    for (auto _ : state) benchmark::DoNotOptimize(prismor::compute_psf_raw(opd, 64, 4));
}
BENCHMARK(BM_PsfRaw64Pad4)->Unit(benchmark::kMillisecond);

void BM_Fft2d256(benchmark::State& state) {
    std::vector<std::complex<double>> data(256 * 256, 1.0);
    for (auto _ : state) {
        prismor::fft2d(data, 256, true);
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_Fft2d256)->Unit(benchmark::kMillisecond);

void BM_HuygensPage64(benchmark::State& state) {
    const auto opd = aberrated_map(64);
    for (auto _ : state) benchmark::DoNotOptimize(prismor::compute_huygens_psf(opd, 64, 64, 8.0, 50.0, 0.5876));
}
BENCHMARK(BM_HuygensPage64)->Unit(benchmark::kMillisecond);

void BM_Huygens64To256(benchmark::State& state) {
    const auto opd = aberrated_map(64);
    for (auto _ : state) benchmark::DoNotOptimize(prismor::compute_huygens_psf(opd, 64, 256, 8.0, 50.0, 0.5876));
}
BENCHMARK(BM_Huygens64To256)->Unit(benchmark::kMillisecond);

}  // namespace
