// Wavefront error of a lens for one field angle and one wavelength: a square
// grid of parallel rays and a chief ray are traced, each ray's optical path
// is referred to a reference sphere centred on the chief ray's image point,
// and the differences form an OPD map in waves, with its rms and
// peak-to-valley error, the Marechal Strehl estimate and an 11-term Zernike
// fit.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::prismor {

// Zernike terms j = 1..17 (Noll-like order, unit rms over the disc); theta
// from +x towards +y. 0 for j outside 1..17.
double zernike(unsigned j, double rho, double theta);

// Names of terms 1..17, in order ("piston", "tilt_y", ...).
const std::array<std::string_view, 17>& zernike_names();

inline constexpr std::size_t kZernikeFitTerms = 11;

struct ZernikeResult {
    std::vector<double> coefficients;  // terms 1..11, waves
    std::vector<std::string> names;    // their names
};

// Least-squares fit of terms 1..11 to the finite OPD values of an n x n map
// (rows along y_norm, columns along x_norm) whose radius is not above 1.01,
// through the normal equations solved by Gauss-Jordan elimination with
// partial pivoting. Fewer than 11 samples give zero coefficients.
ZernikeResult fit_zernike(std::span<const double> opd, std::span<const double> x_norm,
                          std::span<const double> y_norm);

}  // namespace app_lib::prismor
