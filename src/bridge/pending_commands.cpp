// Commands whose computation is not in this build yet: they answer a clear
// error text instead of a result. Each moves to its own file when it is built.
#include "bridge/commands.hpp"

namespace app_lib::commands {

namespace {
Reply not_built(std::string_view name) {
    return Reply::error("command " + std::string(name) + " is not available in this build yet");
}
}  // namespace

Reply glass_catalog_scan(const json::Args&, AppHandle&) { return not_built("glass_catalog_scan"); }
Reply glass_catalog_search(const json::Args&, AppHandle&) { return not_built("glass_catalog_search"); }
Reply glass_get_dispersion(const json::Args&, AppHandle&) { return not_built("glass_get_dispersion"); }
Reply register_custom_glass(const json::Args&, AppHandle&) { return not_built("register_custom_glass"); }
Reply optimize(const json::Args&, AppHandle&) { return not_built("optimize"); }
Reply stop_optimization(const json::Args&, AppHandle&) { return not_built("stop_optimization"); }
Reply get_operand_values(const json::Args&, AppHandle&) { return not_built("get_operand_values"); }
Reply run_sensitivity(const json::Args&, AppHandle&) { return not_built("run_sensitivity"); }
Reply run_monte_carlo(const json::Args&, AppHandle&) { return not_built("run_monte_carlo"); }

}  // namespace app_lib::commands
