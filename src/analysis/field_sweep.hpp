// The field samples shared by the distortion and vignetting sweeps: evenly
// from 0 to the largest field angle.
#pragma once

#include <cstdint>
#include <vector>

namespace app_lib::analysis {

// max_field <= 0 (or NaN) means 1 degree; the count is clamped to 5..51.
std::vector<double> field_sweep(double max_field_deg, std::uint64_t n_samples);

}  // namespace app_lib::analysis
