/*
 * Tests the MTF helpers built on PSFs: the geometric line-spread MTF of a set of line positions,
 * and the polychromatic axis MTF. For one wavelength the polychromatic axis MTF must equal the FFT
 * MTF. For perfect pupils it must be the mean of each wavelength's diffraction limit, sampled on
 * the primary's frequency axis.
 */
#include "analysis/diffraction/mtf_curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "prismor/psf_mtf.hpp"

using namespace app_lib;

TEST(GeometricLsfMtf, PerfectFocusIsOneAndTwoLinesBeat) {
    const std::vector<double> freqs{0.0, 10.0, 125.0, 250.0};
    const std::vector<double> focus(50, 0.003);
    // Lines that all sit at one position form a delta line spread, whose MTF is exactly 1 at each
    // frequency.
    EXPECT_EQ(geometric_lsf_mtf(focus, freqs), std::vector<double>(4, 1.0));
    // Two lines 2 mm apart: |cos(2 pi f)|, exactly at bins 0 and 255.
    const std::vector<double> pair{-1.0, 1.0};
    const auto mtf = geometric_lsf_mtf(pair, std::vector<double>{0.0, 0.25, 0.5, 0.1});
    EXPECT_EQ(mtf[0], 1.0);
    EXPECT_NEAR(mtf[1], 0.0, 1e-12);
    EXPECT_NEAR(mtf[2], 1.0, 1e-12);
    EXPECT_NEAR(mtf[3], std::cos(2 * M_PI * 0.1), 1e-12);
    // No lines give 0 at each frequency, not NaN.
    EXPECT_EQ(geometric_lsf_mtf(std::vector<double>{}, freqs), std::vector<double>(4, 0.0));
}

TEST(PolychromaticAxisMtf, OneWavelengthEqualsTheFftMtf) {
    const std::size_t n = 32, pad = 4;
    std::vector<double> opd(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = -1 + 2.0 * i / (n - 1), u = -1 + 2.0 * j / (n - 1);
            opd[i * n + j] = 0.25 * v * (u * u + v * v) + 0.1 * u * u;
        }
    const double f = 5.0, wl = 0.55, wl_mm = wl * 1e-3;
    const auto fft = prismor::compute_psf_mtf(opd, n, pad, f, wl);
    // Each entry carries the raw padded PSF, its side n * pad and its pitch, and only the first n
    // frequencies are compared.
    const WavelengthPsf one{prismor::compute_psf_raw(opd, n, pad), n * pad, prismor::fft_psf_pitch_mm(n, pad, f, wl)};
    std::vector<double> sag, tan;
    polychromatic_axis_mtf(std::span(&one, 1), fft.freq_cycles_mm, sag, tan);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(sag[k], fft.sag_mtf[k], 1e-12);
        EXPECT_NEAR(tan[k], fft.tan_mtf[k], 1e-12);
    }
}

TEST(PolychromaticAxisMtf, PerfectPupilsAtThreeWavelengthsGiveTheMeanDiffractionLimit) {
    const std::size_t n = 64, pad = 4;
    const double f = 4.0, primary = 0.55;
    const std::vector<double> wavelengths{0.4, 0.55, 1.0};
    const std::vector<double> flat(n * n, 0.0);
    std::vector<WavelengthPsf> psfs;
    for (double wl : wavelengths)
        psfs.push_back({prismor::compute_psf_raw(flat, n, pad), n * pad, prismor::fft_psf_pitch_mm(n, pad, f, wl)});
    std::vector<double> freqs;
    // The frequencies k / (63 lambda F) put the primary's cut-off on the last sample, so
    // normalised frequency k / 63.
    for (std::size_t k = 0; k < n; ++k) freqs.push_back(k / ((n - 1) * primary * 1e-3 * f));
    std::vector<double> sag, tan;
    polychromatic_axis_mtf(psfs, freqs, sag, tan);
    double worst_primary_only = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        double mean = 0.0;
        // Each wavelength normalises the same frequency by its own cut-off. At k = 63, 0.4 um
        // gives 0.727 and 1.0 um gives 1.82, past its cut-off, so that term is 0.
        for (double wl : wavelengths) mean += prismor::diffraction_limited_mtf(freqs[k] * wl * 1e-3 * f) / 3.0;
        EXPECT_NEAR(sag[k], mean, 0.003) << k;
        EXPECT_NEAR(tan[k], mean, 0.003) << k;
        worst_primary_only = std::max(worst_primary_only, std::abs(mean - prismor::diffraction_limited_mtf(k / 63.0)));
    }
    EXPECT_GT(worst_primary_only, 0.05);  // the curves differ from the primary wavelength's alone
}
