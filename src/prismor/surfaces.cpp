// Sag and normal of the five surface kinds. Each kind has one inline
// point formula; the single-point and batch operations both call it, so the
// batch result equals the single-point result bit for bit (the loops
// vectorize because the formulas are branch-free selects).
#include "prismor/surfaces.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace app_lib::prismor {
namespace {

// sqrt(max(1 - (1 + k) c^2 r^2, floor)): the conic root, floored.
inline double conic_root(double c, double k, double r2) {
    // The radicand is clamped up to kConicRadicandFloor, so past the conic's edge (1 - (1 + k) c^2
    // r^2 < 0) the root stays real and the sag goes on smoothly instead of becoming NaN from
    // std::sqrt of a negative number.
    return std::sqrt(std::max(1.0 - (1.0 + k) * c * c * r2, kConicRadicandFloor));
}

// Conic sag c r^2 / (1 + root); 0 when flat.
inline double conic_sag(double c, double k, double r2) {
    // This form never divides by c, so it stays accurate for weak curvature. Example: c = 0.02, k
    // = 0, r2 = 100 gives root = sqrt(0.96) ≈ 0.9798 and sag = 2 / 1.9798 ≈ 1.0102.
    return is_flat(c) ? 0.0 : c * r2 / (1.0 + conic_root(c, k, r2));
}

// Conic slope factor g = c / root, the gradient being (g x, g y); 0 when flat.
inline double conic_slope(double c, double k, double r2) {
    // This is dsag/dr divided by r, so multiplying it by x or y gives the gradient. With the
    // numbers above, g = 0.02 / 0.9798 ≈ 0.02041, and at x = 10, y = 0 the x slope is ≈ 0.2041.
    return is_flat(c) ? 0.0 : c / conic_root(c, k, r2);
}

// Unit normal of z - sag(x, y) = 0 from the sag's gradient (gx, gy). Its z component is always
// positive. Example: gx = 0.75, gy = 0 gives len = 1.25 and the normal (-0.6, 0, 0.8).
inline Normal unit_from_gradient(double gx, double gy) {
    const double len = std::sqrt(gx * gx + gy * gy + 1.0);
    return {-gx / len, -gy / len, 1.0 / len};
}

// ---- sphere
inline double sphere_sag(double c, double x, double y) { return is_flat(c) ? 0.0 : curved_sphere_sag(c, x, y); }

// s (-x, -y, R - sag) normalised, s the sign of R; (0, 0, 1) when flat.
inline Normal sphere_normal(double radius, double c, double x, double y) {
    // A zero or non-finite radius, or a flat curvature, counts as not curved.
    // StandardSurface::normal_batch tests the same three conditions, so the batch and single-point
    // results agree.
    const bool curved = std::isfinite(radius) && radius != 0.0 && !is_flat(c);
    // For R < 0, R - sag is negative near the vertex, and s = -1 flips it so that the normal's z
    // stays positive.
    const double s = radius >= 0.0 ? 1.0 : -1.0;
    // v is computed on both branches, so the function has no branch. When the surface is not
    // curved, the selects below throw v away, whatever it holds.
    const Normal v = curved_sphere_normal(radius, s, x, y, sphere_sag(c, x, y));
    return {curved ? v[0] : 0.0, curved ? v[1] : 0.0, curved ? v[2] : 1.0};
}

// ---- even asphere on a conic
inline double even_terms_sag(const std::vector<double>& a, double r2) {
    // coeffs[i] multiplies r^(2i+4); p steps up by r^2 each term. Example: a = {a0, a1}, r2 = 4
    // gives 16 a0 + 64 a1.
    double sum = 0.0;
    double p = r2 * r2;  // r^4
    for (double ai : a) {
        sum += ai * p;
        p *= r2;
    }
    return sum;
}

// 2 sum (i + 2) a_i r^(2i+2): the terms' part of the slope factor.
inline double even_terms_slope(const std::vector<double>& a, double r2) {
    // d/dr of a_i r^(2i+4) divided by r. Example: a = {a0}, r2 = 4 gives 16 a0; at x = 2 the x
    // slope is 32 a0, which equals 4 a0 r^2 x.
    double sum = 0.0;
    double p = r2;  // r^2
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += static_cast<double>(i + 2) * a[i] * p;
        p *= r2;
    }
    return 2.0 * sum;
}

inline double even_sag(const ConicSurface& s, double c, double x, double y) {
    const double r2 = x * x + y * y;
    return conic_sag(c, s.k, r2) + even_terms_sag(s.coeffs, r2);
}

