#include "analysis/diffraction/mtf_curves.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "paraxial.hpp"
#include "prismor/huygens.hpp"
#include "prismor/psf_mtf.hpp"
#include "prismor/pupil.hpp"
#include "prismor/ray.hpp"
#include "prismor/trace.hpp"
#include "prismor/wavefront.hpp"
#include "system_builder.hpp"

#include <tbb/parallel_for.h>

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

namespace {

constexpr std::size_t kMapSide = 64;
constexpr std::size_t kPad = 4;
constexpr std::size_t kImageSide = kMapSide * kPad;

struct MtfSetup {
    const prismor::System& system;
    double pupil_radius;
    double wavelength;     // primary, um
    double efl;            // mm
    double f_number;
};

// The curves of a field whose wavefront could not be formed say why.
MtfCurvesResult with_failure(MtfCurvesResult curves, const prismor::WavefrontMap& map) {
    curves.failure = map.failure;
    if (map.failed_surface) curves.failed_surface = *map.failed_surface + 1;
    return curves;
}

MtfCurvesResult fft_curves(const MtfSetup& s, double field) {
    const auto map = prismor::compute_wavefront_map(s.system, kMapSide, s.pupil_radius, field, s.wavelength);
    const auto mtf = prismor::compute_psf_mtf(map.opd, kMapSide, kPad, s.f_number, s.wavelength);
    return with_failure({mtf.freq_cycles_mm, mtf.tan_mtf, mtf.sag_mtf, mtf.dl_mtf, {}, {}}, map);
}

MtfCurvesResult huygens_curves(const MtfSetup& s, double field) {
    const auto map = prismor::compute_wavefront_map(s.system, kMapSide, s.pupil_radius, field, s.wavelength);
    const auto psf = prismor::compute_huygens_psf(map.opd, kMapSide, kImageSide, s.f_number, s.efl, s.wavelength);
    const double pitch = s.wavelength * 0.001 * s.f_number / 4.0;
    const auto mtf = prismor::mtf_from_centered_psf(psf.psf, kImageSide, pitch, s.f_number, s.wavelength);
    return with_failure({mtf.freq_cycles_mm, mtf.tan_mtf, mtf.sag_mtf, mtf.dl_mtf, {}, {}}, map);
}

// Frequencies i f_c / 32 for i = 0..32 with the diffraction limit there.
MtfCurvesResult geometric_frequencies(const MtfSetup& s) {
    MtfCurvesResult curves;
    const double cutoff = 1.0 / (s.wavelength * 0.001 * s.f_number);
    for (std::size_t i = 0; i <= 32; ++i) {
        const double f = static_cast<double>(i) * cutoff / 32.0;
        curves.freq_cycles_mm.push_back(f);
        curves.dl_mtf.push_back(prismor::diffraction_limited_mtf(f / cutoff));
    }
    return curves;
}

MtfCurvesResult geometric_curves(const MtfSetup& s, const MtfCurvesResult& frequencies, double field) {
    MtfCurvesResult curves = frequencies;
    const auto pupil = prismor::entrance_pupil(s.system, prismor::stop_surface(s.system), s.wavelength);
    const auto bundle = prismor::pupil_bundle("polar", 512, s.pupil_radius, s.wavelength, field, pupil);
    const auto trace = prismor::trace_system(s.system, bundle);
    std::vector<std::pair<double, double>> points;
    if (!trace.empty()) points = analysis::masked_xy_pairs(trace.back());
    if (points.size() <= 3) {
        curves.tan_mtf.assign(curves.freq_cycles_mm.size(), 0.0);
        curves.sag_mtf.assign(curves.freq_cycles_mm.size(), 0.0);
        return curves;
    }
    double cx = 0.0, cy = 0.0;
    for (const auto& [x, y] : points) {
        cx += x;
        cy += y;
    }
    cx /= static_cast<double>(points.size());
    cy /= static_cast<double>(points.size());
    std::vector<double> dx, dy;
    for (const auto& [x, y] : points) {
        dx.push_back(x - cx);
        dy.push_back(y - cy);
    }
    curves.sag_mtf = geometric_lsf_mtf(dx, curves.freq_cycles_mm);
    curves.tan_mtf = geometric_lsf_mtf(dy, curves.freq_cycles_mm);
    return curves;
}

// The MTF of the equal-weight sum of every wavelength's PSF, each laid on
// the physical image scale (its pitch is lambda F / 4), at the primary
// wavelength's FFT frequencies.
MtfCurvesResult polychromatic_curves(const MtfSetup& s, const std::vector<double>& wavelengths, double field) {
    MtfCurvesResult curves;
    const double wavelength_mm = s.wavelength * 0.001;
    const double cutoff = 1.0 / (wavelength_mm * s.f_number);
    for (std::size_t k = 0; k <= kMapSide; ++k) {
        const double f = static_cast<double>(k) / (static_cast<double>(kMapSide) * wavelength_mm * s.f_number);
        curves.freq_cycles_mm.push_back(f);
        curves.dl_mtf.push_back(prismor::diffraction_limited_mtf(f / cutoff));
    }
    std::vector<WavelengthPsf> psfs;
    for (double wl : wavelengths) {
        const auto map = prismor::compute_wavefront_map(s.system, kMapSide, s.pupil_radius, field, wl);
        if (map.failure && !curves.failure) curves = with_failure(std::move(curves), map);
        psfs.push_back({prismor::compute_psf_raw(map.opd, kMapSide, kPad), kImageSide, wl * 0.001 * s.f_number / kPad});
    }
    polychromatic_axis_mtf(psfs, curves.freq_cycles_mm, curves.sag_mtf, curves.tan_mtf);
    return curves;
}

}  // namespace

