// FFT point-spread function and MTF: the pupil function exp(-i 2 pi W) of an
// OPD map is zero-padded and Fourier transformed into the PSF; the MTF along
// the two pupil axes is the modulus of the PSF's transform (the OTF), shown
// beside the diffraction-limited MTF of an aberration-free circular pupil.
//
// Grids are square and row-major: element (r, c) of an M x M grid is entry
// r*M + c; rows run along y (meridional), columns along x.
#pragma once

#include <complex>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace app_lib::prismor {

struct PsfMtfResult {
    std::vector<double> sag_mtf;         // along x, one per frequency
    std::vector<double> tan_mtf;         // along y
    std::vector<double> dl_mtf;          // diffraction limit at the same frequencies
    std::vector<double> freq_cycles_mm;  // starting at 0
    std::vector<double> psf;             // square, row-major
    double cutoff = 0.0;                 // 1/(lambda F), cycles/mm
    std::size_t psf_size = 0;            // side of psf
    // Peak of the PSF over the peak of the unaberrated PSF of the same pupil
    // samples on the same grid and padding; NaN where no PSF is formed here
    // (an empty pupil, or an MTF read from a PSF made elsewhere).
    double strehl = std::numeric_limits<double>::quiet_NaN();
};

// The pupil's diameter in grid steps as the n x n map samples it: the
// diameter of the disc whose area equals the number of grid points inside
// the unit circle (u^2 + v^2 <= 1.000001), one square step each. It lies a
// little under the n - 1 steps between the outermost columns (62.79 for
// n = 64), and the OTF of the sampled pupil reaches the cut-off at that lag.
// 1 for n < 2.
double pupil_diameter_steps(std::size_t n);

// Sample pitch (mm) of the FFT PSF of an n x n map padded by pad at F-number
// f_number: lambda F D / (n pad), D = pupil_diameter_steps(n).
double fft_psf_pitch_mm(std::size_t n, std::size_t pad, double f_number, double wavelength_um);

// Complex 2-D DFT of an m x m row-major array in place; neither direction
// scales (callers scale the inverse by 1/m^2). Plans are made under one lock
// and kept per size.
void fft2d(std::span<std::complex<double>> data, std::size_t m, bool forward);

// A new n x n list in which input (r, c) sits at ((r + n/2) mod n, (c + n/2) mod n).
std::vector<double> fftshift2d(std::span<const double> values, std::size_t n);

// MTF of an aberration-free circular pupil at the normalised frequency
// x = f / f_cutoff: (2/pi)(acos x - x sqrt(1 - x^2)) below 1, else 0.
double diffraction_limited_mtf(double x);

// PSF of an n x n OPD map (waves) padded to m = n*pad, in transform order
// (the peak near element 0), normalised to unit sum (left as is when empty).
std::vector<double> compute_psf_raw(std::span<const double> opd, std::size_t n, std::size_t pad);

// PSF and axis MTFs of an n x n OPD map padded by pad at F-number f_number
// and wavelength wavelength_um. The sampled pupil is D = pupil_diameter_steps(n)
// steps across, so OTF sample k lies at k/(F lambda D): the n frequencies
// k = 0..n-1 run to just past the cut-off (sample n - 1 is beyond it, where
// the MTF is 0). The PSF is the central n x n window of the centred PSF,
// normalised by the sum over the whole padded PSF.
PsfMtfResult compute_psf_mtf(std::span<const double> opd, std::size_t n, std::size_t pad,
                             double f_number, double wavelength_um);

// Axis MTFs of a PSF (side a, peak near the centre, sample pitch pixel_mm)
// up to the cut-off 1/(lambda F) or the Nyquist limit, clamped to [0, 1].
PsfMtfResult mtf_from_centered_psf(std::span<const double> psf, std::size_t a, double pixel_mm,
                                   double f_number, double wavelength_um);

// The OTF along the two axes of an m x m PSF held in transform order (sample
// (r, c) at position ((r or r - m), (c or c - m)) * pitch, whichever is nearer
// the origin), at arbitrary frequencies in cycles per unit of pitch. It is
// the Fourier transform of the PSF's line-spread functions, unnormalised:
// entry 0 at frequency 0 is the PSF's sum.
struct AxisOtf {
    std::vector<std::complex<double>> sag;  // frequencies along x
    std::vector<std::complex<double>> tan;  // frequencies along y
};
AxisOtf axis_otf(std::span<const double> psf, std::size_t m, double pitch,
                 std::span<const double> frequencies);

}  // namespace app_lib::prismor
