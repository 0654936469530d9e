// The command bridge's own costs: a small call's round trip through the
// executor (submit, serial command thread, answer), a 4 MB reply, decoding a
// 20-row prescription from the argument object, and writing a 1.1 MB picture
// sent as a JSON array of byte values (the page's PNG export).
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bridge/router.hpp"
#include "js_surface.hpp"
#include "../tests/analysis/start_design.hpp"

namespace app_lib {
namespace {

// Waits for one answer.
struct Answer {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    Reply reply;
    void set(Reply r) {
        std::lock_guard<std::mutex> lock(mutex);
        reply = std::move(r);
        done = true;
        wake.notify_one();
    }
    Reply wait() {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return done; });
        done = false;
        return std::move(reply);
    }
};

void BM_SmallCallRoundTrip(benchmark::State& state) {
    CommandExecutor exec;
    NullAppHandle app;
    Answer answer;
    for (auto _ : state) {
        exec.submit("quit_app", "{}", app, [&](Reply r) { answer.set(std::move(r)); });
        benchmark::DoNotOptimize(answer.wait());
    }
}
BENCHMARK(BM_SmallCallRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_FourMegabyteReply(benchmark::State& state) {
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("brindaso-bench-" + std::to_string(::getpid()) + ".txt");
    {
        // Text with quotes, backslashes and line ends, which the reply escapes.
        std::ofstream out(file, std::ios::binary);
        std::string line = "surface 12: \"N-BK7\" \\ 1.5168\t\xC3\xA9\n";
        for (std::size_t n = 0; n < 4000000; n += line.size()) out << line;
    }
    CommandExecutor exec;
    NullAppHandle app;
    Answer answer;
    json::Json args = {{"path", file.string()}};
    std::string args_text = json::dump(args);
    for (auto _ : state) {
        exec.submit("read_file", args_text, app, [&](Reply r) { answer.set(std::move(r)); });
        Reply r = answer.wait();
        if (!r.ok) state.SkipWithError(r.text.c_str());
        benchmark::DoNotOptimize(r);
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_FourMegabyteReply)->Unit(benchmark::kMillisecond);

// The calls of the page's trace pass for the start design, as one batch
// (first-order data, prescription trace, spot diagram, ray fan, chromatic,
// Seidel, distortion, vignetting and three wavefront maps).
std::vector<std::pair<std::string, std::string>> start_design_pass() {
    const std::string rows = testing::start_design_json();
    const std::string fields = "[0,14,20]";
    const std::string wls = "[0.4861,0.5876,0.6563]";
    std::vector<std::pair<std::string, std::string>> calls = {
        {"paraxial_analysis", R"({"surfaces":)" + rows + R"(,"wavelength":0.5876})"},
        {"trace_prescription", R"({"surfaces":)" + rows + R"(,"fields":)" + fields + R"(,"wavelength":0.5876,"nRays":9})"},
        {"spot_diagram", R"({"surfaces":)" + rows + R"(,"fields":)" + fields + R"(,"wavelengths":)" + wls +
                             R"(,"nRays":6,"sampling":"hexapolar"})"},
        {"ray_fan", R"({"surfaces":)" + rows + R"(,"fields":)" + fields + R"(,"wavelengths":)" + wls + R"(,"nRays":41})"},
        {"chromatic_aberration", R"({"surfaces":)" + rows + R"(,"fields":)" + fields + R"(,"nRays":60})"},
        {"seidel_aberrations", R"({"surfaces":)" + rows + R"(,"fieldAngle":20,"wavelength":0.5876})"},
        {"distortion_curve", R"({"surfaces":)" + rows + R"(,"maxField":20,"wavelength":0.5876,"nPoints":21})"},
        {"vignetting_map", R"({"surfaces":)" + rows + R"(,"maxField":20,"wavelength":0.5876,"nRays":200,"nFieldSamples":21})"},
    };
    for (const char* f : {"0", "14", "20"}) {
        calls.emplace_back("wavefront_map", std::string(R"({"surfaces":)") + rows + R"(,"fieldAngle":)" + f +
                                                R"(,"wavelength":0.5876,"gridSize":128})");
    }
    return calls;
}

// The whole pass through the executor: submitted together, as the test host
// does with the page's batch, until the last answer.
void BM_StartDesignPass(benchmark::State& state) {
    const auto calls = start_design_pass();
    CommandExecutor exec;
    NullAppHandle app;
    std::mutex mutex;
    std::condition_variable wake;
    for (auto _ : state) {
        std::size_t left = calls.size();
        bool failed = false;
        for (const auto& [name, args] : calls) {
            exec.submit(name, args, app, [&](Reply r) {
                std::lock_guard<std::mutex> lock(mutex);
                failed = failed || !r.ok;
                if (--left == 0) wake.notify_one();
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return left == 0; });
        if (failed) state.SkipWithError("a call of the pass failed");
    }
}
BENCHMARK(BM_StartDesignPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each call of the pass alone on this thread, reply text included.
void BM_StartDesignPassCall(benchmark::State& state) {
    const auto calls = start_design_pass();
    const auto& [name, args] = calls[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(name);
    NullAppHandle app;
    for (auto _ : state) {
        Reply r = invoke(name, std::string_view(args), app);
        if (!r.ok) state.SkipWithError(r.text.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StartDesignPassCall)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

// A 20-row prescription as the page sends it: objects with every key.
std::string prescription_text(int rows) {
    json::Json surfaces = json::Json::array();
    for (int i = 0; i < rows; ++i) {
        surfaces.push_back({{"type", i % 3 ? "Standard" : "EvenAsphere"},
                            {"radius", i % 5 ? json::Json(42.5 - i) : json::Json(nullptr)},
                            {"thick", 2.5 + i},
                            {"glass", i % 2 ? "N-BK7" : ""},
                            {"sd", 12.0},
                            {"isImg", i == rows - 1},
                            {"isSto", i == 4},
                            {"k", -0.5},
                            {"asphereCoeffs", {1e-5, -2e-8, 3e-11}},
                            {"coneAngle", 0.0},
                            {"radiusX", nullptr},
                            {"radiusY", nullptr},
                            {"kX", 0.0},
                            {"kY", 0.0},
                            {"oddCoeffs", json::Json::array()},
                            {"zernikeCoeffs", json::Json::array()}});
    }
    return json::dump(json::Json{{"surfaces", surfaces}, {"wavelength", 0.5876}});
}

void BM_Decode20RowPrescription(benchmark::State& state) {
    json::Json args = *json::parse(prescription_text(20));
    for (auto _ : state) {
        json::Args a(args, "paraxial_analysis");
        benchmark::DoNotOptimize(a.req<std::vector<JsSurface>>("surfaces"));
    }
}
BENCHMARK(BM_Decode20RowPrescription)->Unit(benchmark::kMicrosecond);

void BM_ParseAndDecode20RowPrescription(benchmark::State& state) {
    std::string text = prescription_text(20);
    for (auto _ : state) {
        json::Json args = *json::parse(text);
        json::Args a(args, "paraxial_analysis");
        benchmark::DoNotOptimize(a.req<std::vector<JsSurface>>("surfaces"));
    }
}
BENCHMARK(BM_ParseAndDecode20RowPrescription)->Unit(benchmark::kMicrosecond);

// The argument text of a PNG write: 1.1 MB of compressed-looking bytes as a
// JSON array of numbers, as the page sends it.
std::string byte_array_args(const std::string& path, std::size_t n) {
    std::string text = "{\"path\":" + json::dump(json::Json(path)) + ",\"data\":[";
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        if (i) text += ',';
        text += std::to_string(x >> 24);
    }
    text += "]}";
    return text;
}

constexpr std::size_t kPngBytes = 1100000;

std::filesystem::path bench_file(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("brindaso-bench-" + std::to_string(::getpid()) + "-" + name);
}

void BM_ParseByteArray(benchmark::State& state) {
    std::string text = byte_array_args("/dev/null", kPngBytes);
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseByteArray)->Unit(benchmark::kMillisecond);

// The whole command from its argument text: parse, decode, write, sync.
void BM_WriteBytes1MB(benchmark::State& state) {
    std::filesystem::path file = bench_file("bytes.png");
    std::string text = byte_array_args(file.string(), kPngBytes);
    NullAppHandle app;
    for (auto _ : state) {
        Reply r = invoke("write_bytes", std::string_view(text), app);
        if (!r.ok) state.SkipWithError(r.text.c_str());
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteBytes1MB)->Unit(benchmark::kMillisecond);

// The file write alone (same size, as text), for comparison.
void BM_WriteFile1MB(benchmark::State& state) {
    std::filesystem::path file = bench_file("text.txt");
    std::string text = json::dump(json::Json{{"path", file.string()}, {"content", std::string(kPngBytes, 'x')}});
    NullAppHandle app;
    for (auto _ : state) {
        Reply r = invoke("write_file", std::string_view(text), app);
        if (!r.ok) state.SkipWithError(r.text.c_str());
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_WriteFile1MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace app_lib
