/*
 * Spreads the samples evenly from 0 to the largest angle, both ends included: 20 degrees with 5
 * samples gives 0, 5, 10, 15 and 20.
 */
#include "analysis/field_sweep.hpp"

#include <algorithm>

namespace app_lib::analysis {

std::vector<double> field_sweep(double max_field_deg, std::uint64_t n_samples) {
    const double largest = max_field_deg > 0.0 ? max_field_deg : 1.0;
    const std::uint64_t n = std::clamp<std::uint64_t>(n_samples, 5, 51);
    std::vector<double> angles(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        angles[i] = largest * static_cast<double>(i) / static_cast<double>(n - 1);
    }
    return angles;
}

}  // namespace app_lib::analysis
