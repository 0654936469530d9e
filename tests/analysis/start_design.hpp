// The page's start design (a Cooke triplet, N-SK16 / F2, stop semi-diameter
// 5 mm) as the page sends it, object row left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "js_surface.hpp"

namespace app_lib::testing {

// Builds one surface row from the fields the tests vary. Any other JsSurface member keeps its
// default. A radius of std::nullopt matches the JSON null the page sends for the image row.
inline JsSurface row(std::optional<double> radius, double thick, std::string glass, double sd,
                     bool is_sto = false, bool is_img = false) {
    JsSurface r;
    r.radius = radius;
    r.thick = thick;
    r.glass = std::move(glass);
    r.sd = sd;
    r.is_sto = is_sto;
    r.is_img = is_img;
    return r;
}

// Seven rows: index 3 is the stop and index 6 the image row with thickness 0. Tests index into
// this list (rows[3].sd), so reordering it changes what they check.
inline std::vector<JsSurface> start_design() {
    return {
        row(22.0136, 3.259, "N-SK16", 7.5),
        row(-435.7604, 6.008, "", 7.5),
        row(-22.2133, 1.0, "F2", 5.5),
        row(20.2919, 4.75, "", 5.0, true),
        row(79.6836, 2.952, "N-SK16", 5.5),
        row(-18.3953, 42.415, "", 8.0),
        row(std::nullopt, 0.0, "", 22.0, false, true),
    };
}

// The same rows as the page's JSON argument.
inline const char* start_design_json() {
    // Must describe the same seven rows as start_design, with isSto and isImg for is_sto and
    // is_img and null for the image radius; a test comparing the two forms only holds while they
    // match.
    return R"([
      {"type":"Standard","radius":22.0136,"thick":3.259,"glass":"N-SK16","sd":7.5,"isImg":false,"isSto":false},
      {"type":"Standard","radius":-435.7604,"thick":6.008,"glass":"","sd":7.5,"isImg":false,"isSto":false},
      {"type":"Standard","radius":-22.2133,"thick":1.0,"glass":"F2","sd":5.5,"isImg":false,"isSto":false},
      {"type":"Standard","radius":20.2919,"thick":4.75,"glass":"","sd":5.0,"isImg":false,"isSto":true},
      {"type":"Standard","radius":79.6836,"thick":2.952,"glass":"N-SK16","sd":5.5,"isImg":false,"isSto":false},
      {"type":"Standard","radius":-18.3953,"thick":42.415,"glass":"","sd":8.0,"isImg":false,"isSto":false},
      {"type":"Standard","radius":null,"thick":0,"glass":"","sd":22.0,"isImg":true,"isSto":false}
    ])";
}

}  // namespace app_lib::testing
