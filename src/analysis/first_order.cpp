/*
 * Derives first-order data for the rows at one wavelength, and serves it as a command that decodes
 * the rows and wavelength from the arguments. Track and stop radius are always filled in. A
 * missing glass index turns the focal values to NaN; otherwise a paraxial marginal trace supplies
 * efl and bfl.
 */
#include "analysis/first_order.hpp"

#include <cmath>
#include <limits>

#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "paraxial.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

ParaxialResult paraxial_analysis(const std::vector<JsSurface>& rows, double wavelength_um) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double total_length = 0.0;
    for (const JsSurface& row : rows) {
        // Image rows and non-finite thicknesses are left out, so one infinite gap cannot make the
        // track infinite; negative gaps count by magnitude.
        if (!row.is_img && std::isfinite(row.thick)) total_length += std::fabs(row.thick);
    }
    const double p = stop_radius(rows);
    if (auto glass = glass_index_failure(rows, wavelength_um)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return ParaxialResult{nan, nan, nan, nan, total_length, p, 2.0 * p, std::move(glass->message), glass->surface};
    }
    const ParaxialMarginal marginal = trace_paraxial_marginal(rows, wavelength_um);
    // The sign of efl is dropped: efl = -100 and P = 5 give fno = 100 / 10 = 10, then na = 1 / 20
    // = 0.05.
    const double fno =
        (std::isfinite(std::fabs(marginal.efl)) && p > 0.0) ? std::fabs(marginal.efl) / (p + p) : kInf;
    const double na = (fno > 0.0 && std::isfinite(fno)) ? 1.0 / (fno + fno) : 0.0;
    return ParaxialResult{marginal.efl, marginal.bfl, fno, na, total_length, p, 2.0 * p, std::nullopt, std::nullopt};
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply paraxial_analysis(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto wavelength = args.req<double>("wavelength");
    return reply_value(analysis::paraxial_analysis(surfaces, wavelength));
}

}  // namespace app_lib::commands
