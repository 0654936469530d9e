#include "prismor/wavefront.hpp"

#include <cmath>
#include <cstdlib>

namespace app_lib::prismor {

namespace {

struct RadialAzimuthal {
    int n;
    int m;
};

constexpr std::array<RadialAzimuthal, 17> kZernikeOrders{{
    {0, 0}, {1, 1}, {1, -1}, {2, 0}, {2, -2}, {2, 2}, {3, -1}, {3, 1}, {3, -3},
    {3, 3}, {4, 0}, {4, -2}, {4, 2}, {4, -4}, {4, 4}, {5, -1}, {5, 1},
}};

constexpr std::array<std::string_view, 17> kZernikeNames{
    "piston",  "tilt_y",       "tilt_x",      "defocus",      "astig_45",     "astig_0",
    "coma_y",  "coma_x",       "trefoil_y",   "trefoil_x",    "spherical",    "sec_astig_45",
    "sec_astig_0", "quadrafoil_y", "quadrafoil_x", "sec_coma_y", "sec_coma_x",
};

double factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
}

// Terms 1..11 at one pupil point (u, v) in closed form, with
// cos(k theta), sin(k theta) from the point's direction (theta = 0 at the
// centre, as atan2(0, 0)).
std::array<double, kZernikeFitTerms> fit_terms(double rho, double c1, double s1) {
    const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * s1 * c1;
    const double c3 = c1 * c2 - s1 * s2, s3 = s1 * c2 + c1 * s2;
    const double r2 = rho * rho, r3 = r2 * rho, r4 = r2 * r2;
    const double sqrt3 = std::sqrt(3.0), sqrt5 = std::sqrt(5.0), sqrt6 = std::sqrt(6.0), sqrt8 = std::sqrt(8.0);
    const double coma = sqrt8 * (3.0 * r3 - 2.0 * rho);
    return {1.0,
            2.0 * rho * c1,
            2.0 * rho * s1,
            sqrt3 * (2.0 * r2 - 1.0),
            sqrt6 * r2 * s2,
            sqrt6 * r2 * c2,
            coma * s1,
            coma * c1,
            sqrt8 * r3 * s3,
            sqrt8 * r3 * c3,
            sqrt5 * (6.0 * r4 - 6.0 * r2 + 1.0)};
}

}  // namespace

const std::array<std::string_view, 17>& zernike_names() { return kZernikeNames; }

double zernike(unsigned j, double rho, double theta) {
    if (j < 1 || j > 17) return 0.0;
    const auto [n, m] = kZernikeOrders[j - 1];
    const int am = std::abs(m);
    double radial = 0.0;
    if ((n - am) % 2 == 0) {
        for (int s = 0; s <= (n - am) / 2; ++s) {
            const double sign = (s % 2 == 0) ? 1.0 : -1.0;
            radial += sign * factorial(n - s) /
                      (factorial(s) * factorial((n + am) / 2 - s) * factorial((n - am) / 2 - s)) *
                      std::pow(rho, n - 2 * s);
        }
    }
    if (m > 0) return std::sqrt(2.0 * (n + 1)) * radial * std::cos(m * theta);
    if (m < 0) return std::sqrt(2.0 * (n + 1)) * radial * std::sin(am * theta);
    return std::sqrt(static_cast<double>(n + 1)) * radial;
}

ZernikeResult fit_zernike(std::span<const double> opd, std::span<const double> x_norm,
                          std::span<const double> y_norm) {
    constexpr std::size_t kTerms = kZernikeFitTerms;
    ZernikeResult result;
    result.coefficients.assign(kTerms, 0.0);
    for (std::size_t t = 0; t < kTerms; ++t) result.names.emplace_back(kZernikeNames[t]);

    // Normal equations A^T A c = A^T b accumulated sample by sample, held as
    // the augmented rows [A^T A | A^T b].
    std::array<std::array<double, kTerms + 1>, kTerms> rows{};
    std::size_t samples = 0;
    const std::size_t n = x_norm.size();
    for (std::size_t i = 0; i < y_norm.size(); ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double w = opd[i * n + j];
            if (!std::isfinite(w)) continue;
            const double u = x_norm[j], v = y_norm[i];
            const double rho = std::sqrt(u * u + v * v);
            if (rho > 1.01) continue;
            const double c1 = rho > 0.0 ? u / rho : 1.0;
            const double s1 = rho > 0.0 ? v / rho : 0.0;
            const auto z = fit_terms(rho, c1, s1);
            for (std::size_t p = 0; p < kTerms; ++p) {
                for (std::size_t q = 0; q < kTerms; ++q) rows[p][q] += z[p] * z[q];
                rows[p][kTerms] += z[p] * w;
            }
            ++samples;
        }
    }
    if (samples < kTerms) return result;

    // Gauss-Jordan elimination with partial pivoting; a column whose pivot
    // is below 1e-14 is left as it is.
    for (std::size_t p = 0; p < kTerms; ++p) {
        std::size_t best = p;
        for (std::size_t r = p + 1; r < kTerms; ++r)
            if (std::abs(rows[r][p]) > std::abs(rows[best][p])) best = r;
        std::swap(rows[p], rows[best]);
        const double pivot = rows[p][p];
        if (std::abs(pivot) < 1e-14) continue;
        for (std::size_t r = 0; r < kTerms; ++r) {
            if (r == p) continue;
            const double factor = rows[r][p] / pivot;
            for (std::size_t c = p; c <= kTerms; ++c) rows[r][c] -= factor * rows[p][c];
        }
        for (std::size_t c = p; c <= kTerms; ++c) rows[p][c] /= pivot;
    }
    for (std::size_t t = 0; t < kTerms; ++t) result.coefficients[t] = rows[t][kTerms];
    return result;
}

}  // namespace app_lib::prismor
