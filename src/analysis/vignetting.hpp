// Vignetting: the fraction of the rays that reach the image on axis that
// still reach it at each field angle.
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct VignettingResult {
    std::vector<double> field_angles_deg;
    std::vector<double> transmission;  // 0 .. 1; NaN everywhere when no ray passes on axis
    std::uint64_t n_rays_ref;          // rays that reach the last surface on axis
};
JSON_RECORD(VignettingResult, field_angles_deg, transmission, n_rays_ref)

// n_rays is clamped to 100..500, n_field_samples to 5..51.
VignettingResult vignetting_map(const std::vector<JsSurface>& rows, double max_field_deg,
                                double wavelength_um, std::uint64_t n_rays,
                                std::uint64_t n_field_samples);

}  // namespace app_lib::analysis
