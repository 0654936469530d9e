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
};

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
// and wavelength wavelength_um. Frequencies k/(F lambda n), k = 0..n, end at
// the cut-off; the PSF is the central n x n window of the centred PSF,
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
