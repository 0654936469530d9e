// A surface shape in its own frame (vertex at the origin, axis along +z):
// the sag z(x, y) and the unit normal, one point at a time or for whole
// arrays of points (struct-of-arrays, as the tracer holds its rays).
// Every batch operation equals the single-point one bit for bit.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <span>

namespace app_lib::prismor {

// Unit normal (nx, ny, nz); nz is always positive.
using Normal = std::array<double, 3>;

class Surface {
public:
    virtual ~Surface() = default;

    // Surface z at (x, y), mm.
    virtual double sag(double x, double y) const = 0;
    // Unit vector along (-dz/dx, -dz/dy, 1).
    virtual Normal normal(double x, double y) const = 0;
    // sag at every point of xs/ys into out (all three of one length).
    virtual void sag_batch(std::span<const double> xs, std::span<const double> ys,
                           std::span<double> out) const = 0;
    // normal at every point, its components into nx, ny, nz.
    virtual void normal_batch(std::span<const double> xs, std::span<const double> ys,
                              std::span<double> nx, std::span<double> ny,
                              std::span<double> nz) const = 0;
};

// Curvature 1/R of a radius; 0 for a radius of +-0, +-inf or NaN.
inline double curvature_of(double radius) {
    if (radius == 0.0 || !std::isfinite(radius)) return 0.0;
    return 1.0 / radius;
}

// A curvature this small counts as flat: its conic term and slope are 0.
inline bool is_flat(double curvature) { return std::fabs(curvature) < 1e-15; }

// Floor of every conic square root sqrt(1 - (1 + k) c^2 r^2), so that points
// beyond the edge of the conic still give finite values.
inline constexpr double kConicRadicandFloor = 1e-15;

}  // namespace app_lib::prismor
