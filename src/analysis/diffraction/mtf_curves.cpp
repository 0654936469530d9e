#include "analysis/diffraction/mtf_curves.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "prismor/psf_mtf.hpp"

namespace app_lib {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kLsfBins = 256;
}  // namespace

std::vector<double> geometric_lsf_mtf(std::span<const double> coordinates, std::span<const double> frequencies) {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (double v : coordinates) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double width = std::max(hi - lo, 1e-10);
    std::vector<double> histogram(kLsfBins, 0.0);
    for (double v : coordinates) {
        if (!std::isfinite(v)) continue;
        const double bin = std::round((v - lo) / width * 255.0);
        histogram[static_cast<std::size_t>(std::min(bin, 255.0))] += 1.0;
    }
    double total = 0.0;
    for (double h : histogram) total += h;
    std::vector<double> mtf(frequencies.size(), 0.0);
    if (total < 1e-30) return mtf;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const double f = frequencies[i];
        if (f == 0.0) {
            mtf[i] = 1.0;
            continue;
        }
        const double c = kTwoPi * f * (width / 255.0);
        double re = 0.0, im = 0.0;
        for (std::size_t k = 0; k < kLsfBins; ++k) {
            re += histogram[k] * std::cos(c * static_cast<double>(k));
            im += histogram[k] * std::sin(c * static_cast<double>(k));
        }
        mtf[i] = std::min(std::sqrt(re * re + im * im) / total, 1.0);
    }
    return mtf;
}

void polychromatic_axis_mtf(std::span<const WavelengthPsf> psfs, std::span<const double> frequencies,
                            std::vector<double>& sag, std::vector<double>& tan) {
    std::vector<std::complex<double>> sum_sag(frequencies.size()), sum_tan(frequencies.size());
    std::complex<double> sum_zero = 0.0;
    const double weight = psfs.empty() ? 0.0 : 1.0 / static_cast<double>(psfs.size());
    const double zero_frequency[1] = {0.0};
    for (const WavelengthPsf& w : psfs) {
        const prismor::AxisOtf otf = prismor::axis_otf(w.psf, w.side, w.pitch_mm, frequencies);
        const prismor::AxisOtf dc = prismor::axis_otf(w.psf, w.side, w.pitch_mm, zero_frequency);
        for (std::size_t k = 0; k < frequencies.size(); ++k) {
            sum_sag[k] += weight * otf.sag[k];
            sum_tan[k] += weight * otf.tan[k];
        }
        sum_zero += weight * dc.sag[0];
    }
    double o0 = std::abs(sum_zero);
    if (o0 == 0.0) o0 = 1.0;
    sag.resize(frequencies.size());
    tan.resize(frequencies.size());
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        sag[k] = std::clamp(std::abs(sum_sag[k]) / o0, 0.0, 1.0);
        tan[k] = std::clamp(std::abs(sum_tan[k]) / o0, 0.0, 1.0);
    }
}

}  // namespace app_lib