inline Normal even_normal(const ConicSurface& s, double c, double x, double y) {
    const double r2 = x * x + y * y;
    const double g = conic_slope(c, s.k, r2) + even_terms_slope(s.coeffs, r2);
    // The gradient is g (x, y), so its squared length is g^2 r2. An empty coeffs vector adds
    // exactly 0.0 to g.
    const double len = std::sqrt(g * g * r2 + 1.0);
    return {-g * x / len, -g * y / len, 1.0 / len};
}

// ---- odd asphere
inline double ipow(double base, std::uint32_t p) {
    // Exponentiation by squaring. Example: p = 5 (binary 101) multiplies in base and base^4. p = 0
    // returns 1, so a power-0 term adds its coefficient as a constant.
    double result = 1.0;
    while (p != 0) {
        if (p & 1u) result *= base;
        base *= base;
        p >>= 1;
    }
    return result;
}

inline double odd_sag(const OddAsphereSurface& s, double c, double x, double y) {
    const double r2 = x * x + y * y;
    const double r = std::sqrt(r2);
    double sag = conic_sag(c, s.k, r2);
    // Each term adds A r^power; terms may repeat powers and come in any order.
    for (const OddTerm& t : s.terms) sag += t.coefficient * ipow(r, t.power);
    return sag;
}

inline Normal odd_normal(const OddAsphereSurface& s, double c, double x, double y) {
    const double r2 = x * x + y * y;
    const double r = std::sqrt(r2);
    const double g = conic_slope(c, s.k, r2);
    double gx = x * g;
    double gy = y * g;
    for (const OddTerm& t : s.terms) {
        // For power >= 2, d/dr (A r^p) = p A r^(p-1), so the x slope is p A r^(p-2) x. This needs
        // no division by r and stays finite on the axis.
        if (t.power >= 2) {
            const double f = static_cast<double>(t.power) * t.coefficient * ipow(r, t.power - 2);
            gx += f * x;
            gy += f * y;
        } else if (t.power == 1 && r > 1e-12) {
            gx += t.coefficient * x / r;
            gy += t.coefficient * y / r;
        }
    }
    return unit_from_gradient(gx, gy);
}

// ---- biconic cylinder
inline double section_sag(double c, double k, double u) {
    // One section of the biconic in a single coordinate u, with u^2 in place of r^2.
    return is_flat(c) ? 0.0 : c * u * u / (1.0 + conic_root(c, k, u * u));
}
inline double section_slope(double c, double k, double u) {
    // This is the full derivative dsag/du, not a factor to be multiplied by u.
    return is_flat(c) ? 0.0 : c * u / conic_root(c, k, u * u);
}

// ---- axicon
inline double axicon_sag(double t, double x, double y) { return std::sqrt(x * x + y * y) * t; }

inline Normal axicon_normal(double t, double x, double y) {
    const double r2 = x * x + y * y;
    // rho is floored so that the apex does not divide by zero. At x = y = 0 the gradient is 0 and
    // the normal is (0, 0, 1).
    const double rho = std::max(std::sqrt(r2), 1e-10);
    const double gx = t * x / rho;
    const double gy = t * y / rho;
    // Off the axis, r2 / rho^2 = 1, so len = sqrt(t^2 + 1). At the apex it is 1.
    const double len = std::sqrt(t * t * r2 / (rho * rho) + 1.0);
    return {-gx / len, -gy / len, 1.0 / len};
}

inline void fill_flat(std::span<double> nx, std::span<double> ny, std::span<double> nz) {
    std::fill(nx.begin(), nx.end(), 0.0);
    std::fill(ny.begin(), ny.end(), 0.0);
    std::fill(nz.begin(), nz.end(), 1.0);
}

}  // namespace

// ------------------------------------------------------------ StandardSurface

double StandardSurface::sag(double x, double y) const { return sphere_sag(curvature_of(radius), x, y); }

Normal StandardSurface::normal(double x, double y) const {
    return sphere_normal(radius, curvature_of(radius), x, y);
}

// xs and ys must hold at least out.size() entries, and, being __restrict, must not overlap out.
void StandardSurface::sag_batch(std::span<const double> xs, std::span<const double> ys,
                                std::span<double> out) const {
    const double c = curvature_of(radius);
    const std::size_t count = out.size();
    // Gives the same zeros sphere_sag would give, without the loop.
    if (is_flat(c)) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    const double* __restrict px = xs.data();
    const double* __restrict py = ys.data();
    double* __restrict po = out.data();
    for (std::size_t i = 0; i < count; ++i) po[i] = sphere_sag(c, px[i], py[i]);
}

