// Program start-up shared by the entry and the desktop: the command line's
// batch switch, the compiled-in application configuration, the resource
// directory and the set-up hook that points the glass catalogue at it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

// What main() should do with its arguments (program name first).
struct EntryChoice {
    bool batch = false;      // "--compute-demo-data" as the first argument
    std::string output_dir;  // the batch's directory
};
EntryChoice choose_entry(const std::vector<std::string_view>& argv);

// Runs the batch; on failure prints its error on one line to standard error.
// Returns the process status: 0, or 101 on failure.
int run_batch(const std::string& output_dir);

// The application's compiled-in configuration.
struct AppConfig {
    std::string product_name = "Brindaso";
    std::string version = "0.2.0";
    std::string identifier = "org.brindaso.workbench";
    std::string window_label = "main";
    std::string window_title = "Brindaso";
    std::string page = "index.html";
    int width = 1400;
    int height = 900;
    unsigned char background[4] = {29, 29, 29, 255};  // #1D1D1D, opaque
};

// The folder the program's resources lie in: the executable's own folder.
std::optional<std::filesystem::path> resource_dir();

// resources/"glass" when that is an existing directory.
std::optional<std::filesystem::path> glass_dir_in(const std::optional<std::filesystem::path>& resources);

// The set-up hook: when resource_dir/"glass" is an existing directory, hands
// it to the glass catalogue (first value wins). Never fails.
void setup_hook(const std::optional<std::filesystem::path>& resources);

// Builds the configuration on its own thread with an 8 MiB stack, as the
// start-up requires. Prints the fatal report and returns nullopt on failure.
std::optional<AppConfig> create_context();

// The desktop application: returns the process status when it ends.
int run();

}  // namespace app_lib
