/*
 * Checks the diffraction pipeline that turns a pupil OPD map into a PSF and MTF curves. It
 * compares fft2d with a direct DFT and checks fftshift2d's quadrant move. It checks
 * compute_psf_mtf, compute_psf_raw, mtf_from_centered_psf and axis_otf against a slower route
 * through the full inverse 2-D transform. Maps are n x n with NaN marking samples outside the
 * pupil, and they are padded by a factor pad to a transform side M = n·pad. The helpers
 * aberrated_map and reference_axis_mtf build the inputs and the expected axis MTFs that several
 * tests share.
 */
#include "prismor/psf_mtf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using namespace app_lib::prismor;

namespace {

// Marks pupil samples that carry no light; an all-NaN map yields an all-zero PSF, as
// EmptyPupilGivesZeros checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An n x n map of coma-like and astigmatic error (waves), NaN outside the disc.
std::vector<double> aberrated_map(std::size_t n, double scale = 0.3) {
    // Every sample starts as NaN, so only points on or inside the unit circle get a value.
    std::vector<double> opd(n * n, kNaN);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // v runs down the rows and u across the columns, both from -1 at index 0 to +1 at
            // index n-1; for n = 16 the step is 2/15.
            const double v = -1.0 + 2.0 * i / (n - 1.0), u = -1.0 + 2.0 * j / (n - 1.0);
            // The terms are v times ρ², an astigmatic (u² − v²) part and a small tilt in u, so the
            // map differs between the two axes, which the sag/tan check at k = 5 relies on.
            if (u * u + v * v <= 1.0) opd[i * n + j] = scale * (v * (u * u + v * v) + 0.5 * (u * u - v * v) + 0.2 * u);
        }
    return opd;
}

// The axis MTFs as the long way round: inverse 2-D transform of the whole
// intensity, then the moduli of row 0 and column 0.
void reference_axis_mtf(const std::vector<double>& intensity, std::size_t m, std::size_t count,
                        std::vector<double>& sag, std::vector<double>& tan) {
    // Promotes the real intensity to complex so the complex transform can run on it in place.
    std::vector<std::complex<double>> otf(intensity.begin(), intensity.end());
    // false selects the inverse direction, which applies no 1/M² scale (see the Fft2d test), so
    // the division by the zero-lag value does the normalising.
    fft2d(otf, m, false);
    // Guards against an all-zero intensity: dividing by 1 leaves zeros instead of NaN.
    const double o0 = std::abs(otf[0]) == 0.0 ? 1.0 : std::abs(otf[0]);
    sag.clear();
    tan.clear();
    for (std::size_t k = 0; k < count; ++k) {
        // Row 0 holds the OTF along the column axis (sag) and column 0, at stride m, the one along
        // the row axis (tan); k % m wraps, so count may exceed m.
        sag.push_back(std::abs(otf[k % m]) / o0);
        tan.push_back(std::abs(otf[(k % m) * m]) / o0);
    }
}

}  // namespace

// An odd side of 5 means the transform cannot assume a power of two, and both directions are
// compared with the unscaled DFT sum, so neither may apply a 1/N factor.
TEST(Fft2d, MatchesDirectDftInBothDirectionsForAnOddSide) {
    const std::size_t m = 5;
    std::vector<std::complex<double>> data(m * m);
    for (std::size_t k = 0; k < m * m; ++k) data[k] = {std::sin(1.3 * k), std::cos(0.7 * k * k)};
    for (bool forward : {true, false}) {
        std::vector<std::complex<double>> out = data;
        fft2d(out, m, forward);
        // Forward uses exp(−i·2π·…/m), inverse exp(+i·2π·…/m).
        const double sign = forward ? -1.0 : 1.0;
        for (std::size_t p = 0; p < m; ++p)
            for (std::size_t q = 0; q < m; ++q) {
                std::complex<double> sum = 0.0;
                for (std::size_t r = 0; r < m; ++r)
                    for (std::size_t c = 0; c < m; ++c)
                        sum += data[r * m + c] * std::polar(1.0, sign * 2.0 * M_PI * double(p * r + q * c) / m);
                EXPECT_NEAR(std::abs(out[p * m + q] - sum), 0.0, 1e-12);
            }
    }
}