void StandardSurface::normal_batch(std::span<const double> xs, std::span<const double> ys,
                                   std::span<double> nx, std::span<double> ny,
                                   std::span<double> nz) const {
    const double c = curvature_of(radius);
    // The same three conditions as `curved` in sphere_normal, so every ray gets the single-point
    // result.
    if (!std::isfinite(radius) || radius == 0.0 || is_flat(c)) {
        fill_flat(nx, ny, nz);
        return;
    }
    const double s = radius >= 0.0 ? 1.0 : -1.0;
    const std::size_t count = nx.size();
    const double* __restrict px = xs.data();
    const double* __restrict py = ys.data();
    double* __restrict ox = nx.data();
    double* __restrict oy = ny.data();
    double* __restrict oz = nz.data();
    for (std::size_t i = 0; i < count; ++i) {
        // The curved branch of sphere_normal, without the selects.
        const Normal v = curved_sphere_normal(radius, s, px[i], py[i], curved_sphere_sag(c, px[i], py[i]));
        ox[i] = v[0];
        oy[i] = v[1];
        oz[i] = v[2];
    }
}

// ------------------------------------------------------------ ConicSurface

double ConicSurface::sag(double x, double y) const { return even_sag(*this, curvature_of(radius), x, y); }

Normal ConicSurface::normal(double x, double y) const {
    return even_normal(*this, curvature_of(radius), x, y);
}

void ConicSurface::sag_batch(std::span<const double> xs, std::span<const double> ys,
                             std::span<double> out) const {
    const double c = curvature_of(radius);
    const std::size_t count = out.size();
    // A flat conic without terms has sag 0 everywhere. A flat one with terms falls through to
    // even_sag.
    if (is_flat(c) && coeffs.empty()) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    // No terms: the conic alone. Adding 0.0 repeats even_terms_sag's empty sum, so the bits match
    // even_sag.
    if (coeffs.empty()) {
        const double* __restrict px = xs.data();
        const double* __restrict py = ys.data();
        double* __restrict po = out.data();
        for (std::size_t i = 0; i < count; ++i) {
            const double r2 = px[i] * px[i] + py[i] * py[i];
            po[i] = conic_sag(c, k, r2) + 0.0;
        }
        return;
    }
    // The terms need the per-point formula; this loop goes through even_sag unchanged.
    for (std::size_t i = 0; i < count; ++i) out[i] = even_sag(*this, c, xs[i], ys[i]);
}

