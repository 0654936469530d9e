/*
 * Maps each command name the page may send to its table entry: the name, whether the command runs
 * asynchronously, the adapter in commands that serves it, and, for the analyses from
 * paraxial_analysis to through_focus_mtf except trace_test, a flag that they may run alongside the
 * other analyses. Only compute_mtf_curves, optimize and run_monte_carlo are marked asynchronous.
 * find_command scans this constant table and returns a pointer into it, which stays valid for the
 * program's whole run.
 */
#include "bridge/commands.hpp"

namespace app_lib {

namespace {

// name, runs asynchronously, adapter, may run alongside the other analyses
constexpr CommandEntry kCommands[] = {
    {"read_file", false, &commands::read_file},
    {"write_file", false, &commands::write_file},
    {"write_bytes", false, &commands::write_bytes},
    {"quit_app", false, &commands::quit_app},
    {"glass_catalog_scan", false, &commands::glass_catalog_scan},
    {"glass_catalog_search", false, &commands::glass_catalog_search},
    {"glass_get_dispersion", false, &commands::glass_get_dispersion},
    {"register_custom_glass", false, &commands::register_custom_glass},
    {"list_coating_materials", false, &commands::list_coating_materials},
    {"get_coating_material_nk", false, &commands::get_coating_material_nk},
    {"compute_coating_tmm", false, &commands::compute_coating_tmm},
    {"paraxial_analysis", false, &commands::paraxial_analysis, true},
    {"trace_prescription", false, &commands::trace_prescription, true},
    {"trace_test", false, &commands::trace_test},
    {"trace_with_field", false, &commands::trace_with_field, true},
    {"spot_diagram", false, &commands::spot_diagram, true},
    {"ray_fan", false, &commands::ray_fan, true},
    {"find_best_focus_rms", false, &commands::find_best_focus_rms, true},
    {"chromatic_aberration", false, &commands::chromatic_aberration, true},
    {"seidel_aberrations", false, &commands::seidel_aberrations, true},
    {"distortion_curve", false, &commands::distortion_curve, true},
    {"vignetting_map", false, &commands::vignetting_map, true},
    {"wavefront_map", false, &commands::wavefront_map, true},
    {"huygens_psf", false, &commands::huygens_psf, true},
    {"through_focus_mtf", false, &commands::through_focus_mtf, true},
    {"compute_mtf_curves", true, &commands::compute_mtf_curves},
    {"optimize", true, &commands::optimize},
    {"stop_optimization", false, &commands::stop_optimization},
    {"get_operand_values", false, &commands::get_operand_values},
    {"run_sensitivity", false, &commands::run_sensitivity},
    {"run_monte_carlo", true, &commands::run_monte_carlo},
    {"update_check", false, &commands::update_check},
    {"update_download_only", false, &commands::update_download_only},
    {"update_install_downloaded", false, &commands::update_install_downloaded},
};

}  // namespace

// Each name appears once in the table, so the first match is the only one.
const CommandEntry* find_command(std::string_view name) {
    // Names are 7 to 25 characters: compare lengths first, then the text.
    for (const CommandEntry& e : kCommands) {
        if (e.name.size() == name.size() && e.name == name) return &e;
    }
    // An unknown name, the empty one included, gives nullptr, which the caller has to check before
    // it uses the entry.
    return nullptr;
}

}  // namespace app_lib
