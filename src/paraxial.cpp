// The y-nu marginal-ray trace from an object at infinity.
//
// Indices are signed: a mirror reflects in the medium before it, adds power
// phi = (n' - n)/R with n' = -n (that is, -2n/R) and reverses the sign of the
// index after it, so reduced thicknesses t/n stay positive in the folded
// gaps (whose thicknesses are negative). Without mirrors every index is
// positive and this is the plain y-nu trace.
//
// The image row ends the trace: the image lies in the medium before it, so
// neither its glass nor its curvature bends the ray, and the focal length is
// the reciprocal of the system's power, -y0 / (nu) with the reduced slope,
// whatever medium the image lies in.
#include "paraxial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "system_builder.hpp"

namespace app_lib {

ParaxialMarginal trace_paraxial_marginal(const std::vector<JsSurface>& rows, double wavelength_um) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (rows.empty()) return {kInf, kInf, 0.0};
    const std::size_t count = rows.size();

    // Signed index of the gap after every row; the image row ends in the
    // medium before it.
    auto is_image = [&](std::size_t i) { return i + 1 == count && rows[i].is_img; };
    const std::vector<double> signed_index = signed_gap_indices_for_wl(rows, wavelength_um);
    std::vector<double> index(signed_index.begin() + 1, signed_index.end());
    if (is_image(count - 1)) index[count - 1] = signed_index[count - 1] < 0.0 ? -1.0 : 1.0;

    double largest_sd = 0.0;
    for (const JsSurface& r : rows) {
        if (!std::isnan(r.sd)) largest_sd = std::max(largest_sd, r.sd);
    }
    const double y0 = std::max(0.01 * largest_sd, 1e-6);
    const std::size_t w = rows.back().is_img ? (count >= 2 ? count - 2 : 0) : count - 1;

    auto power = [&](std::size_t i) {
        const auto& radius = rows[i].radius;
        if (is_image(i)) return 0.0;
        if (!radius || !std::isfinite(*radius) || std::fabs(*radius) <= 1e-10) return 0.0;
        const double n_before = i == 0 ? 1.0 : index[i - 1];
        return (index[i] - n_before) / *radius;
    };

    std::vector<double> y(count), nu(count);
    y[0] = y0;
    nu[0] = -y0 * power(0);
    for (std::size_t i = 1; i < count; ++i) {
        y[i] = y[i - 1] + (nu[i - 1] / index[i - 1]) * rows[i - 1].thick;
        nu[i] = nu[i - 1] - y[i] * power(i);
    }

    // The final slope against the direction of travel, so that a converging
    // system reads u_final < 0 and efl > 0 after any number of reflections.
    const double u_final = nu[count - 1] / std::fabs(index[count - 1]);
    if (std::fabs(u_final) < 1e-12) return {kInf, kInf, u_final};
    const double efl = -y0 / u_final;
    // The back focus is signed along z, as the thicknesses are.
    const double bfl = -y[w] / (nu[w] / index[w]);
    return {efl, bfl, u_final};
}

}  // namespace app_lib