void ConicSurface::normal_batch(std::span<const double> xs, std::span<const double> ys,
                                std::span<double> nx, std::span<double> ny,
                                std::span<double> nz) const {
    const double c = curvature_of(radius);
    // If the surface is flat but coeffs is not empty, the terms decide the normal, so the code
    // goes on below.
    if (is_flat(c) && coeffs.empty()) {
        fill_flat(nx, ny, nz);
        return;
    }
    const std::size_t count = nx.size();
    if (coeffs.empty()) {
        const double* __restrict px = xs.data();
        const double* __restrict py = ys.data();
        double* __restrict ox = nx.data();
        double* __restrict oy = ny.data();
        double* __restrict oz = nz.data();
        for (std::size_t i = 0; i < count; ++i) {
            const double x = px[i];
            const double y = py[i];
            const double r2 = x * x + y * y;
            // 2.0 * 0.0 is what even_terms_slope returns for an empty vector, so g is the same as
            // in even_normal.
            const double g = conic_slope(c, k, r2) + 2.0 * 0.0;
            const double len = std::sqrt(g * g * r2 + 1.0);
            ox[i] = -g * x / len;
            oy[i] = -g * y / len;
            oz[i] = 1.0 / len;
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Normal v = even_normal(*this, c, xs[i], ys[i]);
        nx[i] = v[0];
        ny[i] = v[1];
        nz[i] = v[2];
    }
}

// ------------------------------------------------------------ OddAsphereSurface

double OddAsphereSurface::sag(double x, double y) const { return odd_sag(*this, curvature_of(radius), x, y); }

Normal OddAsphereSurface::normal(double x, double y) const {
    return odd_normal(*this, curvature_of(radius), x, y);
}

void OddAsphereSurface::sag_batch(std::span<const double> xs, std::span<const double> ys,
                                  std::span<double> out) const {
    const double c = curvature_of(radius);
    // No fast path: the odd terms have no common case to hoist, so each ray goes through odd_sag.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = odd_sag(*this, c, xs[i], ys[i]);
}

void OddAsphereSurface::normal_batch(std::span<const double> xs, std::span<const double> ys,
                                     std::span<double> nx, std::span<double> ny,
                                     std::span<double> nz) const {
    const double c = curvature_of(radius);
    for (std::size_t i = 0; i < nx.size(); ++i) {
        const Normal v = odd_normal(*this, c, xs[i], ys[i]);
        nx[i] = v[0];
        ny[i] = v[1];
        nz[i] = v[2];
    }
}

// ------------------------------------------------------------ CylindricalSurface

double CylindricalSurface::sag(double x, double y) const {
    // The two sections add independently, so the sag is separable in x and y.
    return section_sag(curvature_of(radius_x), k_x, x) + section_sag(curvature_of(radius_y), k_y, y);
}

Normal CylindricalSurface::normal(double x, double y) const {
    // Each section's slope is already the partial derivative along its own axis.
    return unit_from_gradient(section_slope(curvature_of(radius_x), k_x, x),
                              section_slope(curvature_of(radius_y), k_y, y));
}

void CylindricalSurface::sag_batch(std::span<const double> xs, std::span<const double> ys,
                                   std::span<double> out) const {
    // Curvatures are computed once per batch; each ray then repeats exactly the single-point
    // formulas.
    const double cx = curvature_of(radius_x);
    const double cy = curvature_of(radius_y);
    const double* __restrict px = xs.data();
    const double* __restrict py = ys.data();
    double* __restrict po = out.data();
    for (std::size_t i = 0; i < out.size(); ++i) {
        po[i] = section_sag(cx, k_x, px[i]) + section_sag(cy, k_y, py[i]);
    }
}

void CylindricalSurface::normal_batch(std::span<const double> xs, std::span<const double> ys,
                                      std::span<double> nx, std::span<double> ny,
                                      std::span<double> nz) const {
    const double cx = curvature_of(radius_x);
    const double cy = curvature_of(radius_y);
    const double* __restrict px = xs.data();
    const double* __restrict py = ys.data();
    double* __restrict ox = nx.data();
    double* __restrict oy = ny.data();
    double* __restrict oz = nz.data();
    for (std::size_t i = 0; i < nx.size(); ++i) {
        const Normal v = unit_from_gradient(section_slope(cx, k_x, px[i]), section_slope(cy, k_y, py[i]));
        ox[i] = v[0];
        oy[i] = v[1];
        oz[i] = v[2];
    }
}

// ------------------------------------------------------------ AxiconSurface

double AxiconSurface::sag(double x, double y) const {
    // Degrees to radians (pi / 180). t is the rise per mm of radial distance; 45 degrees gives t ≈
    // 1.
    return axicon_sag(std::tan(angle_deg * 0.017453292519943295), x, y);
}

Normal AxiconSurface::normal(double x, double y) const {
    return axicon_normal(std::tan(angle_deg * 0.017453292519943295), x, y);
}

void AxiconSurface::sag_batch(std::span<const double> xs, std::span<const double> ys,
                              std::span<double> out) const {
    // The tangent is taken once per batch, with the same expression as the single-point call, so
    // the bits agree.
    const double t = std::tan(angle_deg * 0.017453292519943295);
    const double* __restrict px = xs.data();
    const double* __restrict py = ys.data();
    double* __restrict po = out.data();
    for (std::size_t i = 0; i < out.size(); ++i) po[i] = axicon_sag(t, px[i], py[i]);
}

void AxiconSurface::normal_batch(std::span<const double> xs, std::span<const double> ys,
                                 std::span<double> nx, std::span<double> ny,
                                 std::span<double> nz) const {
    // As in sag_batch, one tangent serves every ray.
    const double t = std::tan(angle_deg * 0.017453292519943295);
    const double* __restrict px = xs.data();
    const double* __restrict py = ys.data();
    double* __restrict ox = nx.data();
    double* __restrict oy = ny.data();
    double* __restrict oz = nz.data();
    for (std::size_t i = 0; i < nx.size(); ++i) {
        const Normal v = axicon_normal(t, px[i], py[i]);
        ox[i] = v[0];
        oy[i] = v[1];
        oz[i] = v[2];
    }
}

}  // namespace app_lib::prismor
