/*
 * Tests CommandExecutor, which takes a command name and argument text, runs the command and hands
 * the Reply to a callback, and it checks the router's real table. A private table of five test
 * commands, found through lookup, drives the executor so that order and threading show in global
 * records. Serial calls must run in arrival order on one worker thread, and async calls must not
 * hold them up. Consecutive concurrent calls may overlap, but never across another call. The
 * globals live across tests, so each test resets those it reads.
 */
#include <atomic>
#include <condition_variable>
#include <string>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/router.hpp"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

// A small command table of its own: "log" records its argument, "slow" (async)
// waits until released, "boom" throws.
std::mutex g_mutex;
// Written under g_mutex by log_cmd. The first test reads them only after its executor has been
// destroyed at the end of its block.
std::vector<int> g_log;
std::vector<std::thread::id> g_threads;
// slow_cmd blocks on g_released until a test sets g_release. A promise can be set only once, so
// each test that uses slow assigns a fresh promise and takes a new shared future.
std::promise<void> g_release;
std::shared_future<void> g_released;

// req<double> produces the "missing required key" and "expected f64" refusals checked later. The
// reply is the double itself, so value 3 is answered as "3.0".
Reply log_cmd(const json::Args& args, AppHandle&) {
    double v = args.req<double>("v");
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.push_back(static_cast<int>(v));
    g_threads.push_back(std::this_thread::get_id());
    return Reply::value(v);
}
// Emits one opt-progress event before blocking, which is why the first test expects exactly one
// event. count refuses 6.5 and -1 as not usize.
Reply slow_cmd(const json::Args& args, AppHandle& app) {
    std::uint64_t n = args.count("n");
    app.emit("opt-progress", json::Json{{"n", n}});
    g_released.wait();
    return Reply::value(n);
}
// The thrown message becomes the reply text "command boom failed: bad state".
Reply boom_cmd(const json::Args&, AppHandle&) { throw std::runtime_error("bad state"); }

// "meet" (concurrent) records its start, waits up to 5 s until `n` meets have
// started, and records its end; "mark" records that it ran.
std::mutex g_meet_mutex;
std::condition_variable g_meet_wake;
int g_meet_started = 0;
std::vector<std::string> g_events;
// Each call raises g_meet_started, wakes the others and waits until the count reaches n. The count
// is not reset between calls of one test. The fifth call, with n = 4, sees the three earlier
// starts plus its own and ends at once.
Reply meet_cmd(const json::Args& args, AppHandle&) {
    const int n = static_cast<int>(args.count("n"));
    std::unique_lock<std::mutex> lock(g_meet_mutex);
    ++g_meet_started;
    g_events.push_back("start");
    g_meet_wake.notify_all();
    // The 5 s timeout keeps a call that runs alone from blocking forever. Such a call records
    // "alone", which breaks the expected sequence.
    const bool met = g_meet_wake.wait_for(lock, 5s, [&] { return g_meet_started >= n; });
    g_events.push_back(met ? "end" : "alone");
    return Reply::value(met);
}
Reply mark_cmd(const json::Args&, AppHandle&) {
    std::lock_guard<std::mutex> lock(g_meet_mutex);
    g_events.push_back("mark");
    return Reply::value(true);
}

