// Running an external tool with an argument vector (never through a shell).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::update {

struct ToolRun {
    bool started = false;
    std::string start_error;  // the system's text when the tool could not start
    int exit_status = -1;     // 0 on success; -1 when killed by a signal
    std::string out;          // standard output (unless redirected)
    std::string err;          // standard error
    bool output_too_large = false;  // stopped for passing the output limit
};

// Runs argv[0] (looked up on PATH) with the arguments and waits for it.
// When stdout_fd is given, the tool's standard output goes to that file;
// with stdout_limit as well, it passes through here on the way and the tool
// is stopped (output_too_large) once it has written more than the limit.
ToolRun run_tool(const std::vector<std::string>& argv, std::optional<int> stdout_fd = std::nullopt,
                 std::optional<std::uint64_t> stdout_limit = std::nullopt);

// Starts the tool without waiting and without its standard streams. Answers
// the system's text when it cannot be started.
std::optional<std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace app_lib::update
