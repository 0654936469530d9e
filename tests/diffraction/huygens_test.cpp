/*
 * Checks compute_huygens_psf against a brute-force Huygens sum written here, then against
 * properties a sampled pupil must show. These are a unit-sum PSF, a Strehl ratio equal to the peak
 * over the squared count of lit samples, and the axis at index q/2 of an even grid. A fully
 * vignetted pupil must give zero light, and a tilt must shift the peak by an amount that does not
 * depend on the focal length.
 */
#include "prismor/huygens.hpp"
#include "prismor/psf_mtf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace app_lib::prismor;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The Huygens sum point by point: I = (sum cos phi)^2 + (sum sin phi)^2 with
// phi = -(2 pi / lambda)(x alpha + y beta) - 2 pi W over the pupil samples,
// the sampled disc (pupil_diameter_steps across) filling the cone of F.
std::vector<double> direct_sum(const std::vector<double>& opd, std::size_t n, std::size_t q, double f,
                               double efl, double wl_um, double& peak) {
    // The wavelength goes from um to mm, and the image grid steps by F lambda / 4, e.g. 4.5 *
    // 0.6563e-3 / 4 mm.
    const double wl = wl_um * 1e-3, pitch = f * wl / 4;
    // The pupil semi-height is scaled by (n - 1) / pupil_diameter_steps(n) so that the sampled
    // disc fills the cone of F. Dividing by efl below cancels efl, so the angles depend on F
    // alone.
    const double a = efl / (2 * f) * (n > 1 ? (n - 1) / pupil_diameter_steps(n) : 1.0);
    struct Sample { double alpha, beta, w; };
    std::vector<Sample> samples;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = n > 1 ? -1 + 2.0 * k / (n - 1) : 0, u = n > 1 ? -1 + 2.0 * j / (n - 1) : 0;
            // The small tolerance keeps samples lying on the unit circle despite rounding, and NaN
            // OPD marks vignetted samples, which are dropped.
            if (u * u + v * v <= 1.000001 && std::isfinite(opd[k * n + j]))
                samples.push_back({a * u / efl, a * v / efl, opd[k * n + j]});
        }
    std::vector<double> out(q * q);
    peak = 0;
    for (std::size_t r = 0; r < q; ++r)
        for (std::size_t s = 0; s < q; ++s) {
            // The centre is at q / 2, so on an even grid index q / 2 is the axis.
            const double y = (r - q / 2.0) * pitch, x = (s - q / 2.0) * pitch;
            double re = 0, im = 0;
            for (const auto& t : samples) {
                const double phi = -(2 * M_PI / wl) * (x * t.alpha + y * t.beta) - 2 * M_PI * t.w;
                re += std::cos(phi);
                im += std::sin(phi);
            }
            // Each sample adds a unit phasor, so a perfect pupil with N samples peaks at N^2.
            out[r * q + s] = re * re + im * im;
            peak = std::max(peak, out[r * q + s]);
        }
    return out;
}

std::size_t argmax(const std::vector<double>& v) {
    return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

}  // namespace

TEST(HuygensPsf, SeparableSumEqualsDirectSum) {
    const std::size_t n = 24, q = 40;
    std::vector<double> opd(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = -1 + 2.0 * i / (n - 1), u = -1 + 2.0 * j / (n - 1);
            opd[i * n + j] = 0.4 * v * (u * u + v * v) + 0.3 * u * v + 0.7 * (u * u + v * v);
        }
    opd[5 * n + 9] = kNaN;  // a vignetted sample
    double peak = 0;
    const auto reference = direct_sum(opd, n, q, 4.5, 37.0, 0.6563, peak);
    double sum = 0;
    for (double v : reference) sum += v;
    const auto r = compute_huygens_psf(opd, n, q, 4.5, 37.0, 0.6563);
    ASSERT_EQ(r.psf_size, q);
    ASSERT_EQ(r.psf.size(), q * q);
    // The library's PSF sums to 1, so rescaling it by the reference total must give back the raw
    // intensities.
    for (std::size_t k = 0; k < q * q; ++k) EXPECT_NEAR(r.psf[k] * sum, reference[k], 1e-9 * peak);
    std::size_t samples = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = -1 + 2.0 * i / (n - 1), u = -1 + 2.0 * j / (n - 1);
            if (u * u + v * v <= 1.000001 && std::isfinite(opd[i * n + j])) ++samples;
        }
    // Strehl is the peak over N^2, with N counting only the samples the direct sum used.
    EXPECT_NEAR(r.strehl, peak / (double(samples) * samples), 1e-12);
}

TEST(HuygensPsf, PerfectEvenGridHasStrehlOneAtTheAxisSample) {
    const std::size_t n = 64;
    const auto r = compute_huygens_psf(std::vector<double>(n * n, 0.0), n, n, 8.0, 50.0, 0.5876);
    EXPECT_EQ(r.strehl, 1.0);
    EXPECT_EQ(argmax(r.psf), 32u * n + 32u);
    // The pitch is F lambda / 4 = 8 * 0.5876 / 4 = 1.1752 um.
    EXPECT_DOUBLE_EQ(r.pixel_size_um, 1.1752);
    for (std::size_t k = 1; k < n; ++k) {  // symmetric about the axis sample
        // k / 2 gives offsets 0 to 31 on each side of sample 32, and the second check compares the
        // column against the row.
        EXPECT_NEAR(r.psf[32 * n + 32 - k / 2], r.psf[32 * n + 32 + k / 2], 1e-15);
        EXPECT_NEAR(r.psf[(32 - k / 2) * n + 32], r.psf[32 * n + 32 - k / 2], 1e-15);
    }
}

TEST(HuygensPsf, OddSideMissesTheAxisAndEmptyPupilIsZero) {
    // With 9 samples the centre 4.5 falls between pixels, so the sampled peak stays below the
    // on-axis value but above half of it.
    const auto odd = compute_huygens_psf(std::vector<double>(81, 0.0), 9, 9, 8.0, 50.0, 0.5876);
    EXPECT_LT(odd.strehl, 1.0);
    EXPECT_GT(odd.strehl, 0.5);
    const auto empty = compute_huygens_psf(std::vector<double>(64, kNaN), 8, 8, 8.0, 50.0, 0.5876);
    EXPECT_EQ(empty.psf, std::vector<double>(64, 0.0));
    EXPECT_TRUE(std::isnan(empty.strehl));  // no light, no Strehl ratio
}

TEST(HuygensPsf, TiltMovesPeakAgainstX) {
    // W = t u moves the peak to x = -2 F lambda t: with the pitch F lambda / 4
    // one wave of tilt is 8 samples.
    const std::size_t n = 32, q = 64;
    std::vector<double> opd(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) opd[i * n + j] = -1 + 2.0 * j / (n - 1);
    const auto r = compute_huygens_psf(opd, n, q, 8.0, 50.0, 0.5876);
    // Row 32 is y = 0, and one wave of tilt moves the peak from column 32 to column 24.
    EXPECT_EQ(argmax(r.psf), 32u * q + 24u);
    // efl cancels in the sample angles, so every efl must give the same PSF.
    const auto other_efl = compute_huygens_psf(opd, n, q, 8.0, 123.0, 0.5876);
    for (std::size_t k = 0; k < q * q; ++k) EXPECT_NEAR(other_efl.psf[k], r.psf[k], 1e-12);
}
