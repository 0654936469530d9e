// Point formulas of the sphere and even-asphere sags, shared by the surface
// classes and by the tracer's fused Newton loops so that both evaluate the
// very same expressions (and so agree bit for bit).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "prismor/surface.hpp"

namespace app_lib::prismor::sag_formulas {

// sqrt(max(1 - (1 + k) c^2 r^2, floor)): the conic root, floored.
inline double conic_root(double c, double k, double r2) {
    return std::sqrt(std::max(1.0 - (1.0 + k) * c * c * r2, kConicRadicandFloor));
}

// Conic sag c r^2 / (1 + root); 0 when flat.
inline double conic_sag(double c, double k, double r2) {
    return is_flat(c) ? 0.0 : c * r2 / (1.0 + conic_root(c, k, r2));
}

// Sphere sag of curvature c at (x, y); 0 when flat.
inline double sphere_sag(double c, double x, double y) {
    const double r2 = x * x + y * y;
    return is_flat(c) ? 0.0 : c * r2 / (1.0 + std::sqrt(std::max(1.0 - c * c * r2, kConicRadicandFloor)));
}

// Sum of a[i] r^(2i+4), r^4 first.
inline double even_terms_sag(const double* a, std::size_t count, double r2) {
    double sum = 0.0;
    double p = r2 * r2;  // r^4
    for (std::size_t i = 0; i < count; ++i) {
        sum += a[i] * p;
        p *= r2;
    }
    return sum;
}

// Conic sag plus even terms at (x, y).
inline double even_sag(double c, double k, const double* a, std::size_t count, double x, double y) {
    const double r2 = x * x + y * y;
    return conic_sag(c, k, r2) + even_terms_sag(a, count, r2);
}

}  // namespace app_lib::prismor::sag_formulas