std::vector<std::vector<MtfCurvesResult>> compute_mtf_curves_inner(const std::vector<JsSurface>& rows,
                                                                   const std::vector<double>& fields,
                                                                   const std::vector<double>& wavelengths,
                                                                   std::uint64_t primary_index,
                                                                   std::uint64_t method_index) {
    if (rows.empty() || fields.empty() || wavelengths.empty()) return {};
    std::vector<std::vector<MtfCurvesResult>> slots(4);
    const prismor::System system = build_system_from_surfaces(rows).system;
    const double pupil_radius = analysis::bounded_stop_radius(rows);
    const double wavelength = primary_index < wavelengths.size() ? wavelengths[primary_index] : 0.5876;
    const auto paraxial = trace_paraxial_marginal(rows, wavelength);
    const double focal = paraxial.efl;
    const double efl = (std::isfinite(focal) && focal > 0.0) ? focal : 50.0;
    const double working_f = std::abs(focal) / (2.0 * pupil_radius);
    const double f_number = (std::isfinite(working_f) && working_f > 0.0) ? working_f : 8.0;
    const MtfSetup setup{system, pupil_radius, wavelength, efl, f_number};
    if (method_index >= 4) return slots;

    std::vector<MtfCurvesResult>& slot = slots[method_index];
    slot.resize(fields.size());
    const MtfCurvesResult geometric_axis = geometric_frequencies(setup);
    // Fields are independent; each writes its own entry.
    tbb::parallel_for(std::size_t{0}, fields.size(), [&](std::size_t i) {
        switch (method_index) {
            case 0: slot[i] = fft_curves(setup, fields[i]); break;
            case 1: slot[i] = huygens_curves(setup, fields[i]); break;
            case 2: slot[i] = geometric_curves(setup, geometric_axis, fields[i]); break;
            default: slot[i] = polychromatic_curves(setup, wavelengths, fields[i]); break;
        }
    });
    return slots;
}

namespace commands {

Reply compute_mtf_curves(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const std::uint64_t primary = args.count("primaryWlIdx");
    const std::uint64_t method = args.count("methodIdx");
    std::vector<std::vector<MtfCurvesResult>> result;
    try {
        result = compute_mtf_curves_inner(surfaces, fields, wavelengths, primary, method);
    } catch (...) {
        result.clear();  // a failed background computation answers an empty list
    }
    return Reply::value(json::Json(result));
}

}  // namespace commands

}  // namespace app_lib
