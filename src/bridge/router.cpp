/*
 * Runs commands by name: invoke finds an entry, decodes its argument text and runs it on the
 * caller's thread, turning argument errors and escaping exceptions into error replies.
 * CommandExecutor queues synchronous calls for one serial thread that takes them in arrival order,
 * hands runs of concurrent entries to a bounded set of side threads, and waits for those to finish
 * before any non-concurrent call. Asynchronous entries skip the queue and each get a detached
 * worker thread. CallThreads counts both kinds of thread, and destroying the executor drains the
 * queue, then waits for every count to reach zero.
 */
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

// ArgError is a plain struct, not a std::exception, so its handler must come before catch (...) or
// it would be reported as a bare failure.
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
    // Empty text runs the command with an empty object, so a command with no arguments can be
    // called with "", and a required key then fails with the missing-argument reason.
    if (args_text.empty()) return run_entry(entry, json::Json::object(), app);
    std::string error;
    std::optional<json::Json> args = json::parse(args_text, &error);
    // Text that is not JSON has no key to blame, so it gets this message instead of the per-key
    // "invalid args" form.
    if (!args) return Reply::error("invalid arguments for command `" + std::string(entry.name) + "`: " + error);
    return run_entry(entry, *args, app);
}

}  // namespace

Reply invoke(std::string_view name, const json::Json& args, AppHandle& app) {
    const CommandEntry* entry = find_command(name);
    // The name is checked before anything is parsed, so an unknown name with malformed arguments
    // still answers "not found".
    if (!entry) return Reply::error(not_found(name));
    return run_entry(*entry, args, app);
}

Reply invoke(std::string_view name, std::string_view args_text, AppHandle& app) {
    const CommandEntry* entry = find_command(name);
    if (!entry) return Reply::error(not_found(name));
    return run_entry_text(*entry, args_text, app);
}

// Calls each running on a thread of their own, counted so that the executor
// can wait for them.
class CallThreads {
public:
    // running_ rises before the thread exists, so a wait_until_at_most made right after start
    // already counts this call; the count falls and waiters wake only after fn has returned.
    template <class Fn>
    void start(Fn fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
        }
        std::thread([this, fn = std::move(fn)]() mutable {
            fn();
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            done_.notify_all();
        }).detach();
    }

    // Waits until at most `most` of them are running.
    void wait_until_at_most(int most) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return running_ <= most; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int running_ = 0;
};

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
    CallThreads side;
    // hardware_concurrency may report 0; the clamp gives 2 then, and 8 on a 16-thread machine.
    const int side_limit = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));

    std::thread serial;

    // Asynchronous calls each run on their own worker thread; the executor
    // waits for them when it is destroyed.
    CallThreads workers;

    Lookup lookup;

    // serial is declared after the mutex, queue, flags and side, so all of them are built before
    // the thread starts using them.
    explicit Impl(Lookup l) : serial([this] { serial_loop(); }), lookup(std::move(l)) {}

    // stopping is set under the lock so serial_loop cannot miss it between its check and its wait;
    // serial_loop still runs whatever is queued, so every accepted call is answered before the
    // side and worker counts are awaited.
    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        serial.join();
        side.wait_until_at_most(0);
        workers.wait_until_at_most(0);
    }

    // The call run to its reply, as a thread runs it.
    static auto runner(Call call) {
        return [call = std::move(call)]() mutable { call.done(run_entry_text(*call.entry, call.args, *call.app)); };
    }

    void serial_loop() {
        for (;;) {
            Call call;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                // The loop ends only once the queue is empty, even after stopping is set.
                if (queue.empty()) return;
                call = std::move(queue.front());
                queue.pop_front();
            }
            if (call.entry->concurrent) {
                // Leaves room for one more: with a limit of 4 this blocks until at most 3 run,
                // then starts the fourth.
                side.wait_until_at_most(side_limit - 1);
                side.start(runner(std::move(call)));
            } else {
                // Blocks until every side call has finished, so a non-concurrent call never
                // overlaps them, and because this thread is busy, no later call starts until it
                // returns.
                side.wait_until_at_most(0);
                call.done(run_entry_text(*call.entry, call.args, *call.app));
            }
        }
    }

    void run_async(Call call) { workers.start(runner(std::move(call))); }
};

CommandExecutor::CommandExecutor(Lookup lookup) : impl_(std::make_unique<Impl>(std::move(lookup))) {}
CommandExecutor::~CommandExecutor() = default;

// app is kept by address and used later on another thread, so it must outlive the call's reply.
// Async calls bypass the queue, so their order relative to synchronous calls is not kept.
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
