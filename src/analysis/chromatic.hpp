// Colour errors: the paraxial back focal distance across the visible band
// relative to the d line (focal shift, axial colour, secondary spectrum), and
// the lateral colour per field from the real chief rays at the F and C
// lines, each aimed through the centre of the stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct ChromaticResult {
    std::vector<double> focal_shift_wavelengths;  // um, 40 points 0.4 .. 0.7
    std::vector<double> focal_shift_mm;           // back focal distance minus the d-line one
    double focus_f_mm;
    double focus_c_mm;
    double axial_color_mm;         // focus_f - focus_c
    double secondary_spectrum_mm;  // focus_f + focus_c
    std::vector<double> field_angles_deg;
    std::vector<double> lateral_color_um;  // (chief y at F - chief y at C) * 1000; NaN on failure
    // Per field: why it has no lateral colour (null where it has one), and
    // the row number of the surface where a chief ray was lost.
    std::vector<std::optional<std::string>> failure;
    std::vector<std::optional<std::uint64_t>> failed_surface;
};
JSON_RECORD(ChromaticResult, focal_shift_wavelengths, focal_shift_mm, focus_f_mm, focus_c_mm,
            axial_color_mm, secondary_spectrum_mm, field_angles_deg, lateral_color_um, failure,
            failed_surface)

// Fields are field angles in degrees; n_rays, the command's ray count, plays
// no part: one chief ray per field and line gives the lateral colour.
ChromaticResult chromatic_aberration(const std::vector<JsSurface>& rows,
                                     const std::vector<double>& fields, std::uint64_t n_rays);

}  // namespace app_lib::analysis
