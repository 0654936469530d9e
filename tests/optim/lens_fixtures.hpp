// Prescriptions for the optimizer tests: the Cooke triplet start design
// (stop semi-diameter 5 mm for an entrance pupil of 10 mm) and a singlet.
#pragma once

#include <limits>
#include <vector>

#include "../analysis/start_design.hpp"
#include "js_surface.hpp"
#include "optim/operands.hpp"
#include "optim/variables.hpp"

namespace app_lib::optim::testing {

// One row, and the start design, as the analysis tests build them.
inline JsSurface lens_row(std::optional<double> radius, double thick, const char* glass, double sd,
                          bool is_sto = false, bool is_img = false) {
    return app_lib::testing::row(radius, thick, glass, sd, is_sto, is_img);
}

inline std::vector<JsSurface> cooke_triplet() { return app_lib::testing::start_design(); }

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
