// First-order data at one wavelength: focal length, back focal distance,
// working F-number, numerical aperture, total track and the entrance pupil
// (taken as the stop's own semi-diameter).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct ParaxialResult {
    double efl;                    // mm; +inf when afocal
    double bfl;                    // mm
    double fno;                    // |efl| / (2 P); +inf when it cannot be formed
    double na;                     // 1 / (2 fno); 0 when it cannot be formed
    double total_length;           // mm, |thick| summed over the non-image rows
    double entrance_pupil_radius;  // mm, P = stop radius
    double entrance_pupil_diam;    // mm, 2 P
    // Why the focal data could not be formed (efl, bfl, fno and na are then
    // NaN), and the row to blame: index into the rows + 1.
    std::optional<std::string> failure;
    std::optional<int> failed_surface;
};
JSON_RECORD(ParaxialResult, efl, bfl, fno, na, total_length, entrance_pupil_radius,
            entrance_pupil_diam, failure, failed_surface)

ParaxialResult paraxial_analysis(const std::vector<JsSurface>& rows, double wavelength_um);

}  // namespace app_lib::analysis
