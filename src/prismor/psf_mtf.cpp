#include "prismor/psf_mtf.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace app_lib::prismor {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoOverPi = 0.6366197723675814;

// FFTW's planner is not thread-safe, so every plan is made under one lock.
// One length-m plan is kept per direction and alignment; executing a kept
// plan on another array of the same alignment (fftw_execute_dft) is
// thread-safe.
struct PlanKey {
    std::size_t m;
    int sign;
    int alignment;
    auto operator<=>(const PlanKey&) const = default;
};

std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<PlanKey, fftw_plan>& plan_cache() {
    static std::map<PlanKey, fftw_plan> plans;
    return plans;
}

fftw_plan line_plan(fftw_complex* data, std::size_t m, int sign) {
    const PlanKey key{m, sign, fftw_alignment_of(reinterpret_cast<double*>(data))};
    std::lock_guard<std::mutex> lock(planner_mutex());
    auto& plans = plan_cache();
    if (auto it = plans.find(key); it != plans.end()) return it->second;
    // FFTW_ESTIMATE leaves the array untouched while planning and picks the
    // same algorithm on every run, so results do not depend on timings.
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(m), data, data, sign, FFTW_ESTIMATE);
    plans.emplace(key, plan);
    return plan;
}

void transform_rows(std::complex<double>* data, std::size_t m, std::size_t rows, int sign) {
    // Rows share one alignment, or two alternating ones for an odd m.
    fftw_plan plans[2] = {nullptr, nullptr};
    int alignments[2] = {-1, -1};
    for (std::size_t r = 0; r < rows; ++r) {
        auto* row = reinterpret_cast<fftw_complex*>(data + r * m);
        const int alignment = fftw_alignment_of(reinterpret_cast<double*>(row));
        const int slot = alignment == alignments[0] ? 0 : (alignment == alignments[1] ? 1 : -1);
        fftw_plan plan;
        if (slot >= 0) {
            plan = plans[slot];
        } else {
            plan = line_plan(row, m, sign);
            const int free_slot = plans[0] ? 1 : 0;
            plans[free_slot] = plan;
            alignments[free_slot] = alignment;
        }
        fftw_execute_dft(plan, row, row);
    }
}

void transpose_in_place(std::complex<double>* data, std::size_t m) {
    constexpr std::size_t kBlock = 16;
    for (std::size_t r0 = 0; r0 < m; r0 += kBlock)
        for (std::size_t c0 = r0; c0 < m; c0 += kBlock)
            for (std::size_t r = r0; r < std::min(r0 + kBlock, m); ++r)
                for (std::size_t c = std::max(c0, r + 1); c < std::min(c0 + kBlock, m); ++c)
                    std::swap(data[r * m + c], data[c * m + r]);
}

// 2-D transform as length-m transforms of the rows, a transpose, the rows
// again (the former columns) and a transpose back. Rows from `live_rows` on
// are known to be zero and stay zero under the first pass, so it skips them.
void fft2d_rows_cols(std::complex<double>* data, std::size_t m, std::size_t live_rows, bool forward) {
    if (m == 0) return;
    const int sign = forward ? FFTW_FORWARD : FFTW_BACKWARD;
    transform_rows(data, m, std::min(live_rows, m), sign);
    transpose_in_place(data, m);
    transform_rows(data, m, m, sign);
    transpose_in_place(data, m);
}

// The pupil function exp(-i 2 pi W) of the map in the top-left n x n corner
// of an m x m array of zeros; samples outside the unit circle (with a little
// tolerance) and without a finite OPD stay 0.
std::vector<std::complex<double>> padded_pupil(std::span<const double> opd, std::size_t n, std::size_t m,
                                               std::size_t& samples) {
    std::vector<std::complex<double>> pupil(m * m);
    samples = 0;
    if (n == 1) {
        if (!opd.empty() && std::isfinite(opd[0])) {
            const double phase = kTwoPi * opd[0];
            pupil[0] = {std::cos(phase), -std::sin(phase)};
            samples = 1;
        }
        return pupil;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double a = -1.0 + 2.0 * static_cast<double>(i) / static_cast<double>(n - 1);
        for (std::size_t j = 0; j < n; ++j) {
            const double b = -1.0 + 2.0 * static_cast<double>(j) / static_cast<double>(n - 1);
            const double w = opd[i * n + j];
            if (a * a + b * b <= 1.000001 && std::isfinite(w)) {
                const double phase = kTwoPi * w;
                pupil[i * m + j] = {std::cos(phase), -std::sin(phase)};
                ++samples;
            }
        }
    }
    return pupil;
}

// |PSF|^2 of the padded pupil, in transform order, and the number of pupil
// samples that carry light.
std::vector<double> padded_intensity(std::span<const double> opd, std::size_t n, std::size_t m,
                                     std::size_t& samples) {
    std::vector<std::complex<double>> field = padded_pupil(opd, n, m, samples);
    fft2d_rows_cols(field.data(), m, n, true);
    std::vector<double> intensity(m * m);
    for (std::size_t k = 0; k < m * m; ++k) intensity[k] = std::norm(field[k]);
    return intensity;
}

