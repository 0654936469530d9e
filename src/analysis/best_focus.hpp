// Best focus: the image distance (thickness of the row before the image)
// that minimises the RMS spot radius pooled over fields and wavelengths, by a
// nine-point scan and Brent's minimisation inside the best bracket.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/setup.hpp"
#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct BestFocusResult {
    double best_thick;   // mm, thickness of the focus row at best focus
    double best_defocus; // mm, from the focus row's thickness as sent
    double best_rms_mm;  // pooled RMS spot radius; +inf when no position keeps every spot
};
JSON_RECORD(BestFocusResult, best_thick, best_defocus, best_rms_mm)

// The last row that is not an image row, if any.
std::optional<std::size_t> focus_row_index(const std::vector<JsSurface>& rows);

// defocus_range <= 0 (or NaN) means 2 mm; n_rings is clamped to 3..12.
BestFocusResult find_best_focus_rms(const std::vector<JsSurface>& rows,
                                    const std::vector<double>& fields,
                                    const std::vector<double>& wavelengths,
                                    double defocus_range, std::optional<double> center_thick,
                                    std::uint64_t n_rings, const FieldMode& mode);

}  // namespace app_lib::analysis
