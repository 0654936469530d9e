// One prescription row as the page sends it ("surfaces" argument): decoded
// from an object keyed by name or an array in key order, written back as an
// object with all fifteen keys.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"

namespace app_lib {

struct JsSurface {
    std::string type = "Standard";              // "type"
    std::optional<double> radius;               // "radius", none = flat
    double thick = 0.0;                         // "thick", mm
    std::string glass;                          // "glass": "", "air", "mirror" or a glass name
    double sd = 0.0;                            // "sd", mm
    bool is_img = false;                        // "isImg"
    bool is_sto = false;                        // "isSto"
    double k = 0.0;                             // "k"
    std::vector<double> asphere_coeffs;         // "asphereCoeffs": r^4, r^6, ...
    double cone_angle = 0.0;                    // "coneAngle", degrees
    std::optional<double> radius_x;             // "radiusX"
    std::optional<double> radius_y;             // "radiusY"
    double k_x = 0.0;                           // "kX"
    double k_y = 0.0;                           // "kY"
    std::vector<std::array<double, 2>> odd_coeffs;  // "oddCoeffs": [power, coefficient]
};

// Written form: all fifteen keys in declaration order, absent radii as null.
void to_json(json::Json& out, const JsSurface& row);

namespace json {
template <>
struct RecordTraits<JsSurface> {
    static const RecordSpec<JsSurface>& spec();
};
}  // namespace json

}  // namespace app_lib
