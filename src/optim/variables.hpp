// Optimization variables: which numbers of the prescription an optimizer may
// change (a radius, a thickness, a conic constant or one even asphere
// coefficient of one row), how their values are read from the rows and how
// a vector of values is written back into a copy of the rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"
#include "optim/objective.hpp"

namespace app_lib {

// One variable as the page sends it.
struct JsOptVar {
    std::uint64_t surface_idx = 0;  // row index; past the end names the last row
    std::string param;              // "radius", "thickness", "conic" or "asphere_<k>"
    double min = 0.0;
    double max = 0.0;
};

namespace json {
template <>
struct RecordTraits<JsOptVar> {
    static const RecordSpec<JsOptVar>& spec();
};
}  // namespace json

// A radius this large or larger is written as a flat row; a flat row reads
// as kFlatRadius.
inline constexpr double kFlatRadiusThreshold = 1e9;
inline constexpr double kFlatRadius = 1e10;
inline constexpr double kMinThickness = 0.001;

// The coefficient index of an "asphere_" parameter: the suffix as an
// unsigned decimal (an optional leading '+'); 0 for an empty suffix, any
// other character or a value beyond 64 bits.
std::uint64_t asphere_index(std::string_view suffix);

// The current value of every variable, in list order.
std::vector<double> read_variable_values(const std::vector<JsSurface>& rows,
                                         const std::vector<JsOptVar>& variables);

// A copy of the rows with the first min(variables, x) variables written, in
// order (a later variable on the same number wins). Only the thickness floor
// and the flat-radius threshold act here; bounds are the optimizers' job.
std::vector<JsSurface> opt_apply(const std::vector<JsSurface>& rows,
                                 const std::vector<JsOptVar>& variables, std::span<const double> x);

// The same into an existing copy of the rows (reused across evaluations).
void apply_variables(std::vector<JsSurface>& rows, const std::vector<JsOptVar>& variables,
                     std::span<const double> x);

// The bounds of the variables, for the optimizer cores.
optim::Bounds variable_bounds(const std::vector<JsOptVar>& variables);

}  // namespace app_lib
