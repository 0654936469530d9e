// Diffraction analyses: FFT PSF and MTF, the Huygens sum, and the commands
// built on them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/diffraction/huygens_psf.hpp"
#include "analysis/diffraction/mtf_curves.hpp"
#include "analysis/diffraction/through_focus.hpp"
#include "analysis/diffraction/wavefront_map.hpp"
#include "../tests/analysis/start_design.hpp"
#include "js_surface.hpp"
#include "prismor/huygens.hpp"
#include "prismor/psf_mtf.hpp"

using namespace app_lib;

namespace {

// The start design's Cooke triplet (EPD 10).
std::vector<JsSurface> cooke_triplet() { return testing::start_design(); }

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

// The wavefront_map command's computation: trace, Zernike fit, PSF and MTF
// of a 64 x 64 map padded to 256.
void BM_WavefrontMapCooke64(benchmark::State& state) {
    const auto rows = cooke_triplet();
    for (auto _ : state) benchmark::DoNotOptimize(wavefront_map_result(rows, 14.0, 0.55, 64, 4.9));
}
BENCHMARK(BM_WavefrontMapCooke64)->Unit(benchmark::kMillisecond);

// wavefront_map as the page's trace pass asks it of the start design: on
// axis at 0.5876 um, grid 128 (computed at 64), with PSF, MTF and the
// Strehl ratio from the PSF.
void BM_WavefrontMapStartDesignOnAxis(benchmark::State& state) {
    const auto rows = cooke_triplet();
    for (auto _ : state) benchmark::DoNotOptimize(wavefront_map_result(rows, 0.0, 0.5876, 128, 4.9));
}
BENCHMARK(BM_WavefrontMapStartDesignOnAxis)->Unit(benchmark::kMillisecond);

// huygens_psf as the page calls it: the 64 x 64 grid of a wavefront reply.
void BM_HuygensPsfCommandPage(benchmark::State& state) {
    const auto opd = wavefront_map_result(cooke_triplet(), 14.0, 0.55, 128, 4.9).opd_grid;
    for (auto _ : state) benchmark::DoNotOptimize(huygens_psf_of_grid(opd, 64, 4.9, 49.0, 0.55));
}
BENCHMARK(BM_HuygensPsfCommandPage)->Unit(benchmark::kMillisecond);

void BM_MtfCurvesMethod(benchmark::State& state) {
    const auto rows = cooke_triplet();
    const std::vector<double> fields{0.0, 14.0, 20.0}, wavelengths{0.48, 0.55, 0.65};
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_mtf_curves_inner(rows, fields, wavelengths, 1, static_cast<std::uint64_t>(state.range(0))));
}
BENCHMARK(BM_MtfCurvesMethod)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page's through-focus request: 21 steps, grid 16.
void BM_ThroughFocusPage(benchmark::State& state) {
    const auto rows = cooke_triplet();
    for (auto _ : state) benchmark::DoNotOptimize(through_focus_mtf_result(rows, 0.0, 0.55, 50.0, 0.2, 21, 16, 4.9));
}
BENCHMARK(BM_ThroughFocusPage)->Unit(benchmark::kMillisecond);

}  // namespace
