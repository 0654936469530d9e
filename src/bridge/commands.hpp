// The adapters the router calls, one per command: each decodes its arguments
// in the command table's order, calls the computation and returns its reply.
// Each lives in the file of the command it serves.
#pragma once

#include "bridge/router.hpp"

namespace app_lib::commands {

// Takes the required string "path"; refuses a path not starting with '/', anything that is not a
// regular file, and files over 256 MiB; replies with the text only if it is valid UTF-8.
Reply read_file(const json::Args& args, AppHandle& app);
// Takes "path" and "content"; writes a temporary beside the target, fsyncs it and renames it over
// the target, keeping the old file's permissions; a symbolic link is followed to the file it
// names.
Reply write_file(const json::Args& args, AppHandle& app);
// Same as write_file, but "data" is a list of byte values instead of text.
Reply write_bytes(const json::Args& args, AppHandle& app);
// Ignores its arguments, asks the application to exit with status 0 and replies null.
Reply quit_app(const json::Args& args, AppHandle& app);
Reply glass_catalog_scan(const json::Args& args, AppHandle& app);
Reply glass_catalog_search(const json::Args& args, AppHandle& app);
Reply glass_get_dispersion(const json::Args& args, AppHandle& app);
Reply register_custom_glass(const json::Args& args, AppHandle& app);
Reply list_coating_materials(const json::Args& args, AppHandle& app);
Reply get_coating_material_nk(const json::Args& args, AppHandle& app);
Reply compute_coating_tmm(const json::Args& args, AppHandle& app);
Reply paraxial_analysis(const json::Args& args, AppHandle& app);
Reply trace_prescription(const json::Args& args, AppHandle& app);
Reply trace_test(const json::Args& args, AppHandle& app);
Reply trace_with_field(const json::Args& args, AppHandle& app);
Reply spot_diagram(const json::Args& args, AppHandle& app);
Reply ray_fan(const json::Args& args, AppHandle& app);
Reply find_best_focus_rms(const json::Args& args, AppHandle& app);
Reply chromatic_aberration(const json::Args& args, AppHandle& app);
Reply seidel_aberrations(const json::Args& args, AppHandle& app);
Reply distortion_curve(const json::Args& args, AppHandle& app);
Reply vignetting_map(const json::Args& args, AppHandle& app);
Reply wavefront_map(const json::Args& args, AppHandle& app);
// Its "opdGrid" list is the only argument with a limit that applies to one command alone: at most
// 256 × 256 values.
Reply huygens_psf(const json::Args& args, AppHandle& app);
Reply through_focus_mtf(const json::Args& args, AppHandle& app);
Reply compute_mtf_curves(const json::Args& args, AppHandle& app);
Reply optimize(const json::Args& args, AppHandle& app);
Reply stop_optimization(const json::Args& args, AppHandle& app);
Reply get_operand_values(const json::Args& args, AppHandle& app);
Reply run_sensitivity(const json::Args& args, AppHandle& app);
Reply run_monte_carlo(const json::Args& args, AppHandle& app);
Reply update_check(const json::Args& args, AppHandle& app);
Reply update_download_only(const json::Args& args, AppHandle& app);
Reply update_install_downloaded(const json::Args& args, AppHandle& app);

}  // namespace app_lib::commands
