#include "prismor/huygens.hpp"

#include "prismor/psf_mtf.hpp"

// GCC 12 reports false maybe-uninitialized warnings inside Eigen's AVX-512
// kernels; they are not in this code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace app_lib::prismor {

namespace {
constexpr double kTwoPi = 6.283185307179586;
using ComplexMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
}  // namespace

HuygensPsfResult compute_huygens_psf(std::span<const double> opd, std::size_t n, std::size_t image_side,
                                     double f_number, double efl_mm, double wavelength_um) {
    HuygensPsfResult result;
    const double wavelength_mm = wavelength_um * 0.001;
    const std::size_t q = std::max(n, image_side);
    const double pupil_radius = (f_number > 0.0 && efl_mm > 0.0) ? efl_mm / (2.0 * f_number) : 1.0;
    const double pitch = f_number * wavelength_mm / 4.0;
    result.psf_size = q;
    result.pixel_size_um = pitch * 1000.0;
    result.psf.assign(q * q, 0.0);

    // Pupil samples on the map's grid: column j has the direction cosine
    // alpha_j, row k has beta_k, and the sample the field exp(-i 2 pi W).
    auto norm_coord = [n](std::size_t i) {
        return n > 1 ? -1.0 + 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
    };
    ComplexMatrix pupil = ComplexMatrix::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    std::vector<double> dir(n);
    std::size_t samples = 0;
    // The sampled disc is pupil_diameter_steps(n) steps across, a little
    // less than the n - 1 steps from edge column to edge column: the
    // direction cosines are scaled so that this disc fills the cone.
    const double disc_scale = n > 1 ? static_cast<double>(n - 1) / pupil_diameter_steps(n) : 1.0;
    for (std::size_t k = 0; k < n; ++k) {
        dir[k] = disc_scale * pupil_radius * norm_coord(k) / efl_mm;
        const double v = norm_coord(k);
        for (std::size_t j = 0; j < n; ++j) {
            const double u = norm_coord(j);
            if (u * u + v * v > 1.000001) continue;
            const double w = opd[k * n + j];
            if (!std::isfinite(w)) continue;
            const double phase = -kTwoPi * w;
            pupil(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(j)) = {std::cos(phase), std::sin(phase)};
            ++samples;
        }
    }
    if (samples == 0) {
        result.strehl = std::numeric_limits<double>::quiet_NaN();  // no light, no Strehl ratio
        return result;
    }

    // The phase -(2 pi / lambda)(x alpha + y beta) - 2 pi W separates in x and
    // y, so the sum over the pupil is the matrix product E = B P A with
    // A(j, s) = exp(-i k x_s alpha_j) and B(r, k) = exp(-i k y_r beta_k).
    const double wave_number = kTwoPi / wavelength_mm;
    std::vector<double> image(q);
    for (std::size_t i = 0; i < q; ++i)
        image[i] = (static_cast<double>(i) - static_cast<double>(q) / 2.0) * pitch;
    ComplexMatrix along_x(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(q));
    ComplexMatrix along_y(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(n));
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t s = 0; s < q; ++s) {
            const double phase = -wave_number * (image[s] * dir[j]);
            const std::complex<double> e{std::cos(phase), std::sin(phase)};
            along_x(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(s)) = e;
            along_y(static_cast<Eigen::Index>(s), static_cast<Eigen::Index>(j)) = e;
        }
    }
    const ComplexMatrix partial = pupil * along_x;
    const ComplexMatrix field = along_y * partial;

    double peak = 0.0, sum = 0.0;
    for (std::size_t r = 0; r < q; ++r) {
        for (std::size_t s = 0; s < q; ++s) {
            const double intensity = std::norm(field(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(s)));
            result.psf[r * q + s] = intensity;
            peak = std::max(peak, intensity);
            sum += intensity;
        }
    }
    const double in_phase = static_cast<double>(samples) * static_cast<double>(samples);
    result.strehl = std::min(peak / in_phase, 1.0);
    if (sum > 0.0)
        for (double& v : result.psf) v /= sum;
    return result;
}

}  // namespace app_lib::prismor
