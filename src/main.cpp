// Program entry: the window-less demo-data batch behind "--compute-demo-data",
// otherwise the desktop application.
#include <string_view>
#include <vector>

#include "app_start.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    app_lib::EntryChoice choice = app_lib::choose_entry(args);
    if (choice.batch) return app_lib::run_batch(choice.output_dir);
    return app_lib::run();
}
