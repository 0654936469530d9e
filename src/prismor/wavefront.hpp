// Wavefront error of a lens for one field angle and one wavelength: a square
// grid of parallel rays and a chief ray are traced, each ray's optical path
// is referred to a reference sphere centred on the chief ray's image point,
// and the differences form an OPD map in waves, with its rms and
// peak-to-valley error, the Marechal Strehl estimate and an 11-term Zernike
// fit.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prismor/ray.hpp"
#include "prismor/system.hpp"
#include "prismor/trace.hpp"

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

struct WavefrontMap {
    std::vector<double> opd;     // n*n waves, row-major (row i at y_norm[i]); NaN where no value
    std::vector<double> x_norm;  // column coordinates, -1..1
    std::vector<double> y_norm;  // row coordinates, -1..1
    std::vector<double> zernike_coefficients;  // terms 1..11, waves
    std::vector<std::string> zernike_names;
    std::size_t grid_size = 0;
    double wavelength = 0.0;  // um
    // Over the finite OPD values; NaN when there is none (a fully vignetted
    // pupil or a lost chief ray leaves no wavefront to measure).
    double opd_rms = 0.0;
    double opd_pv = 0.0;
    double strehl = 0.0;  // Marechal estimate exp(-(2 pi rms)^2): no PSF is formed here
    // Why there is no wavefront (its chief ray could not be formed), and the
    // 0-based surface where the chief ray was lost.
    std::optional<std::string> failure;
    std::optional<std::size_t> failed_surface;
};

// The OPD map of an n x n grid of parallel rays over the entrance pupil
// (radius pupil_radius, mm) at the field angle (degrees) and wavelength
// (um), referred to a sphere centred on the image point of the real chief
// ray aimed through the centre of the stop (stop_surface). When the chief
// ray cannot be formed there is no reference sphere: every point is NaN
// and `failure` says why.
WavefrontMap compute_wavefront_map(const System& system, std::size_t n, double pupil_radius,
                                   double field_angle_deg, double wavelength_um);

// Optical path (mm) of every ray from the entrance plane through the origin
// normal to the beam to the last surface, each segment counted with the sign
// of travel (negative where the ray runs back to reach a surface, as to a
// mirror in front of the launch plane); NaN for rays lost on the way.
std::vector<double> opl_from_trace(const System& system, const RayBundle& bundle, const TraceResult& trace,
                                   double field_angle_deg);

// For each ray at the last surface, the optical length back along the ray
// from its point on that surface to the reference sphere centred at
// (centre_x, centre_y, centre_z) (in the last vertex frame) with radius
// sqrt(cx^2 + cy^2 + axial^2); n' R when the ray does not meet the sphere
// behind it, NaN for a dead ray.
std::vector<double> reference_sphere_backtrack(const SurfaceHits& hits, double centre_x, double centre_y,
                                               double centre_z, double axial_distance, double image_index);

// Image-space working F-number 1/(2 n' sin U') of the traced on-axis cone,
// U' the angle of the marginal rays (pupil edge at +-x and +-y, averaged
// over those that reach the image) with the axis after the last surface and
// n' the image-space index. A collimated beam (no object distance) enters
// parallel to the axis at pupil_radius; a finite object sends its rays from
// the axial point object_distance (mm) in front of surface 0 with direction
// sine object_na. NaN when no marginal ray reaches the image or the image
// space is afocal.
double image_cone_f_number(const System& system, double wavelength_um, double pupil_radius,
                           std::optional<double> object_distance = std::nullopt, double object_na = 0.0);

}  // namespace app_lib::prismor
