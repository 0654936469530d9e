// The command bridge's own costs: a small call's round trip through the
// executor (submit, serial command thread, answer), a 4 MB reply, and
// decoding a 20-row prescription from the argument object.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bridge/router.hpp"
#include "js_surface.hpp"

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

}  // namespace
}  // namespace app_lib
