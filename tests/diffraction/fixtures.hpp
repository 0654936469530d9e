// Small prescriptions for the diffraction tests.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "js_surface.hpp"

namespace diffraction_fixtures {

inline app_lib::JsSurface row(std::optional<double> radius, double thick, std::string glass, double sd,
                              bool stop = false, bool image = false) {
    app_lib::JsSurface s;
    s.radius = radius;
    s.thick = thick;
    s.glass = std::move(glass);
    s.sd = sd;
    s.is_sto = stop;
    s.is_img = image;
    return s;
}

// The start design's Cooke triplet, object row left out, EPD 10.
inline std::vector<app_lib::JsSurface> cooke_triplet() {
    return {row(22.0136, 3.259, "N-SK16", 7.5),   row(-435.7604, 6.008, "", 7.5),
            row(-22.2133, 1.0, "F2", 5.5),        row(20.2919, 4.75, "", 5.0, true),
            row(79.6836, 2.952, "N-SK16", 5.5),   row(-18.3953, 42.415, "", 8.0),
            row(std::nullopt, 0.0, "", 22.0, false, true)};
}

// A flat glass plate in air followed by a flat image: every ray of an
// on-axis collimated beam has the same path.
inline std::vector<app_lib::JsSurface> flat_plate(int stop_row) {
    return {row(std::nullopt, 5.0, "N-BK7", 10.0, stop_row == 0), row(std::nullopt, 20.0, "", 10.0, stop_row == 1),
            row(std::nullopt, 0.0, "", 30.0, false, true)};
}

}  // namespace diffraction_fixtures
