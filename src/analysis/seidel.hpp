// Third-order (Seidel) aberration coefficients from a paraxial marginal and
// chief ray traced through the rows: SI..SV per surface and summed, the
// longitudinal and transverse colour sums and the Lagrange invariant.
// Mirrors count as refractions into the negated index; conic and r^4
// departures from the base sphere add their aspheric terms.
#pragma once

#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct SeidelSurface {
    double si, sii, siii, siv, sv;  // mm
    std::string label;              // "S1" for the first row
};
JSON_RECORD(SeidelSurface, si, sii, siii, siv, sv, label)

struct SeidelResult {
    double si, sii, siii, siv, sv;
    double cl;                  // longitudinal colour sum (F - C)
    double ct;                  // transverse colour sum (F - C)
    double lagrange_invariant;  // H
    std::vector<SeidelSurface> per_surface;
};
JSON_RECORD(SeidelResult, si, sii, siii, siv, sv, cl, ct, lagrange_invariant, per_surface)

// The chief ray's object-space slope is the field angle in radians; the
// beam is collimated with the stop semi-diameter as radius.
SeidelResult seidel_aberrations(const std::vector<JsSurface>& rows, double field_angle_deg,
                                double wavelength_um);

}  // namespace app_lib::analysis