// Line-spread functions: the PSF summed over rows (a function of x) and over
// columns (a function of y).
void line_spreads(std::span<const double> psf, std::size_t m, std::vector<double>& along_x,
                  std::vector<double>& along_y) {
    along_x.assign(m, 0.0);
    along_y.assign(m, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        const double* row = psf.data() + r * m;
        double row_sum = 0.0;
        for (std::size_t c = 0; c < m; ++c) {
            along_x[c] += row[c];
            row_sum += row[c];
        }
        along_y[r] = row_sum;
    }
}

// The axis OTF samples k = 0..count-1 of an m x m intensity, |OTF[k]| / O0
// along x (row 0) and y (column 0) of the unscaled inverse 2-D DFT, read as
// the 1-D DFTs of the line-spread functions (the projection-slice theorem:
// the central lines of a 2-D transform are the transforms of the projections).
void axis_mtf(std::span<const double> intensity, std::size_t m, std::size_t count, bool clamp,
              std::vector<double>& sag, std::vector<double>& tan) {
    sag.assign(count, 0.0);
    tan.assign(count, 0.0);
    if (m == 0) return;
    std::vector<double> lx, ly;
    line_spreads(intensity, m, lx, ly);
    std::vector<std::complex<double>> twiddle(m);
    for (std::size_t j = 0; j < m; ++j) {
        const double angle = kTwoPi * static_cast<double>(j) / static_cast<double>(m);
        twiddle[j] = {std::cos(angle), std::sin(angle)};
    }
    const double scale = 1.0 / (static_cast<double>(m) * static_cast<double>(m));
    auto otf = [&](const std::vector<double>& line, std::size_t k) {
        std::complex<double> sum = 0.0;
        const std::size_t step = k % m;
        std::size_t index = 0;
        for (std::size_t c = 0; c < m; ++c) {
            sum += line[c] * twiddle[index];
            index += step;
            if (index >= m) index -= m;
        }
        return std::abs(sum) * scale;
    };
    double o0 = otf(lx, 0);
    if (o0 == 0.0) o0 = 1.0;
    for (std::size_t k = 0; k < count; ++k) {
        sag[k] = otf(lx, k) / o0;
        // Both lines start at the one zero-frequency sample OTF[0].
        tan[k] = k == 0 ? sag[0] : otf(ly, k) / o0;
        if (clamp) {
            sag[k] = std::clamp(sag[k], 0.0, 1.0);
            tan[k] = std::clamp(tan[k], 0.0, 1.0);
        }
    }
}

void fill_diffraction_limit(PsfMtfResult& result) {
    result.dl_mtf.resize(result.freq_cycles_mm.size());
    for (std::size_t k = 0; k < result.freq_cycles_mm.size(); ++k)
        result.dl_mtf[k] = diffraction_limited_mtf(result.freq_cycles_mm[k] / result.cutoff);
}

}  // namespace

void fft2d(std::span<std::complex<double>> data, std::size_t m, bool forward) {
    if (data.size() < m * m) return;
    fft2d_rows_cols(data.data(), m, m, forward);
}

std::vector<double> fftshift2d(std::span<const double> values, std::size_t n) {
    std::vector<double> out(n * n);
    const std::size_t h = n / 2;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) out[((r + h) % n) * n + (c + h) % n] = values[r * n + c];
    return out;
}

double pupil_diameter_steps(std::size_t n) {
    if (n < 2) return 1.0;
    std::size_t inside = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = -1.0 + 2.0 * static_cast<double>(i) / static_cast<double>(n - 1);
        for (std::size_t j = 0; j < n; ++j) {
            const double b = -1.0 + 2.0 * static_cast<double>(j) / static_cast<double>(n - 1);
            if (a * a + b * b <= 1.000001) ++inside;
        }
    }
    return 2.0 * std::sqrt(static_cast<double>(inside) / 3.141592653589793);
}

double fft_psf_pitch_mm(std::size_t n, std::size_t pad, double f_number, double wavelength_um) {
    const double span = pupil_diameter_steps(n);
    return wavelength_um * 0.001 * f_number * span / (static_cast<double>(std::max<std::size_t>(n, 1)) *
                                                        static_cast<double>(std::max<std::size_t>(pad, 1)));
}

double diffraction_limited_mtf(double x) {
    if (!(x < 1.0)) return 0.0;
    return kTwoOverPi * (std::acos(x) - x * std::sqrt(1.0 - x * x));
}

