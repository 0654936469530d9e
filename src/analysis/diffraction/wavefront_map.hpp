// The wavefront_map command: the OPD map of one field and wavelength with its
// statistics and Zernike fit, plus the FFT PSF and MTF at the working F-number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"
#include "prismor/system.hpp"

namespace app_lib {

struct WavefrontResult {
    std::vector<double> opd_grid;  // waves, row-major; NaN where there is no value
    std::vector<double> x_norm;
    std::vector<double> y_norm;
    std::size_t grid_size = 0;
    double opd_rms = 0.0;  // waves; NaN when no point has a value
    double opd_pv = 0.0;   // waves; NaN when no point has a value
    double strehl = 0.0;   // Marechal estimate; NaN when no point has a value
    double wavelength = 0.0;
    std::vector<double> zernike_coefficients;
    std::vector<std::string> zernike_names;
    std::vector<double> sag_mtf;
    std::vector<double> tan_mtf;
    std::vector<double> dl_mtf;
    std::vector<double> freq_cycles_mm;
    double cutoff = 0.0;
    std::vector<double> psf;
    std::size_t psf_size = 0;
    std::optional<std::string> failure;           // why there is no wavefront
    std::optional<std::uint64_t> failed_surface;  // row number where the chief ray was lost
};
JSON_RECORD(WavefrontResult, opd_grid, x_norm, y_norm, grid_size, opd_rms, opd_pv, strehl, wavelength,
            zernike_coefficients, zernike_names, sag_mtf, tan_mtf, dl_mtf, freq_cycles_mm, cutoff, psf, psf_size,
            failure, failed_surface)

// The map of one field angle (degrees) at one wavelength (um) on a grid of
// grid_size clamped to 16..64, over the bounded stop radius of the rows, with
// the FFT PSF and MTF at the working F-number of the traced image cone
// (f_number, else 8.0, where that cone cannot be traced; the command's
// fNumber, or the rows' paraxial f-number without one). The Strehl ratio is
// the PSF's peak over the unaberrated peak. Without an aperture or without a
// wavefront the numbers are null and `failure` says why.
WavefrontResult wavefront_map_result(const std::vector<JsSurface>& rows, double field_angle, double wavelength,
                                     std::uint64_t grid_size, double f_number);

// The working F-number of the diffraction analyses: the traced image cone's
// (for a collimated beam over pupil_radius, or from an axial object point at
// object_distance with direction sine object_na), else `fallback` when it is
// finite and positive, else 8.0.
double diffraction_f_number(const prismor::System& system, double pupil_radius, double wavelength_um,
                            double fallback, std::optional<double> object_distance = std::nullopt,
                            double object_na = 0.0);

// Failure texts shared by the diffraction analyses.
inline std::string no_aperture_failure(double stop_radius) {
    return stop_radius == 0.0 ? "no aperture: the stop semi-diameter is 0"
                              : "no aperture: the stop semi-diameter is not a positive number";
}
inline constexpr const char* kNoWavefrontFailure = "no wavefront: the rays of this field do not reach the image";

}  // namespace app_lib
