/*
 * Handles program start-up: picks between the batch run and the desktop from argv, finds the
 * resource folder beside the executable, and points the glass catalogue at its "glass" subfolder.
 * `create_context` builds the configuration on a separate 8 MiB-stack thread and waits for it. It
 * returns nullopt after printing a message when either the thread or the construction fails.
 */
#include "app_start.hpp"

#include <cstdio>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

#include "demo/demo_data.hpp"
#include "glass_lookup.hpp"

namespace app_lib {

EntryChoice choose_entry(const std::vector<std::string_view>& argv) {
    EntryChoice choice;
    // Only an exact match in the first argument selects the batch, and any arguments after the
    // directory are ignored.
    if (argv.size() >= 2 && argv[1] == "--compute-demo-data") {
        choice.batch = true;
        // The default directory is relative, so it resolves against the current working directory.
        choice.output_dir = argv.size() >= 3 ? std::string(argv[2]) : std::string("../ui/demo-data");
    }
    return choice;
}

int run_batch(const std::string& output_dir) {
    std::string error;
    if (run_compute_demo_data(output_dir, &error) == 0) return 0;
    // Carriage returns are replaced along with newlines, so a multi-line error prints as one line.
    for (char& c : error) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    return 101;
}

std::optional<std::filesystem::path> resource_dir() {
    std::error_code ec;
    // Reads the Linux /proc link to the running executable. Any error or an empty result gives
    // nullopt.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::optional<std::filesystem::path> glass_dir_in(const std::optional<std::filesystem::path>& resources) {
    if (!resources) return std::nullopt;
    std::filesystem::path glass = *resources / "glass";
    // The error_code overload reports failure through ec instead of throwing. On error
    // is_directory returns false, so the function gives nullopt.
    std::error_code ec;
    if (!std::filesystem::is_directory(glass, ec)) return std::nullopt;
    return glass;
}

void setup_hook(const std::optional<std::filesystem::path>& resources) {
    if (std::optional<std::filesystem::path> glass = glass_dir_in(resources)) set_catalog_db_path(*glass);
}

namespace {

struct ContextJob {
    std::optional<AppConfig> config;
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        // Any exception from building the configuration is caught here, on the thread that threw
        // it. An exception leaving the thread function would end the process.
        job->config.emplace();
    } catch (...) {
        job->config.reset();
    }
    return nullptr;
}

}  // namespace

std::optional<AppConfig> create_context() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack size must be set on the attributes before pthread_create.
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_context, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns the error number itself rather than setting errno, so strerror is
    // given rc.
    if (rc != 0) {
        std::fprintf(stderr, "fatal error: unable to create thread with 8MiB stack: %s (os error %d)\n",
                     std::strerror(rc), rc);
        return std::nullopt;
    }
    // The join must finish before `job` is read or goes out of scope, because the thread writes
    // into this stack object.
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "error: creating the application context failed\n");
        return std::nullopt;
    }
    return job.config;
}

}  // namespace app_lib
