// The through_focus_mtf command: the FFT MTF at one spatial frequency while
// the image plane moves over a symmetric range, with the best tangential and
// sagittal focus positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib {

struct ThroughFocusResult {
    std::vector<double> defocus_mm;
    std::vector<double> mtf_tangential;
    std::vector<double> mtf_sagittal;
    double frequency = 0.0;     // as requested, cycles/mm
    double best_focus_t = 0.0;  // mm
    double best_focus_s = 0.0;  // mm
    double cutoff = 0.0;        // of the last computed step, cycles/mm
    std::optional<std::string> failure;  // why there is no best focus; unset when there is one
};
JSON_RECORD(ThroughFocusResult, defocus_mm, mtf_tangential, mtf_sagittal, frequency, best_focus_t, best_focus_s,
            cutoff, failure)

// Sweeps the thickness of the last non-image row by d in [-range, +range]
// (range 0.2 mm unless positive) over n_steps (5..61) positions, reading the
// MTF of a grid_size (8..32) map at min(target, 0.99 cut-off), with the
// cut-off of the traced image cone at nominal focus (f_number, else 8.0,
// where it cannot be traced). The pupil is the stop radius of the rows as
// given (not bounded). A step without a wavefront has null values; when no
// step has an MTF above 0 the best foci are null and `failure` says why.
ThroughFocusResult through_focus_mtf_result(const std::vector<JsSurface>& rows, double field_angle,
                                            double wavelength, double target_frequency, double defocus_range,
                                            std::uint64_t n_steps, std::uint64_t grid_size, double f_number);

}  // namespace app_lib
