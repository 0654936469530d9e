/*
 * Computes a Huygens PSF from an OPD grid the caller supplies. The grid side is clamped and a bad
 * F-number or focal length is replaced by a default before the library call. The command turns
 * JSON nulls into NaN and returns a size mismatch as an error reply.
 */
#include "analysis/diffraction/huygens_psf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bridge/commands.hpp"

namespace app_lib {

std::variant<prismor::HuygensPsfResult, std::string> huygens_psf_of_grid(const std::vector<double>& opd_grid,
                                                                         std::uint64_t grid_size, double f_number,
                                                                         double efl_mm, double wavelength_um) {
    // grid_size 100 becomes 64 and needs 4096 values; values beyond n * n are ignored through
    // first(n * n).
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(grid_size, 8, 64));
    if (opd_grid.size() < n * n)
        return "OPD grid holds " + std::to_string(opd_grid.size()) + " values but grid size " + std::to_string(n) +
               " needs " + std::to_string(n * n);
    // A NaN, zero or negative F-number becomes 8.
    const double f = (std::isfinite(f_number) && f_number > 0.0) ? f_number : 8.0;
    const double efl = (std::isfinite(efl_mm) && efl_mm > 0.0) ? efl_mm : 50.0;
    return prismor::compute_huygens_psf(std::span<const double>(opd_grid).first(n * n), n, n, f, efl,
                                        wavelength_um);
}

namespace commands {

Reply huygens_psf(const json::Args& args, AppHandle&) {
    const auto grid = args.req<std::vector<std::optional<double>>>("opdGrid");
    const std::uint64_t grid_size = args.count("gridSize");
    const double f_number = args.req<double>("fNumber");
    const double efl_mm = args.req<double>("eflMm");
    const double wavelength = args.req<double>("wavelength");

    // Nulls become NaN, so each missing sample keeps its index in the grid.
    std::vector<double> opd(grid.size());
    for (std::size_t k = 0; k < grid.size(); ++k)
        opd[k] = grid[k].value_or(std::numeric_limits<double>::quiet_NaN());
    auto result = huygens_psf_of_grid(opd, grid_size, f_number, efl_mm, wavelength);
    // A size error is sent as an error reply instead of a value.
    if (auto* error = std::get_if<std::string>(&result)) return Reply::error(*error);
    return reply_value(std::get<prismor::HuygensPsfResult>(result));
}

}  // namespace commands
}  // namespace app_lib
