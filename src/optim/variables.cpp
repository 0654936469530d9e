/*
 * Maps each optimization variable to one number of one prescription row. parse_param turns the
 * param text into a Target, and row_of clamps the row index. The read path and the write path
 * switch on that same Target, so a value from read_variable_values goes back to the same place
 * through apply_variables. opt_apply writes into a copy of the rows, and variable_bounds lines up
 * lo and hi with the variables' order.
 */
#include "optim/variables.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace app_lib {

namespace json {
// All four fields are required. The spec is a function-local static, built on first use and shared
// afterwards.
const RecordSpec<JsOptVar>& RecordTraits<JsOptVar>::spec() {
    static const RecordSpec<JsOptVar> s{"JsOptVar",
                                        {field("surface_idx", &JsOptVar::surface_idx, Presence::Required),
                                         field("param", &JsOptVar::param, Presence::Required),
                                         field("min", &JsOptVar::min, Presence::Required),
                                         field("max", &JsOptVar::max, Presence::Required)}};
    return s;
}
}  // namespace json

namespace {

constexpr std::string_view kAspherePrefix = "asphere_";

// Caps the asphere index that apply_variables will grow a coefficient list to reach.
constexpr std::uint64_t kMaxAsphereIndex = 1024;

enum class Param { Radius, Thickness, Conic, Asphere, None };

struct Target {
    Param param = Param::None;
    std::uint64_t coefficient = 0;
};

// Matching is exact and case-sensitive. An unknown name gives Param::None, which reads as 0 and
// writes nothing. An "asphere_" name with a bad suffix targets coefficient 0 through
// asphere_index; for example, "asphere_x" writes coefficient 0.
Target parse_param(const std::string& param) {
    if (param == "radius") return {Param::Radius};
    if (param == "thickness") return {Param::Thickness};
    if (param == "conic") return {Param::Conic};
    if (param.starts_with(kAspherePrefix)) {
        return {Param::Asphere, asphere_index(std::string_view(param).substr(kAspherePrefix.size()))};
    }
    return {};
}

// Clamps to the last row: surface_idx 7 with 5 rows gives row 4. rows must be non-empty, since
// rows - 1 wraps at 0; both callers return or skip before this when rows is empty.
std::size_t row_of(const JsOptVar& v, std::size_t rows) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(v.surface_idx, rows - 1));
}

}  // namespace

std::uint64_t asphere_index(std::string_view suffix) {
    if (!suffix.empty() && suffix.front() == '+') suffix.remove_prefix(1);
    if (suffix.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : suffix) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying: value > (UINT64_MAX - digit) / 10 is exactly when value * 10 +
        // digit would exceed 64 bits, so overflow is caught without wrapping.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<double> read_variable_values(const std::vector<JsSurface>& rows,
                                         const std::vector<JsOptVar>& variables) {
    std::vector<double> values;
    values.reserve(variables.size());
    for (const JsOptVar& v : variables) {
        double value = 0.0;
        // With no rows every variable reads as 0, one value per variable, so the vector still
        // matches the variables' count.
        if (!rows.empty()) {
            const JsSurface& row = rows[row_of(v, rows.size())];
            const Target t = parse_param(v.param);
            switch (t.param) {
                case Param::Radius: value = row.radius.value_or(kFlatRadius); break;
                case Param::Thickness: value = row.thick; break;
                case Param::Conic: value = row.k; break;
                case Param::Asphere:
                    // A coefficient past the end of the list reads as 0, the same value
                    // apply_variables fills a grown list with.
                    value = t.coefficient < row.asphere_coeffs.size() ? row.asphere_coeffs[t.coefficient] : 0.0;
                    break;
                case Param::None: break;
            }
        }
        values.push_back(value);
    }
    return values;
}

void apply_variables(std::vector<JsSurface>& rows, const std::vector<JsOptVar>& variables,
                     std::span<const double> x) {
    if (rows.empty()) return;
    // Surplus variables or surplus values are ignored, e.g. 3 variables with 2 values write only
    // the first two.
    const std::size_t count = std::min(variables.size(), x.size());
    for (std::size_t i = 0; i < count; ++i) {
        JsSurface& row = rows[row_of(variables[i], rows.size())];
        const double value = x[i];
        const Target t = parse_param(variables[i].param);
        switch (t.param) {
            case Param::Radius:
                // |value| below 1e9 is stored as given. 2e9 or -2e9 resets the radius to flat,
                // which then reads back as kFlatRadius (1e10), still on the flat side of the
                // threshold.
                if (std::abs(value) < kFlatRadiusThreshold) row.radius = value;
                else row.radius.reset();
                break;
            // fmax floors the thickness: -3 becomes 0.001. A NaN value also becomes 0.001, since
            // fmax returns the other argument when one is NaN.
            case Param::Thickness: row.thick = std::fmax(value, kMinThickness); break;
            case Param::Conic: row.k = value; break;
            case Param::Asphere:
                // An index far beyond any real asphere is left unwritten
                // rather than growing the list without limit.
                if (t.coefficient < kMaxAsphereIndex) {
                    // Growing zero-fills the gap: writing asphere_4 into a 2-entry list gives 5
                    // entries, with entries 2 and 3 set to 0.
                    if (row.asphere_coeffs.size() <= t.coefficient) row.asphere_coeffs.resize(t.coefficient + 1, 0.0);
                    row.asphere_coeffs[t.coefficient] = value;
                }
                break;
            case Param::None: break;
        }
    }
}

std::vector<JsSurface> opt_apply(const std::vector<JsSurface>& rows,
                                 const std::vector<JsOptVar>& variables, std::span<const double> x) {
    std::vector<JsSurface> out(rows);
    apply_variables(out, variables, x);
    return out;
}

optim::Bounds variable_bounds(const std::vector<JsOptVar>& variables) {
    optim::Bounds b;
    for (const JsOptVar& v : variables) {
        // lo[i] and hi[i] belong to variables[i]; min and max are copied unchanged.
        b.lo.push_back(v.min);
        b.hi.push_back(v.max);
    }
    return b;
}

}  // namespace app_lib
