// Decoding and writing of prescription rows.
#include "js_surface.hpp"

namespace app_lib {

void to_json(json::Json& out, const JsSurface& row) {
    // Assigning a fresh object drops whatever out held before, so every call writes exactly these
    // keys in this order.
    out = json::Json::object();
    // Every key is written even when it holds its default value, so reading this output back never
    // relies on field defaults.
    out["type"] = row.type;
    out["radius"] = row.radius;
    out["thick"] = row.thick;
    out["glass"] = row.glass;
    out["sd"] = row.sd;
    out["isImg"] = row.is_img;
    out["isSto"] = row.is_sto;
    out["k"] = row.k;
    out["asphereCoeffs"] = row.asphere_coeffs;
    out["coneAngle"] = row.cone_angle;
    out["radiusX"] = row.radius_x;
    out["radiusY"] = row.radius_y;
    out["kX"] = row.k_x;
    out["kY"] = row.k_y;
    out["oddCoeffs"] = row.odd_coeffs;
}

namespace json {

// Built on the first call and kept for the program's life, so the returned reference stays valid.
// The list order is the position order of the array form and matches the key order to_json writes;
// a field added here needs its key added there at the same place.
const RecordSpec<JsSurface>& RecordTraits<JsSurface>::spec() {
    // In an array the first five positions must be present ("radius" may be
    // null); the rest may be left off.
    static const RecordSpec<JsSurface> s{
        "JsSurface",
        {
            field("type", &JsSurface::type, Presence::DefaultInObject),
            field("radius", &JsSurface::radius, Presence::DefaultInObject),
            field("thick", &JsSurface::thick, Presence::Required),
            field("glass", &JsSurface::glass, Presence::Required),
            field("sd", &JsSurface::sd, Presence::Required),
            field("isImg", &JsSurface::is_img, Presence::Default),
            field("isSto", &JsSurface::is_sto, Presence::Default),
            field("k", &JsSurface::k, Presence::Default),
            field("asphereCoeffs", &JsSurface::asphere_coeffs, Presence::Default),
            field("coneAngle", &JsSurface::cone_angle, Presence::Default),
            field("radiusX", &JsSurface::radius_x, Presence::Default),
            field("radiusY", &JsSurface::radius_y, Presence::Default),
            field("kX", &JsSurface::k_x, Presence::Default),
            field("kY", &JsSurface::k_y, Presence::Default),
            field("oddCoeffs", &JsSurface::odd_coeffs, Presence::Default),
        },
    };
    return s;
}

}  // namespace json
}  // namespace app_lib