// For side 3 every row and column rolls forward by one: v's row 2 (7 8 9) becomes s's row 0 as 9 7
// 8, so the corner value 1 lands in the centre.
TEST(Fftshift2d, MovesCornerToCentre) {
    std::vector<double> v{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto s = fftshift2d(v, 3);
    EXPECT_EQ(s[4], 1.0);                                           // (0,0) -> (1,1)
    EXPECT_EQ(s, (std::vector<double>{9, 7, 8, 3, 1, 2, 6, 4, 5}));
    const auto e = fftshift2d(std::vector<double>{0, 1, 2, 3}, 2);  // even side swaps quadrants
    EXPECT_EQ(e, (std::vector<double>{3, 2, 1, 0}));
}

// A flat OPD must reproduce the diffraction-limited curve; the cut-off is 1/(Fλ) = 1/(8 ×
// 0.5876e-3 mm) ≈ 212.73 cycles/mm.
TEST(ComputePsfMtf, PerfectLensFollowsDiffractionLimit) {
    const std::size_t n = 64;
    const auto r = compute_psf_mtf(std::vector<double>(n * n, 0.0), n, 4, 8.0, 0.5876);
    EXPECT_NEAR(r.cutoff, 212.7297, 1e-3);
    // The 3096 samples inside the circle cover the area of a disc 62.79
    // steps across: the OTF reaches the cut-off at that lag, between the
    // last two of the 64 samples.
    const double diameter = 2.0 * std::sqrt(3096.0 / M_PI);
    EXPECT_NEAR(pupil_diameter_steps(64), diameter, 1e-12);
    EXPECT_NEAR(pupil_diameter_steps(16), 2.0 * std::sqrt(172.0 / M_PI), 1e-12);
    ASSERT_EQ(r.freq_cycles_mm.size(), 64u);
    // One sample of OTF lag is cutoff/diameter, about 212.73 / 62.79 ≈ 3.388 cycles/mm.
    EXPECT_NEAR(r.freq_cycles_mm[1], 212.7297 / diameter, 1e-4);
    EXPECT_LT(r.freq_cycles_mm[62], r.cutoff);
    EXPECT_GT(r.freq_cycles_mm[63], r.cutoff);
    // Past the cut-off the analytic curve is exactly zero, while the sampled one is only near
    // zero.
    EXPECT_EQ(r.dl_mtf.back(), 0.0);
    EXPECT_NEAR(r.sag_mtf.back(), 0.0, 1e-12);  // past the cut-off
    // The PSF pitch is Fλ·diameter/M, with M = 64 × 4 = 256 here.
    EXPECT_NEAR(fft_psf_pitch_mm(64, 4, 8.0, 0.5876), 8.0 * 0.5876e-3 * diameter / 256.0, 1e-15);
    EXPECT_NEAR(r.sag_mtf[0], 1.0, 1e-12);
    EXPECT_NEAR(r.strehl, 1.0, 1e-12);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(r.sag_mtf[k], r.tan_mtf[k], 1e-12);
        // The stepped edge of the sampled pupil keeps the discrete MTF within 0.003 of the
        // analytic curve, not equal to it.
        EXPECT_NEAR(r.sag_mtf[k], r.dl_mtf[k], 0.003) << k;
    }
    ASSERT_EQ(r.psf_size, n);
    std::size_t peak = 0;
    for (std::size_t k = 0; k < r.psf.size(); ++k)
        if (r.psf[k] > r.psf[peak]) peak = k;
    // The window of side n starts at (M − n)/2 = (256 − 64)/2 = 96, so the full-frame peak at 128
    // sits at 32 inside it.
    EXPECT_EQ(peak, 32u * n + 32u);  // centred PSF peak (M/2, M/2) inside the window
}

TEST(ComputePsfMtf, AxisMtfAndWindowMatchTheFullTransformRoute) {
    const std::size_t n = 16, pad = 4, m = n * pad;
    const auto opd = aberrated_map(n);
    const auto r = compute_psf_mtf(opd, n, pad, 5.0, 0.55);
    // compute_psf_raw gives the uncentred M x M intensity with its origin at the corner,
    // normalised to unit sum.
    const auto raw = compute_psf_raw(opd, n, pad);
    double raw_sum = 0.0;
    for (double v : raw) raw_sum += v;
    EXPECT_NEAR(raw_sum, 1.0, 1e-12);

    std::vector<double> sag, tan;
    reference_axis_mtf(raw, m, n, sag, tan);
    ASSERT_EQ(r.sag_mtf.size(), 16u);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(r.sag_mtf[k], sag[k], 1e-12);
        EXPECT_NEAR(r.tan_mtf[k], tan[k], 1e-12);
    }
    EXPECT_GT(std::abs(r.sag_mtf[5] - r.tan_mtf[5]), 1e-3);  // the map is not symmetric

    // 16 x 16 window of the centred PSF starting at row and column 24.
    const auto centred = fftshift2d(raw, m);
    ASSERT_EQ(r.psf_size, 16u);
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t j = 0; j < 16; ++j)
            EXPECT_NEAR(r.psf[i * 16 + j], centred[(24 + i) * m + 24 + j], 1e-15);
}