std::vector<double> compute_psf_raw(std::span<const double> opd, std::size_t n, std::size_t pad) {
    const std::size_t m = n * pad;
    std::size_t samples = 0;
    std::vector<double> psf = padded_intensity(opd, n, m, samples);
    double sum = 0.0;
    for (double v : psf) sum += v;
    if (sum > 0.0)
        for (double& v : psf) v /= sum;
    return psf;
}

PsfMtfResult compute_psf_mtf(std::span<const double> opd, std::size_t n, std::size_t pad, double f_number,
                             double wavelength_um) {
    PsfMtfResult result;
    const double wavelength_mm = wavelength_um * 0.001;
    result.cutoff = 1.0 / (f_number * wavelength_mm);
    const std::size_t m = n * pad;
    if (m == 0) return result;

    std::size_t samples = 0;
    const std::vector<double> intensity = padded_intensity(opd, n, m, samples);
    double sum = 0.0, peak = 0.0;
    for (double v : intensity) {
        sum += v;
        peak = std::max(peak, v);
    }
    // The unaberrated pupil of the same samples peaks at samples^2 (all in
    // phase at the origin) on this grid and padding.
    if (samples > 0) {
        const double in_phase = static_cast<double>(samples) * static_cast<double>(samples);
        result.strehl = std::min(peak / in_phase, 1.0);
    }

    // The sampled pupil is `span` grid steps across: the OTF reaches the
    // cut-off at that lag.
    const std::size_t count = std::max<std::size_t>(n, 1);
    const double span = pupil_diameter_steps(n);
    axis_mtf(intensity, m, count, false, result.sag_mtf, result.tan_mtf);
    result.freq_cycles_mm.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        result.freq_cycles_mm[k] = static_cast<double>(k) / (f_number * wavelength_mm * span);
    fill_diffraction_limit(result);

    // Central window of the centred PSF: centred (r, c) is transform-order
    // ((r - m/2) mod m, (c - m/2) mod m).
    const std::size_t side = std::min(m, n);
    const std::size_t first = m / 2 - side / 2;
    const std::size_t half = m / 2;
    const double norm = sum > 0.0 ? 1.0 / sum : 1.0;
    result.psf.resize(side * side);
    for (std::size_t r = 0; r < side; ++r) {
        const std::size_t src_r = (first + r + m - half) % m;
        for (std::size_t c = 0; c < side; ++c) {
            const std::size_t src_c = (first + c + m - half) % m;
            const double v = intensity[src_r * m + src_c];
            result.psf[r * side + c] = sum > 0.0 ? v * norm : v;
        }
    }
    result.psf_size = side;
    return result;
}

PsfMtfResult mtf_from_centered_psf(std::span<const double> psf, std::size_t a, double pixel_mm,
                                   double f_number, double wavelength_um) {
    PsfMtfResult result;
    const double wavelength_mm = wavelength_um * 0.001;
    result.cutoff = 1.0 / (f_number * wavelength_mm);
    const double step = 1.0 / (pixel_mm * static_cast<double>(a));
    std::size_t count = a / 2 + 1;
    const double steps_to_cutoff = std::ceil(result.cutoff / step);
    if (std::isfinite(steps_to_cutoff) && steps_to_cutoff >= 0.0 &&
        steps_to_cutoff + 1.0 < static_cast<double>(count))
        count = static_cast<std::size_t>(steps_to_cutoff) + 1;
    count = std::max<std::size_t>(count, 2);

    // The centring shift only turns the phase of the OTF, so the moduli are
    // read from the PSF as given.
    axis_mtf(psf.first(std::min(psf.size(), a * a)), a, count, true, result.sag_mtf, result.tan_mtf);
    result.freq_cycles_mm.resize(count);
    for (std::size_t k = 0; k < count; ++k) result.freq_cycles_mm[k] = static_cast<double>(k) * step;
    fill_diffraction_limit(result);
    result.psf.assign(psf.begin(), psf.end());
    result.psf_size = a;
    return result;
}

AxisOtf axis_otf(std::span<const double> psf, std::size_t m, double pitch, std::span<const double> frequencies) {
    AxisOtf otf;
    otf.sag.assign(frequencies.size(), 0.0);
    otf.tan.assign(frequencies.size(), 0.0);
    if (m == 0 || psf.size() < m * m) return otf;
    std::vector<double> lx, ly;
    line_spreads(psf, m, lx, ly);
    const std::size_t positive = m - m / 2;  // samples 0..positive-1 lie at +c
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        const double w = kTwoPi * frequencies[k] * pitch;
        std::complex<double> sx = 0.0, sy = 0.0;
        for (std::size_t c = 0; c < m; ++c) {
            const double position = c < positive ? static_cast<double>(c) : static_cast<double>(c) - static_cast<double>(m);
            const std::complex<double> phasor{std::cos(w * position), std::sin(w * position)};
            sx += lx[c] * phasor;
            sy += ly[c] * phasor;
        }
        otf.sag[k] = sx;
        otf.tan[k] = sy;
    }
    return otf;
}

}  // namespace app_lib::prismor
