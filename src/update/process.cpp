/*
 * Launches external programs with posix_spawnp, an explicit argument vector and this process's
 * environment. run_tool sets stdin to /dev/null and stderr to a pipe. Stdout goes to a pipe or
 * straight to a given fd. The pipes are drained with poll until they close, and stdout can be
 * relayed to a file while its bytes are counted against a limit. The tool is then waited on for
 * its exit status. start_detached starts a tool in a new session with all three standard streams
 * on /dev/null, and a detached thread reaps it.
 */
#include "update/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Passed to each spawn so that children inherit this process's environment.
extern char** environ;

namespace app_lib::update {

namespace {

// Points into argv's own strings and ends with the null that exec expects, so the result is valid
// only while argv lives unchanged.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Writes all of data to fd; false on a write error.
bool write_all(int fd, const char* data, std::size_t size) {
    // A partial write advances the pointer and loops, and an interrupted write is retried.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, std::optional<int> stdout_fd,
                 std::optional<std::uint64_t> stdout_limit) {
    ToolRun run;
    // Output bound for a file passes through a pipe so that it can be counted.
    const bool relay = stdout_fd && stdout_limit;
    const bool out_through_pipe = !stdout_fd || relay;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // The pipes are close-on-exec, so the child keeps only the ends dup2'd onto 1 and 2. An unused
    // out_pipe stays at -1, which the later checks test. On failure, every fd opened so far is
    // closed.
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || (out_through_pipe && pipe2(out_pipe, O_CLOEXEC) != 0)) {
        run.start_error = std::strerror(errno);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0) close(fd);
        }
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_through_pipe ? out_pipe[1] : *stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    std::vector<char*> args = c_argv(argv);
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the read side would never see end of file and the
    // drain loop would never finish.
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        // posix_spawnp reports its error as the return value, not through errno.
        run.start_error = std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }
    run.started = true;

    // Drain both pipes until the tool closes them.
    std::vector<pollfd> fds;
    if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
    fds.push_back({err_pipe[0], POLLIN, 0});
    char buf[65536];
    std::uint64_t relayed = 0;
    while (!fds.empty()) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // i advances only past entries that are kept, so erasing a closed pipe leaves i on the
        // next one.
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0 && relay && fds[i].fd == out_pipe[0]) {
                relayed += static_cast<std::uint64_t>(n);
                // Bytes are counted before they are written, so the chunk that crosses the limit
                // is never written. With a limit of 100 and two reads of 64, the second makes 128,
                // and only 64 bytes reach the file.
                if (relayed > *stdout_limit || !write_all(*stdout_fd, buf, static_cast<std::size_t>(n))) {
                    // Past the limit (or the file cannot take more): stop the
                    // tool and read no more of its output.
                    run.output_too_large = relayed > *stdout_limit;
                    // After SIGTERM the stderr pipe is still drained until the tool exits and
                    // closes it.
                    kill(pid, SIGTERM);
                    close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
            } else if (n > 0) {
                (fds[i].fd == err_pipe[0] ? run.err : run.out).append(buf, static_cast<std::size_t>(n));
                ++i;
            } else if (n < 0 && errno == EINTR) {
                ++i;
            } else {
                // End of file (n == 0) or a read error closes this pipe and drops it from polling.
                close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal, including the SIGTERM above, reports -1.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::optional<std::string> start_detached(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Places the child in its own session, detached from this process's controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    std::vector<char*> args = c_argv(argv);
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")";
    // Reap it in the background so it leaves no zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace app_lib::update