TEST(ComputePsfMtf, TiltLeavesMtfUnchanged) {
    const std::size_t n = 32;
    auto base = aberrated_map(n, 0.2);
    auto tilted = base;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) tilted[i * n + j] += 0.5 * (-1.0 + 2.0 * j / (n - 1.0));
    const auto a = compute_psf_mtf(base, n, 4, 8.0, 0.5876);
    const auto b = compute_psf_mtf(tilted, n, 4, 8.0, 0.5876);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(a.sag_mtf[k], b.sag_mtf[k], 1e-9);
        EXPECT_NEAR(a.tan_mtf[k], b.tan_mtf[k], 1e-9);
    }
    EXPECT_NE(a.psf, b.psf);
}

TEST(ComputePsfMtf, EmptyPupilGivesZeros) {
    const std::size_t n = 16;
    const auto r = compute_psf_mtf(std::vector<double>(n * n, kNaN), n, 4, 8.0, 0.5876);
    for (double v : r.psf) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(std::isnan(r.strehl));  // no PSF, no Strehl ratio
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(r.sag_mtf[k], 0.0);
        EXPECT_EQ(r.tan_mtf[k], 0.0);
    }
    // dl_mtf depends only on the geometry, so it keeps its diffraction-limited shape even when no
    // light gets through.
    EXPECT_EQ(r.dl_mtf[0], 1.0);
    EXPECT_GT(r.dl_mtf[8], 0.3);
}

// A pitch of Fλ/4 makes the DFT bin spacing 1/(M·pitch) = 4/(256·Fλ) = cutoff/64. The cut-off
// therefore falls on bin 64, and 65 samples span 0 to the cut-off.
TEST(MtfFromCenteredPsf, QuarterPitchGives65FrequenciesAndMatchesShiftedTransform) {
    const std::size_t n = 64, pad = 4, m = n * pad;
    const double f = 6.0, wl = 0.5876, wl_mm = wl * 1e-3;
    const auto raw = compute_psf_raw(aberrated_map(n, 0.15), n, pad);
    const auto centred = fftshift2d(raw, m);
    const auto r = mtf_from_centered_psf(centred, m, f * wl_mm / 4.0, f, wl);
    ASSERT_EQ(r.freq_cycles_mm.size(), 65u);
    EXPECT_NEAR(r.freq_cycles_mm[1], r.cutoff / 64.0, 1e-9);
    EXPECT_EQ(r.psf_size, m);
    std::vector<double> sag, tan;
    // Shifting back restores the corner origin that the reference transform expects.
    reference_axis_mtf(fftshift2d(centred, m), m, 65, sag, tan);
    for (std::size_t k = 0; k < 65; ++k) {
        // The expected values are capped at 1, as mtf_from_centered_psf's result is.
        EXPECT_NEAR(r.sag_mtf[k], std::min(sag[k], 1.0), 1e-12);
        EXPECT_NEAR(r.tan_mtf[k], std::min(tan[k], 1.0), 1e-12);
    }
}

TEST(AxisOtf, AtTransformFrequenciesEqualsTheDft) {
    const std::size_t n = 16, pad = 4, m = n * pad;
    const auto raw = compute_psf_raw(aberrated_map(n), n, pad);
    const double pitch = 0.002;
    std::vector<double> freqs;
    // k/(M·pitch) are exactly the DFT bin frequencies, so axis_otf evaluated there must equal bins
    // 0..n of the full transform.
    for (std::size_t k = 0; k <= n; ++k) freqs.push_back(k / (m * pitch));
    const auto otf = axis_otf(raw, m, pitch, freqs);
    std::vector<double> sag, tan;
    reference_axis_mtf(raw, m, n + 1, sag, tan);
    for (std::size_t k = 0; k <= n; ++k) {
        EXPECT_NEAR(std::abs(otf.sag[k]), sag[k], 1e-12);
        EXPECT_NEAR(std::abs(otf.tan[k]), tan[k], 1e-12);
    }
}
