// Prescriptions for the optimizer tests: the Cooke triplet start design
// (stop semi-diameter 5 mm for an entrance pupil of 10 mm) and a singlet.
#pragma once

#include <limits>
#include <vector>

#include "js_surface.hpp"
#include "optim/operands.hpp"
#include "optim/variables.hpp"

namespace app_lib::optim::testing {

inline JsSurface lens_row(std::optional<double> radius, double thick, const char* glass, double sd,
                          bool is_sto = false, bool is_img = false) {
    JsSurface r;
    r.radius = radius;
    r.thick = thick;
    r.glass = glass;
    r.sd = sd;
    r.is_sto = is_sto;
    r.is_img = is_img;
    return r;
}

inline std::vector<JsSurface> cooke_triplet() {
    return {
        lens_row(22.0136, 3.259, "N-SK16", 7.5),
        lens_row(-435.7604, 6.008, "", 7.5),
        lens_row(-22.2133, 1.0, "F2", 5.5),
        lens_row(20.2919, 4.75, "", 5.0, true),
        lens_row(79.6836, 2.952, "N-SK16", 5.5),
        lens_row(-18.3953, 42.415, "", 8.0),
        lens_row(std::nullopt, 0.0, "", 22.0, false, true),
    };
}

inline const std::vector<double> kCookeFields{0.0, 14.0, 20.0};
inline constexpr double kPrimaryWavelength = 0.55;

// The page's default radius bounds for a radius r0: r0·0.2 and |r0|·5 + 10.
inline JsOptVar radius_variable(const std::vector<JsSurface>& rows, std::uint64_t i) {
    const double r0 = rows[i].radius.value_or(100.0);
    return JsOptVar{i, "radius", r0 * 0.2, std::abs(r0) * 5 + 10};
}

// The Studio's default thickness bounds: 0.1 and max(thick·5, 50).
inline JsOptVar thickness_variable(const std::vector<JsSurface>& rows, std::uint64_t i) {
    return JsOptVar{i, "thickness", 0.1, std::max(rows[i].thick * 5, 50.0)};
}

// The six radii and the three air gaps of the triplet.
inline std::vector<JsOptVar> cooke_radii_and_air_gaps() {
    const auto rows = cooke_triplet();
    std::vector<JsOptVar> v;
    for (std::uint64_t i = 0; i < 6; ++i) v.push_back(radius_variable(rows, i));
    for (std::uint64_t i : {1, 3, 5}) v.push_back(thickness_variable(rows, i));
    return v;
}

// The page's default operand list: one rms_spot of weight 1.
inline std::vector<JsOperand> default_operands() {
    JsOperand op;
    op.kind = "rms_spot";
    return {op};
}

// A biconvex N-BK7 singlet in air focusing on a flat image row.
inline std::vector<JsSurface> singlet(double r1) {
    return {
        lens_row(r1, 5.0, "N-BK7", 10.0, true),
        lens_row(-r1, 95.0, "", 10.0),
        lens_row(std::nullopt, 0.0, "", 10.0, false, true),
    };
}

}  // namespace app_lib::optim::testing
