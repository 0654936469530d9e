// The command router: the one place that knows the 34 command names, where
// each runs (serially or asynchronously) and which function serves it. Both
// hosts (the desktop window and the loopback test host) hand their calls to
// it; neither knows any command.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json_codec.hpp"

namespace app_lib {

// What a command may ask of the host it runs in.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends an event to the page; may be called from any thread; a failed
    // send is dropped.
    virtual void emit(std::string_view event, const json::Json& payload) = 0;
    // Ends the application with this status.
    virtual void exit(int status) = 0;
};

// A host with no page: events go nowhere, exit is recorded.
class NullAppHandle : public AppHandle {
public:
    void emit(std::string_view, const json::Json&) override {}
    void exit(int status) override { exit_status = status; }
    std::optional<int> exit_status;
};

// One answer: the reply as JSON text, or an error text.
struct Reply {
    bool ok = true;
    std::string text;  // JSON when ok, the plain message otherwise

    static Reply value(const json::Json& v) { return Reply{true, json::dump(v)}; }
    static Reply error(std::string message) { return Reply{false, std::move(message)}; }
};

// Serialises any reply value that has a to_json.
template <class T>
Reply reply_value(const T& v) {
    json::Json j = v;
    return Reply::value(j);
}

using CommandFn = Reply (*)(const json::Args& args, AppHandle& app);

struct CommandEntry {
    std::string_view name;
    bool async;
    CommandFn run;
    // A synchronous command that only reads (an analysis of the rows it is
    // given): it may run alongside the other such calls that arrive in a row,
    // never alongside or across a synchronous call of another kind.
    bool concurrent = false;
};

// The command with exactly this name, or null.
const CommandEntry* find_command(std::string_view name);

// Decodes and runs one command on the calling thread. An unknown name answers
// "Command {} not found"; a failed decode answers the "invalid args" text;
// any exception escaping a command becomes an error text.
Reply invoke(std::string_view name, const json::Json& args, AppHandle& app);
Reply invoke(std::string_view name, std::string_view args_text, AppHandle& app);
inline Reply invoke(std::string_view name, const char* args_text, AppHandle& app) {
    return invoke(name, std::string_view(args_text), app);
}
inline Reply invoke(std::string_view name, const std::string& args_text, AppHandle& app) {
    return invoke(name, std::string_view(args_text), app);
}

// Runs calls the way the hosts need them: synchronous commands one at a time,
// in arrival order, on one command thread; asynchronous ones on worker
// threads. Concurrent synchronous calls that follow one another run side by
// side (a few at a time), all of them after the synchronous calls before
// them and before the ones after them. Each accepted call is answered exactly
// once through its callback.
class CommandExecutor {
public:
    using Done = std::function<void(Reply)>;
    using Lookup = std::function<const CommandEntry*(std::string_view)>;

    // lookup: the command table (the system's own unless given).
    explicit CommandExecutor(Lookup lookup = find_command);
    ~CommandExecutor();
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // Returns false (and never calls done) for a name that is no command.
    // done runs on the thread that ran the command.
    bool submit(std::string name, std::string args_text, AppHandle& app, Done done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
