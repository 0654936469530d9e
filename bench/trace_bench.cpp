// Throughput of the sequential tracer on the default Cooke triplet.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

#include "js_surface.hpp"
#include "prismor/ray.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"
#include "../tests/analysis/start_design.hpp"

namespace {

using namespace app_lib;

// A million-ray trace returns some 340 MB of hit arrays. From its first
// large trace on, the tracer has the C allocator keep freed memory mapped, so
// a fresh result reuses pages already in place (the first trace of a run
// still faults them in). BRINDASO_BENCH_RETAIN=1 sets the same allocator
// options before the first trace; the *Kept benchmarks keep the result
// itself from trace to trace and show the tracer's own rate.
const bool kRetainHeap = [] {
    const char* v = std::getenv("BRINDASO_BENCH_RETAIN");
    if (!v || std::string_view(v) != "1") return false;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// `rays` rays on a sunflower spiral filling the 5 mm pupil, at 14 degrees.
prismor::RayBundle bundle(std::uint64_t rays) {
    prismor::RayBundle b;
    b.reserve(rays);
    const double golden = 2.399963229728653;
    for (std::uint64_t i = 0; i < rays; ++i) {
        const double r = 5.0 * std::sqrt((static_cast<double>(i) + 0.5) / static_cast<double>(rays));
        const double a = golden * static_cast<double>(i);
        b.push_back(r * std::cos(a), r * std::sin(a), 0.0, 0.0, std::sin(14.0 * prismor::kDegToRad),
                    std::cos(14.0 * prismor::kDegToRad), 0.5876);
    }
    return b;
}

void report(benchmark::State& state, std::size_t rays, std::size_t surfaces) {
    state.counters["ray_surfaces_per_s"] = benchmark::Counter(
        static_cast<double>(rays * surfaces) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rays"] = static_cast<double>(rays);
}

// A fresh result per trace: the hit arrays are allocated every time (and
// faulted in from the system on the first trace only).
void BM_TraceSerial(benchmark::State& state) {
    const auto built = build_system_from_surfaces(testing::start_design());
    const auto b = bundle(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(prismor::trace_system_serial(built.system, b));
    report(state, b.size(), built.system.size());
}
BENCHMARK(BM_TraceSerial)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The result kept from trace to trace (the overload taking the result): the
// tracer's own rate, no allocation at all.
void BM_TraceSerialKept(benchmark::State& state) {
    const auto built = build_system_from_surfaces(testing::start_design());
    const auto b = bundle(static_cast<std::uint64_t>(state.range(0)));
    prismor::TraceResult kept;
    prismor::trace_system_serial(built.system, b, kept);  // the arrays faulted in once
    for (auto _ : state) {
        prismor::trace_system_serial(built.system, b, kept);
        benchmark::DoNotOptimize(kept.data());
    }
    report(state, b.size(), built.system.size());
}
BENCHMARK(BM_TraceSerialKept)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TraceParallel(benchmark::State& state) {
    const auto built = build_system_from_surfaces(testing::start_design());
    const auto b = bundle(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(prismor::trace_system_parallel(built.system, b));
    report(state, b.size(), built.system.size());
}
BENCHMARK(BM_TraceParallel)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TraceParallelKept(benchmark::State& state) {
    const auto built = build_system_from_surfaces(testing::start_design());
    const auto b = bundle(static_cast<std::uint64_t>(state.range(0)));
    prismor::TraceResult kept;
    prismor::trace_system_parallel(built.system, b, kept);
    for (auto _ : state) {
        prismor::trace_system_parallel(built.system, b, kept);
        benchmark::DoNotOptimize(kept.data());
    }
    report(state, b.size(), built.system.size());
}
BENCHMARK(BM_TraceParallelKept)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 127 hexapolar rays (6 rings), the lens model built inside the loop.
void BM_SmallTraceWithBuild(benchmark::State& state) {
    const auto rows = testing::start_design();
    const auto b = prismor::create_pupil_rays_sampling("hexapolar", 6, 5.0, 0.5876, 14.0);
    for (auto _ : state) {
        const auto built = build_system_from_surfaces(rows);
        benchmark::DoNotOptimize(prismor::trace_system(built.system, b));
    }
    report(state, b.size(), 7);
}
BENCHMARK(BM_SmallTraceWithBuild)->Unit(benchmark::kMicrosecond);

// The same with the result kept between traces, as a merit function holds it.
void BM_SmallTraceWithBuildKept(benchmark::State& state) {
    const auto rows = testing::start_design();
    const auto b = prismor::create_pupil_rays_sampling("hexapolar", 6, 5.0, 0.5876, 14.0);
    prismor::TraceResult kept;
    for (auto _ : state) {
        const auto built = build_system_from_surfaces(rows);
        prismor::trace_system(built.system, b, kept);
        benchmark::DoNotOptimize(kept.data());
    }
    report(state, b.size(), 7);
}
BENCHMARK(BM_SmallTraceWithBuildKept)->Unit(benchmark::kMicrosecond);

// The divider's share of one Newton pass on a sphere, timed alone: per ray,
// five sags (one square root and one division each), two slope divisions
// and the step division, in one vector loop over independent rays. Its rate
// bounds the Newton passes per second one core can make.
void BM_NewtonPassFloor(benchmark::State& state) {
    constexpr std::size_t kCount = 1024;
    std::vector<double> a(kCount), b(kCount), out(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        a[i] = 1e-3 * static_cast<double>(i);
        b[i] = 1.0 + 1e-4 * static_cast<double>(i);
    }
    const double* __restrict pa = a.data();
    const double* __restrict pb = b.data();
    double* __restrict po = out.data();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCount; ++i) {
            const double r = pa[i];
            const double s0 = r / (1.0 + std::sqrt(1.0 - 0.01 * r));
            const double s1 = r / (1.0 + std::sqrt(1.0 - 0.02 * r));
            const double s2 = r / (1.0 + std::sqrt(1.0 - 0.03 * r));
            const double s3 = r / (1.0 + std::sqrt(1.0 - 0.04 * r));
            const double s4 = r / (1.0 + std::sqrt(1.0 - 0.05 * r));
            const double sx = (s1 - s2) / 2e-4;
            const double sy = (s3 - s4) / 2e-4;
            po[i] = s0 / (pb[i] - sx - sy);
        }
        benchmark::DoNotOptimize(po);
        benchmark::ClobberMemory();
    }
    state.counters["ray_passes_per_s"] =
        benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NewtonPassFloor);

}  // namespace