// Fields are name, async flag and handler. The optional fourth, set only for meet, lets
// consecutive calls of that command run side by side.
const CommandEntry kTable[] = {
    {"log", false, &log_cmd},
    {"slow", true, &slow_cmd},
    {"boom", false, &boom_cmd},
    {"meet", false, &meet_cmd, true},
    {"mark", false, &mark_cmd},
};
// Exact, case-sensitive comparison, so submit("Log") finds nothing.
const CommandEntry* lookup(std::string_view name) {
    for (const CommandEntry& e : kTable) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Counts emitted events atomically because emit runs on an executor thread, not the test's.
struct CountingHandle : NullAppHandle {
    std::atomic<int> events{0};
    void emit(std::string_view, const json::Json&) override { ++events; }
};

TEST(CommandExecutor, SerialCallsRunInArrivalOrderOnOneThreadWhileAsyncOnesWait) {
    g_log.clear();
    g_threads.clear();
    g_release = {};
    // A fresh promise and future for this test's one slow call.
    g_released = g_release.get_future().share();
    CountingHandle app;
    std::promise<Reply> slow_reply;
    {
        CommandExecutor exec(lookup);
        // submit returns whether the name was found. The reply arrives later through the callback,
        // on another thread.
        ASSERT_TRUE(exec.submit("slow", R"({"n": 7})", app, [&](Reply r) { slow_reply.set_value(r); }));
        std::vector<std::promise<Reply>> replies(50);
        for (int i = 0; i < 50; ++i) {
            // Each callback captures i by value and fills its own promise, so every reply can be
            // matched to its call.
            ASSERT_TRUE(exec.submit("log", "{\"v\":" + std::to_string(i) + "}", app,
                                    [&, i](Reply r) { replies[i].set_value(r); }));
        }
        // Every serial call is answered although the async one still runs.
        for (int i = 0; i < 50; ++i) {
            auto f = replies[i].get_future();
            ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(f.get().text, std::to_string(i) + ".0");
        }
        // slow is released only after all 50 log replies have arrived, showing the async call did
        // not hold up the serial ones.
        g_release.set_value();
        auto f = slow_reply.get_future();
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(f.get().text, "7");
    }
    // The 50 serial calls ran in submission order, all on one thread that is not the test's
    // thread.
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(g_log, expected);
    for (auto id : g_threads) EXPECT_EQ(id, g_threads.front());
    EXPECT_NE(g_threads.front(), std::this_thread::get_id());
    EXPECT_EQ(app.events, 1);
}

TEST(CommandExecutor, ConcurrentCallsInARowRunSideBySideButNeverAcrossAnotherCall) {
    g_events.clear();
    g_meet_started = 0;
    NullAppHandle app;
    // Three meets that each wait for the third to start can only all end when
    // they run side by side; the mark after them waits for all three, and the
    // meet after the mark starts only once the mark has run.
    const char* calls[][2] = {{"meet", R"({"n":3})"}, {"meet", R"({"n":3})"}, {"meet", R"({"n":3})"},
                              {"mark", "{}"},         {"meet", R"({"n":4})"}};
    std::vector<std::promise<Reply>> replies(std::size(calls));
    {
        CommandExecutor exec(lookup);
        for (std::size_t i = 0; i < std::size(calls); ++i) {
            ASSERT_TRUE(exec.submit(calls[i][0], calls[i][1], app, [&, i](Reply r) { replies[i].set_value(r); }));
        }
        for (auto& p : replies) {
            auto f = p.get_future();
            ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
            EXPECT_EQ(f.get().text, "true");
        }
    }
    // Three starts before any end show the first three meets overlapped. mark appears only after
    // all three ends. The last meet starts after mark and ends at once because the count already
    // stands at 3.
    const std::vector<std::string> expected = {"start", "start", "start", "end", "end", "end", "mark", "start", "end"};
    EXPECT_EQ(g_events, expected);
    // In the real table these analysis commands may overlap, while the four listed next may not.
    for (const char* n : {"paraxial_analysis", "spot_diagram", "wavefront_map", "through_focus_mtf"}) {
        EXPECT_TRUE(find_command(n)->concurrent) << n;
    }
    for (const char* n : {"register_custom_glass", "write_file", "get_operand_values", "run_sensitivity"}) {
        EXPECT_FALSE(find_command(n)->concurrent) << n;
    }
}

TEST(CommandExecutor, AnswersFaultsAsTextsAndRefusesUnknownNames) {
    g_release = {};
    g_released = g_release.get_future().share();
    // Set at once, so a slow call among the cases never blocks.
    g_release.set_value();
    NullAppHandle app;
    CommandExecutor exec(lookup);
    // An unknown name is refused by submit itself, and its callback must never run.
    EXPECT_FALSE(exec.submit("Log", "{}", app, [](Reply) { ADD_FAILURE(); }));
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"boom", "{}", "command boom failed: bad state"},
        {"log", "{}", "invalid args `v` for command `log`: command log missing required key v"},
        {"log", R"({"v": null})", "invalid args `v` for command `log`: invalid type: null, expected f64"},
        {"slow", R"({"n": 6.5})", "invalid args `n` for command `slow`: invalid type: floating point `6.5`, expected usize"},
        {"slow", R"({"n": -1})", "invalid args `n` for command `slow`: invalid value: integer `-1`, expected usize"},
    };
    for (const Case& c : cases) {
        std::promise<Reply> p;
        // Each failure still reaches the callback, as a reply with ok false and the exact text.
        ASSERT_TRUE(exec.submit(c.name, c.args, app, [&](Reply r) { p.set_value(r); }));
        Reply r = p.get_future().get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
    }
}

TEST(Router, EveryNameOfTheTableAnswersAndOnlyExactNamesMatch) {
    const char* names[] = {
        "read_file", "write_file", "write_bytes", "quit_app", "glass_catalog_scan", "glass_catalog_search",
        "glass_get_dispersion", "register_custom_glass", "list_coating_materials", "get_coating_material_nk",
        "compute_coating_tmm", "paraxial_analysis", "trace_prescription", "trace_test", "trace_with_field",
        "spot_diagram", "ray_fan", "find_best_focus_rms", "chromatic_aberration", "seidel_aberrations",
        "distortion_curve", "vignetting_map", "wavefront_map", "huygens_psf", "through_focus_mtf",
        "compute_mtf_curves", "optimize", "stop_optimization", "get_operand_values", "run_sensitivity",
        "run_monte_carlo", "update_check", "update_download_only", "update_install_downloaded"};
    // Of all the names, only these three are async.
    const std::set<std::string> async = {"optimize", "run_monte_carlo", "compute_mtf_curves"};
    for (const char* n : names) {
        const CommandEntry* e = find_command(n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->async, async.count(n) == 1) << n;
    }
    // A case change, a trailing space, a prefix, an empty name and a trailing newline all fail to
    // match. invoke then answers "Command <name> not found".
    for (const char* n : {"Read_file", "read_file ", "read_fil", "", "READ_FILE", "trace_test\n"}) {
        EXPECT_EQ(find_command(n), nullptr) << n;
        NullAppHandle app;
        Reply r = invoke(n, json::Json::object(), app);
        EXPECT_EQ(r.text, "Command " + std::string(n) + " not found");
    }
}

}  // namespace
}  // namespace app_lib
