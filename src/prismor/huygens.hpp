// Huygens PSF: every pupil sample of an OPD map is a secondary source whose
// complex amplitude is summed at every point of an image grid with a pitch of
// a quarter of lambda F. Slower than the FFT PSF but with its own image pitch
// and no padding.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace app_lib::prismor {

struct HuygensPsfResult {
    std::vector<double> psf;    // q x q, row-major (rows along y), unit sum
    std::size_t psf_size = 0;   // q
    double pixel_size_um = 0.0; // image pitch
    double strehl = 0.0;        // peak against all samples in phase; NaN without a sample
};

// PSF of an n x n OPD map (waves, NaN where no value) on an image of side
// max(n, image_side) at F-number f_number, focal length efl_mm and
// wavelength wavelength_um. Reads only the entries of samples inside the
// unit circle.
HuygensPsfResult compute_huygens_psf(std::span<const double> opd, std::size_t n, std::size_t image_side,
                                     double f_number, double efl_mm, double wavelength_um);

}  // namespace app_lib::prismor
