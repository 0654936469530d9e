/*
 * Produces MTF curves per field by one of four methods chosen by index: the FFT of the wavefront
 * PSF, the Huygens PSF, the geometric spot line-spread, or an equal-weight polychromatic sum of
 * PSFs. compute_mtf_curves_inner computes the system, primary wavelength, focal length and traced
 * F-number once into an MtfSetup. It then fills only the chosen method's slot, field by field in
 * parallel, and leaves the other three empty. A field whose wavefront or rays fail keeps its
 * frequency axis and diffraction limit, with NaN values and a failure text.
 */
#include "analysis/diffraction/mtf_curves.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "analysis/diffraction/wavefront_map.hpp"
#include "analysis/field_mode_args.hpp"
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
// Histogram bins for the line-spread function; the 255 used below is bins minus one.
constexpr std::size_t kLsfBins = 256;
}  // namespace

// Bins the finite coordinates into 256 bins across their range. Each frequency's value is the
// magnitude of the histogram's Fourier sum at a bin pitch of width/255, divided by the ray count,
// so f = 0 gives 1.
std::vector<double> geometric_lsf_mtf(std::span<const double> coordinates, std::span<const double> frequencies) {
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (double v : coordinates) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Equal coordinates give a width of 1e-10, which keeps the division finite. With no finite
    // coordinate nothing is binned, total stays 0 and the zero vector is returned.
    const double width = std::max(hi - lo, 1e-10);
    std::vector<double> histogram(kLsfBins, 0.0);
    for (double v : coordinates) {
        if (!std::isfinite(v)) continue;
        // Nearest bin: lo lands in bin 0 and hi in bin 255; the min caps any rounding past the
        // top.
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
        // Phase per bin: a width of 0.51 mm gives a pitch of 0.002 mm, and at 10 cycles/mm c is
        // about 0.126 rad.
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

// Averages the complex axis OTFs of every PSF with equal weights, keeping phase differences
// between wavelengths. Each magnitude is divided by the averaged zero-frequency sagittal magnitude
// and clamped to [0, 1]. Empty psfs give zero sums and o0 falls back to 1, so every value is 0.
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
// 64-sample map padded 4 times, giving a 256-pixel FFT image.
constexpr std::size_t kImageSide = kMapSide * kPad;

// Holds references, so the system and the mode must outlive it; both are locals or arguments of
// compute_mtf_curves_inner.
struct MtfSetup {
    const prismor::System& system;
    double pupil_radius;
    double wavelength;     // primary, um
    double efl;            // mm
    double f_number;
    const analysis::FieldMode& mode;
};

// The FFT frequencies of the primary wavelength, k = 0..63 to just past the
// cut-off (the sampled pupil's diameter in grid steps sets the scale), with
// the diffraction limit there.
MtfCurvesResult fft_frequencies(const MtfSetup& s) {
    MtfCurvesResult curves;
    const double wavelength_mm = s.wavelength * 0.001;
    const double cutoff = 1.0 / (wavelength_mm * s.f_number);
    const double span = prismor::pupil_diameter_steps(kMapSide);
    for (std::size_t k = 0; k < kMapSide; ++k) {
        // The k-th point is k/span of the cutoff 1/(lambda N); lambda = 0.5 um and N = 5 give a
        // cutoff of 400 cycles/mm.
        const double f = static_cast<double>(k) / (span * wavelength_mm * s.f_number);
        curves.freq_cycles_mm.push_back(f);
        curves.dl_mtf.push_back(prismor::diffraction_limited_mtf(f / cutoff));
    }
    return curves;
}

// The Huygens PSF's frequencies, k cut-off / 64 for k = 0..64.
MtfCurvesResult huygens_frequencies(const MtfSetup& s) {
    MtfCurvesResult curves;
    const double cutoff = 1.0 / (s.wavelength * 0.001 * s.f_number);
    for (std::size_t k = 0; k <= kMapSide; ++k) {
        // k = 32 gives half the cutoff and k = 64 the cutoff itself.
        const double f = static_cast<double>(k) * cutoff / static_cast<double>(kMapSide);
        curves.freq_cycles_mm.push_back(f);
        curves.dl_mtf.push_back(prismor::diffraction_limited_mtf(f / cutoff));
    }
    return curves;
}

// Curves of a field whose wavefront could not be formed: the frequencies and
// the diffraction limit stay, the MTF values are null, and the failure says
// why (the chief ray's own failure where that was the cause).
MtfCurvesResult without_wavefront(MtfCurvesResult curves, const prismor::WavefrontMap& map) {
    curves.tan_mtf.assign(curves.freq_cycles_mm.size(), std::numeric_limits<double>::quiet_NaN());
    curves.sag_mtf.assign(curves.freq_cycles_mm.size(), std::numeric_limits<double>::quiet_NaN());
    curves.failure = map.failure ? *map.failure : std::string("no MTF: the wavefront could not be formed");
    // The map's surface index is reported with one added.
    if (map.failed_surface) curves.failed_surface = *map.failed_surface + 1;
    return curves;
}

// An empty map gives the generic failure text and no surface.
MtfCurvesResult without_wavefront(MtfCurvesResult curves) {
    return without_wavefront(std::move(curves), prismor::WavefrontMap{});
}

// A wavefront counts as formed when its RMS OPD is finite.
bool has_wavefront(const prismor::WavefrontMap& map) { return std::isfinite(map.opd_rms); }

MtfCurvesResult fft_curves(const MtfSetup& s, double field) {
    const auto map = prismor::compute_wavefront_map(s.system, kMapSide, s.pupil_radius, field, s.wavelength);
    const auto mtf = prismor::compute_psf_mtf(map.opd, kMapSide, kPad, s.f_number, s.wavelength);
    MtfCurvesResult curves{mtf.freq_cycles_mm, mtf.tan_mtf, mtf.sag_mtf, mtf.dl_mtf, std::nullopt, std::nullopt};
    // The MTF is computed first; when the wavefront failed, only its frequencies and diffraction
    // limit are kept.
    return has_wavefront(map) ? curves : without_wavefront(std::move(curves), map);
}

MtfCurvesResult huygens_curves(const MtfSetup& s, double field) {
    const auto map = prismor::compute_wavefront_map(s.system, kMapSide, s.pupil_radius, field, s.wavelength);
    const auto psf = prismor::compute_huygens_psf(map.opd, kMapSide, kImageSide, s.f_number, s.efl, s.wavelength);
    // Pitch is lambda N / 4 in mm: 0.5 um at N = 5 gives 0.000625 mm.
    const double pitch = s.wavelength * 0.001 * s.f_number / 4.0;
    const auto mtf = prismor::mtf_from_centered_psf(psf.psf, kImageSide, pitch, s.f_number, s.wavelength);
    MtfCurvesResult curves{mtf.freq_cycles_mm, mtf.tan_mtf, mtf.sag_mtf, mtf.dl_mtf, std::nullopt, std::nullopt};
    return has_wavefront(map) ? curves : without_wavefront(std::move(curves), map);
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
    const auto bundle = analysis::field_bundle("polar", 512, s.pupil_radius, pupil, s.mode, field, s.wavelength);
    const auto trace = prismor::trace_system(s.system, bundle);
    std::vector<std::pair<double, double>> points;
    if (!trace.empty()) points = analysis::masked_xy_pairs(trace.back());
    // Three or fewer image points give no usable spot; the failure text counts the survivors
    // against the bundle size.
    if (points.size() <= 3) {
        curves = without_wavefront(std::move(curves));
        curves.failure = "no MTF: " + std::to_string(points.size()) + " of " + std::to_string(bundle.size()) +
                         " rays reach the image";
        return curves;
    }
    // Deviations are taken about the centroid: x feeds the sagittal curve and y the tangential
    // one.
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
// the physical image scale (fft_psf_pitch_mm), at the primary wavelength's
// FFT frequencies.
MtfCurvesResult polychromatic_curves(const MtfSetup& s, const std::vector<double>& wavelengths, double field) {
    // Every wavelength adds its PSF, even one whose wavefront failed; the field fails only when no
    // wavefront formed, and then it gives the first failure's reason.
    MtfCurvesResult curves = fft_frequencies(s);
    std::vector<WavelengthPsf> psfs;
    std::optional<prismor::WavefrontMap> first_failed;
    bool any_wavefront = false;
    for (double wl : wavelengths) {
        auto map = prismor::compute_wavefront_map(s.system, kMapSide, s.pupil_radius, field, wl);
        any_wavefront = any_wavefront || has_wavefront(map);
        psfs.push_back({prismor::compute_psf_raw(map.opd, kMapSide, kPad), kImageSide,
                        prismor::fft_psf_pitch_mm(kMapSide, kPad, s.f_number, wl)});
        if (!has_wavefront(map) && !first_failed) first_failed = std::move(map);
    }
    // first_failed is set here, because wavelengths is non-empty (checked by the caller) and no
    // map was formed.
    if (!any_wavefront) return without_wavefront(std::move(curves), *first_failed);
    polychromatic_axis_mtf(psfs, curves.freq_cycles_mm, curves.sag_mtf, curves.tan_mtf);
    return curves;
}

}  // namespace

std::vector<std::vector<MtfCurvesResult>> compute_mtf_curves_inner(const std::vector<JsSurface>& rows,
                                                                   const std::vector<double>& fields,
                                                                   const std::vector<double>& wavelengths,
                                                                   std::uint64_t primary_index,
                                                                   std::uint64_t method_index,
                                                                   const analysis::FieldMode& mode) {
    // An empty input returns no slots at all, not four empty ones.
    if (rows.empty() || fields.empty() || wavelengths.empty()) return {};
    std::vector<std::vector<MtfCurvesResult>> slots(4);
    const prismor::System system = build_system_from_surfaces(rows).system;
    const double pupil_radius = analysis::bounded_stop_radius(rows);
    // An out-of-range primary index falls back to 0.5876 um.
    const double wavelength = primary_index < wavelengths.size() ? wavelengths[primary_index] : 0.5876;
    const auto paraxial = trace_paraxial_marginal(rows, wavelength);
    const double focal = paraxial.efl;
    const double efl = (std::isfinite(focal) && focal > 0.0) ? focal : 50.0;
    // The image cone as traced; the first-order F-number only where it
    // cannot be traced.
    const double paraxial_f = std::abs(focal) / (2.0 * pupil_radius);
    const double f_number =
        mode.object_height
            ? diffraction_f_number(system, pupil_radius, wavelength, paraxial_f, mode.object_dist, mode.object_na)
            : diffraction_f_number(system, pupil_radius, wavelength, paraxial_f);
    const MtfSetup setup{system, pupil_radius, wavelength, efl, f_number, mode};
    // A method index of 4 or more returns four empty slots.
    if (method_index >= 4) return slots;

    std::vector<MtfCurvesResult>& slot = slots[method_index];
    slot.resize(fields.size());
    const MtfCurvesResult geometric_axis = geometric_frequencies(setup);
    // The negated test also catches a NaN radius.
    if (!(pupil_radius > 0.0)) {
        // No aperture, no light: every field answers why instead of a curve.
        MtfCurvesResult none = without_wavefront(geometric_axis);
        none.failure = no_aperture_failure(pupil_radius);
        slot.assign(fields.size(), none);
        return slots;
    }
    // Only the geometric method (index 2) handles an object at a finite distance.
    if (mode.object_height && method_index != 2) {
        // The wavefront map is formed for collimated beams only: a finite
        // object's fields answer with the axis and the diffraction limit of
        // their image cone, and no curves.
        MtfCurvesResult none = method_index == 1 ? huygens_frequencies(setup) : fft_frequencies(setup);
        none = without_wavefront(std::move(none));
        none.failure = "no MTF: wavefronts of an object at a finite distance are not computed; the geometric MTF is";
        slot.assign(fields.size(), none);
        return slots;
    }
    // Fields are independent; each writes its own entry.
    tbb::parallel_for(std::size_t{0}, fields.size(), [&](std::size_t i) {
        switch (method_index) {
            case 0: slot[i] = fft_curves(setup, fields[i]); break;
            case 1: slot[i] = huygens_curves(setup, fields[i]); break;
            case 2: slot[i] = geometric_curves(setup, geometric_axis, fields[i]); break;
            // The default branch is index 3, because larger indices returned earlier.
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
    // methodIdx chooses the filled slot, 0..3.
    const std::uint64_t primary = args.count("primaryWlIdx");
    const std::uint64_t method = args.count("methodIdx");
    const analysis::FieldMode mode = analysis::decode_field_mode(args);
    std::vector<std::vector<MtfCurvesResult>> result;
    try {
        result = compute_mtf_curves_inner(surfaces, fields, wavelengths, primary, method, mode);
    } catch (...) {
        result.clear();  // a failed background computation answers an empty list
    }
    return Reply::value(json::Json(result));
}

}  // namespace commands

}  // namespace app_lib
