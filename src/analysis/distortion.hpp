// Distortion: the image height of the real chief ray (aimed through the
// centre of the stop) at each field angle against the ideal height f tan(theta).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct DistortionResult {
    std::vector<double> field_angles_deg;
    std::vector<double> actual_heights_mm;  // NaN where the ray is lost
    std::vector<double> ideal_heights_mm;
    std::vector<double> distortion_pct;     // NaN where the ray is lost
    double efl_mm;                          // focal length of the ideal heights
    // Per field angle: why it has no distortion (null where it has one), and
    // the row number of the surface where its chief ray was lost.
    std::vector<std::optional<std::string>> failure;
    std::vector<std::optional<std::uint64_t>> failed_surface;
};
JSON_RECORD(DistortionResult, field_angles_deg, actual_heights_mm, ideal_heights_mm,
            distortion_pct, efl_mm, failure, failed_surface)

DistortionResult distortion_curve(const std::vector<JsSurface>& rows, double max_field_deg,
                                  double wavelength_um, std::uint64_t n_points);

}  // namespace app_lib::analysis
