// First-order focal data from a y-nu trace of a marginal ray from an object
// at infinity, straight from the prescription rows.
#pragma once

#include <vector>

#include "js_surface.hpp"

namespace app_lib {

struct ParaxialMarginal {
    double efl;      // effective focal length, mm (+inf when afocal)
    double bfl;      // back focal distance from the last real surface, mm
    double u_final;  // final marginal-ray slope (negative when converging)
};

// Rows as the page sends them (object row excluded); wavelength in um.
// Mirrors add power -2n/R in the medium they reflect in and reverse the sign
// of the index after them. The image row adds no power and its glass plays
// no part: efl is then 1/power, whatever medium the image lies in. Never fails.
ParaxialMarginal trace_paraxial_marginal(const std::vector<JsSurface>& rows, double wavelength_um);

}  // namespace app_lib
