// The one dispersion form the tracer evaluates: the three-term Sellmeier
// equation n^2 = 1 + sum b_i lambda^2 / (lambda^2 - c_i), lambda in um, c in um^2.
// A medium is held as an optional SellmeierCoeffs: absent means air (n = 1).
#pragma once

#include <cmath>

namespace app_lib::prismor {

struct SellmeierCoeffs {
    double b1 = 0, b2 = 0, b3 = 0;
    double c1 = 1, c2 = 1, c3 = 1;

    // The index at a wavelength in um, with no guard on the radicand (the
    // result is NaN where n^2 < 0), as the tracer evaluates it.
    double index(double wavelength_um) const {
        const double l2 = wavelength_um * wavelength_um;
        return std::sqrt(1.0 + b1 * l2 / (l2 - c1) + b2 * l2 / (l2 - c2) + b3 * l2 / (l2 - c3));
    }
};

}  // namespace app_lib::prismor
