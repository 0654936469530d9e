// Commands whose computation is not in this build yet: they answer a clear
// error text instead of a result. Each moves to its own file when it is built.
#include "bridge/commands.hpp"

namespace app_lib::commands {

namespace {
Reply not_built(std::string_view name) {
    return Reply::error("command " + std::string(name) + " is not available in this build yet");
}
}  // namespace

Reply run_sensitivity(const json::Args&, AppHandle&) { return not_built("run_sensitivity"); }
Reply run_monte_carlo(const json::Args&, AppHandle&) { return not_built("run_monte_carlo"); }

}  // namespace app_lib::commands
