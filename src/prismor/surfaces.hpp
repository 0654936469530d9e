// The five surface kinds: sphere, even asphere on a conic, odd asphere on a
// conic, biconic cylinder and axicon (cone). Immutable once built.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "prismor/surface.hpp"

namespace app_lib::prismor {

// The sphere's point formulas for a curved surface (curvature c not flat),
// shared by StandardSurface and the tracer's inline loops so that both give
// the same bits. Sag c r^2 / (1 + sqrt(max(1 - c^2 r^2, floor))).
inline double curved_sphere_sag(double c, double x, double y) {
    const double r2 = x * x + y * y;
    return c * r2 / (1.0 + std::sqrt(std::max(1.0 - c * c * r2, kConicRadicandFloor)));
}

// Unit normal s (-x, -y, R - sag) / |(-x, -y, R - sag)| at a point whose sag
// is `sag`, s = +1 for R >= 0 and -1 for R < 0.
inline Normal curved_sphere_normal(double radius, double sign, double x, double y, double sag) {
    const double vx = -x;
    const double vy = -y;
    const double vz = radius - sag;
    const double len = std::sqrt(vx * vx + vy * vy + vz * vz);
    return {sign * vx / len, sign * vy / len, sign * vz / len};
}

// Sphere of vertex radius `radius` (+inf for flat).
class StandardSurface final : public Surface {
public:
    explicit StandardSurface(double radius_mm) : radius(radius_mm) {}

    double sag(double x, double y) const override;
    Normal normal(double x, double y) const override;
    void sag_batch(std::span<const double> xs, std::span<const double> ys,
                   std::span<double> out) const override;
    void normal_batch(std::span<const double> xs, std::span<const double> ys,
                      std::span<double> nx, std::span<double> ny,
                      std::span<double> nz) const override;

    double radius;
};

// Conic of vertex radius `radius` and conic constant `k` plus even terms
// coeffs[i] * r^(2i+4) (r^4 first).
class ConicSurface final : public Surface {
public:
    ConicSurface(std::vector<double> coeffs_, double radius_mm, double k_)
        : coeffs(std::move(coeffs_)), radius(radius_mm), k(k_) {}

    double sag(double x, double y) const override;
    Normal normal(double x, double y) const override;
    void sag_batch(std::span<const double> xs, std::span<const double> ys,
                   std::span<double> out) const override;
    void normal_batch(std::span<const double> xs, std::span<const double> ys,
                      std::span<double> nx, std::span<double> ny,
                      std::span<double> nz) const override;

    std::vector<double> coeffs;
    double radius;
    double k;
};

// One term A * r^power of an odd asphere.
struct OddTerm {
    std::uint32_t power = 0;
    double coefficient = 0.0;
};

// Conic plus terms of any integer power of the radial distance.
class OddAsphereSurface final : public Surface {
public:
    OddAsphereSurface(std::vector<OddTerm> terms_, double radius_mm, double k_)
        : terms(std::move(terms_)), radius(radius_mm), k(k_) {}

    double sag(double x, double y) const override;
    Normal normal(double x, double y) const override;
    void sag_batch(std::span<const double> xs, std::span<const double> ys,
                   std::span<double> out) const override;
    void normal_batch(std::span<const double> xs, std::span<const double> ys,
                      std::span<double> nx, std::span<double> ny,
                      std::span<double> nz) const override;

    std::vector<OddTerm> terms;
    double radius;
    double k;
};

// Biconic cylinder: separate conic sections in x and in y.
class CylindricalSurface final : public Surface {
public:
    CylindricalSurface(double radius_x_mm, double radius_y_mm, double k_x_, double k_y_)
        : radius_x(radius_x_mm), radius_y(radius_y_mm), k_x(k_x_), k_y(k_y_) {}

    double sag(double x, double y) const override;
    Normal normal(double x, double y) const override;
    void sag_batch(std::span<const double> xs, std::span<const double> ys,
                   std::span<double> out) const override;
    void normal_batch(std::span<const double> xs, std::span<const double> ys,
                      std::span<double> nx, std::span<double> ny,
                      std::span<double> nz) const override;

    double radius_x;
    double radius_y;
    double k_x;
    double k_y;
};

// Cone rising tan(angle_deg) per mm of radial distance.
class AxiconSurface final : public Surface {
public:
    explicit AxiconSurface(double angle_deg_) : angle_deg(angle_deg_) {}

    double sag(double x, double y) const override;
    Normal normal(double x, double y) const override;
    void sag_batch(std::span<const double> xs, std::span<const double> ys,
                   std::span<double> out) const override;
    void normal_batch(std::span<const double> xs, std::span<const double> ys,
                      std::span<double> nx, std::span<double> ny,
                      std::span<double> nz) const override;

    double angle_deg;
};

}  // namespace app_lib::prismor
