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

// A perfect F/5 parabolic mirror (R -200, k -1, focus 100 mm behind the
// vertex, stop semi-diameter 10), with or without a flat entrance row 50 mm
// in front of it.
inline std::vector<app_lib::JsSurface> parabola(bool entrance_row) {
    app_lib::JsSurface mirror = row(-200.0, -100.0, "mirror", 10.0, true);
    mirror.type = "Conic";
    mirror.k = -1.0;
    std::vector<app_lib::JsSurface> rows;
    if (entrance_row) rows.push_back(row(std::nullopt, 50.0, "", 15.0));
    rows.push_back(mirror);
    rows.push_back(row(std::nullopt, 0.0, "", 5.0, false, true));
    return rows;
}

// The UV Projection example's rows (object row left out: the object lies
// 110.85884 mm in front of the first row, with an object-side NA of 0.133,
// at 0.248 um in the glass "SiO2_248nm").
inline constexpr double kUvObjectDistance = 110.85884;
inline constexpr double kUvObjectNa = 0.133;
inline std::vector<app_lib::JsSurface> uv_projection() {
    return {
            row(924.63606, 25, "SiO2_248nm", 66.4),
            row(-924.63606, 12, "", 67.8),
            row(924.63606, 25, "SiO2_248nm", 68.9),
            row(-924.63606, 12, "", 69.2),
            row(-711.25851, 25, "SiO2_248nm", 69.1),
            row(711.25851, 12, "", 69.9),
            row(-711.25851, 25, "SiO2_248nm", 70.4),
            row(711.25851, 12, "", 73.4),
            row(924.63606, 25, "SiO2_248nm", 75.6),
            row(-924.63606, 12, "", 77.5),
            row(924.63606, 25, "SiO2_248nm", 79.5),
            row(-924.63606, 12, "", 80.3),
            row(-1027.3734, 25, "SiO2_248nm", 80.5),
            row(1027.3734, 12, "", 81.8),
            row(924.63606, 25, "SiO2_248nm", 83),
            row(-924.63606, 12, "", 83.7),
            row(924.63606, 25, "SiO2_248nm", 83.8),
            row(-924.63606, 12, "", 83.4),
            row(462.31803, 25, "SiO2_248nm", 81.5),
            row(std::nullopt, 0.5, "", 110, true),
            row(std::nullopt, 25, "SiO2_248nm", 79.3),
            row(-462.31803, 12, "", 77.1),
            row(924.63606, 25, "SiO2_248nm", 71.5),
            row(-924.63606, 12, "", 67.4),
            row(924.63606, 25, "SiO2_248nm", 61.6),
            row(-924.63606, 12, "", 56),
            row(-1027.3734, 25, "SiO2_248nm", 50.5),
            row(1027.3734, 12, "", 43.4),
            row(924.63606, 25, "SiO2_248nm", 38.8),
            row(-924.63606, 12, "", 33.1),
            row(924.63606, 25, "SiO2_248nm", 29.8),
            row(-924.63606, 12, "", 29.9),
            row(-711.25851, 25, "SiO2_248nm", 30.5),
            row(711.25851, 12, "", 31.8),
            row(-711.25851, 25, "SiO2_248nm", 32.9),
            row(711.25851, 12, "", 35),
            row(924.63606, 25, "SiO2_248nm", 36.8),
            row(-924.63606, 12, "", 38.8),
            row(924.63606, 25, "SiO2_248nm", 40.2),
            row(-924.63606, 12, "", 41.5),
            row(2542.74916, 10, "SiO2_248nm", 42.3),
            row(-2542.74916, 49.35641, "", 42.6),
            row(std::nullopt, 0, "", 55.7, false, true)
    };
}

}  // namespace diffraction_fixtures
