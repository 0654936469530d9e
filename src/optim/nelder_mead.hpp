// The Nelder-Mead simplex: n + 1 vertices in the space of the n variables;
// the worst is moved by reflection, expansion or contraction through the
// centroid of the others, or the simplex shrinks toward the best vertex.
// Only merit values are used.
#pragma once

#include <cstdint>
#include <vector>

#include "optim/objective.hpp"

namespace app_lib::optim {

struct NelderMeadSettings {
    double tolerance = 1e-8;  // absolute spread of the sorted merits that ends the run
    std::uint32_t max_iters = 200;
};

// The start simplex around x0 (already inside the bounds): vertex 0 is x0,
// vertex k + 1 moves entry k by s = 5 % of |x0_k| (2.5e-4 at 0), toward the
// side the bounds leave open (-s when +s would be clipped).
std::vector<std::vector<double>> start_simplex(const std::vector<double>& x0, const Bounds& bounds);

// The simplex run, with coefficients reflection 1, expansion 2, contraction
// 0.5 and shrink 0.5. The start is projected into the bounds first.
MinimizeResult minimize_nelder_mead(const Objective& f, const Bounds& bounds, std::vector<double> x0,
                                    const NelderMeadSettings& settings, const RunControl& control);

}  // namespace app_lib::optim
