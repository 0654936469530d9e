// Tangential and sagittal MTF curves per field by one of four methods: 0 the
// FFT of the pupil function, 1 a Huygens PSF, 2 geometrically from the
// spread of traced rays, 3 polychromatically from the PSFs of all
// wavelengths. Answered in four method slots, only the requested one filled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "analysis/setup.hpp"
#include "js_surface.hpp"

namespace app_lib {

struct MtfCurvesResult {
    std::vector<double> freq_cycles_mm;  // starting at 0
    std::vector<double> tan_mtf;         // along y
    std::vector<double> sag_mtf;         // along x
    std::vector<double> dl_mtf;          // diffraction limit at the same frequencies
    std::optional<std::string> failure;           // why the field has no wavefront
    std::optional<std::uint64_t> failed_surface;  // row number where its chief ray was lost
};
JSON_RECORD(MtfCurvesResult, freq_cycles_mm, tan_mtf, sag_mtf, dl_mtf, failure, failed_surface)

// Slot `method_index` (0 FFT, 1 Huygens, 2 geometric, 3 polychromatic) of
// the four, one result per field; the other slots empty, all four empty for
// a method of 4 or more, and no slots at all when the rows, fields or
// wavelengths are empty. Fields in degrees, wavelengths in um; or, for an
// object-height mode, object heights in mm of an object at the mode's
// distance, whose cone the mode's NA sets. The frequency axis and the
// diffraction limit follow the working F-number of the traced image cone.
// A field whose curves cannot be formed has null MTF values and a failure.
std::vector<std::vector<MtfCurvesResult>> compute_mtf_curves_inner(const std::vector<JsSurface>& rows,
                                                                   const std::vector<double>& fields,
                                                                   const std::vector<double>& wavelengths,
                                                                   std::uint64_t primary_index,
                                                                   std::uint64_t method_index,
                                                                   const analysis::FieldMode& mode = {});

// Line-spread MTF of ray coordinates (mm): a 256-bin histogram over their
// range and the modulus of its Fourier transform at each frequency
// (cycles/mm), 1 at frequency 0, at most 1.
std::vector<double> geometric_lsf_mtf(std::span<const double> coordinates, std::span<const double> frequencies);

// One wavelength's contribution to a polychromatic PSF: a unit-sum PSF of
// side m in transform order and its sample pitch in mm.
struct WavelengthPsf {
    std::vector<double> psf;
    std::size_t side = 0;
    double pitch_mm = 0.0;
};

// Axis MTFs of the equal-weight sum of the PSFs laid on one physical scale,
// at the given frequencies (cycles/mm): the sum's OTF is the mean of the
// OTFs, each read at the same physical frequency. Clamped to [0, 1].
void polychromatic_axis_mtf(std::span<const WavelengthPsf> psfs, std::span<const double> frequencies,
                            std::vector<double>& sag, std::vector<double>& tan);

}  // namespace app_lib
