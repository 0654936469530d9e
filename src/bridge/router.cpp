#include "bridge/router.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace app_lib {

namespace {

std::string not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

Reply run_entry(const CommandEntry& entry, const json::Json& args, AppHandle& app) {
    try {
        json::Args decoded(args, entry.name);
        return entry.run(decoded, app);
    } catch (const json::ArgError& e) {
        return Reply::error("invalid args `" + e.key + "` for command `" + std::string(entry.name) +
                            "`: " + e.reason);
    } catch (const std::exception& e) {
        // Commands do not throw; this keeps a fault from ending the process.
        return Reply::error("command " + std::string(entry.name) + " failed: " + e.what());
    } catch (...) {
        return Reply::error("command " + std::string(entry.name) + " failed");
    }
}

Reply run_entry_text(const CommandEntry& entry, std::string_view args_text, AppHandle& app) {
    if (args_text.empty()) return run_entry(entry, json::Json::object(), app);
    std::string error;
    std::optional<json::Json> args = json::parse(args_text, &error);
    if (!args) return Reply::error("invalid arguments for command `" + std::string(entry.name) + "`: " + error);
    return run_entry(entry, *args, app);
}

}  // namespace

Reply invoke(std::string_view name, const json::Json& args, AppHandle& app) {
    const CommandEntry* entry = find_command(name);
    if (!entry) return Reply::error(not_found(name));
    return run_entry(*entry, args, app);
}

Reply invoke(std::string_view name, std::string_view args_text, AppHandle& app) {
    const CommandEntry* entry = find_command(name);
    if (!entry) return Reply::error(not_found(name));
    return run_entry_text(*entry, args_text, app);
}

struct CommandExecutor::Impl {
    struct Call {
        const CommandEntry* entry;
        std::string args;
        AppHandle* app;
        Done done;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Call> queue;
    bool stopping = false;

    // Concurrent calls handed out by the command thread and still running.
    std::mutex side_mutex;
    std::condition_variable side_done;
    int side_running = 0;
    const int side_limit = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));

    std::thread serial;

    // Asynchronous calls each run on their own worker thread; the executor
    // waits for them when it is destroyed.
    std::mutex workers_mutex;
    std::condition_variable workers_done;
    int workers_running = 0;

    Lookup lookup;

    explicit Impl(Lookup l) : serial([this] { serial_loop(); }), lookup(std::move(l)) {}

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        serial.join();
        wait_side(0);
        std::unique_lock<std::mutex> lock(workers_mutex);
        workers_done.wait(lock, [this] { return workers_running == 0; });
    }

    void serial_loop() {
        for (;;) {
            Call call;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty()) return;
                call = std::move(queue.front());
                queue.pop_front();
            }
            if (call.entry->concurrent) {
                wait_side(side_limit - 1);
                run_side(std::move(call));
            } else {
                wait_side(0);
                call.done(run_entry_text(*call.entry, call.args, *call.app));
            }
        }
    }

    // Waits until at most `most` concurrent calls are running.
    void wait_side(int most) {
        std::unique_lock<std::mutex> lock(side_mutex);
        side_done.wait(lock, [&] { return side_running <= most; });
    }

    void run_side(Call call) {
        {
            std::lock_guard<std::mutex> lock(side_mutex);
            ++side_running;
        }
        std::thread([this, call = std::move(call)]() mutable {
            call.done(run_entry_text(*call.entry, call.args, *call.app));
            std::lock_guard<std::mutex> lock(side_mutex);
            --side_running;
            side_done.notify_all();
        }).detach();
    }

    void run_async(Call call) {
        {
            std::lock_guard<std::mutex> lock(workers_mutex);
            ++workers_running;
        }
        std::thread([this, call = std::move(call)]() mutable {
            call.done(run_entry_text(*call.entry, call.args, *call.app));
            std::lock_guard<std::mutex> lock(workers_mutex);
            if (--workers_running == 0) workers_done.notify_all();
        }).detach();
    }
};

CommandExecutor::CommandExecutor(Lookup lookup) : impl_(std::make_unique<Impl>(std::move(lookup))) {}
CommandExecutor::~CommandExecutor() = default;

bool CommandExecutor::submit(std::string name, std::string args_text, AppHandle& app, Done done) {
    const CommandEntry* entry = impl_->lookup(name);
    if (!entry) return false;
    Impl::Call call{entry, std::move(args_text), &app, std::move(done)};
    if (entry->async) {
        impl_->run_async(std::move(call));
    } else {
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            impl_->queue.push_back(std::move(call));
        }
        impl_->wake.notify_one();
    }
    return true;
}

}  // namespace app_lib
