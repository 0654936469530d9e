// Pupil sampling patterns: hexapolar rings, Gaussian quadrature rings and
// the polar grid, filled into a bundle of parallel rays on the vertex plane
// of surface 0.
#include "prismor/ray.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace app_lib::prismor {

// Only the seven double arrays go through the loop; alive holds bytes, so it is reserved on its
// own.
void RayBundle::reserve(std::size_t count) {
    for (auto* v : {&x, &y, &z, &l, &m, &n, &wavelength}) v->reserve(count);
    alive.reserve(count);
}

// New double entries are 0 (wavelength included) and new alive flags are 1, so a grown bundle's
// extra rays count as live until they are written.
void RayBundle::resize(std::size_t count) {
    for (auto* v : {&x, &y, &z, &l, &m, &n, &wavelength}) v->resize(count, 0.0);
    alive.resize(count, 1);
}

// Appends to all eight arrays so they keep one common length, which size() reads from x alone.
void RayBundle::push_back(double x0, double y0, double z0, double l0, double m0, double n0,
                          double wavelength_um, bool is_alive) {
    x.push_back(x0);
    y.push_back(y0);
    z.push_back(z0);
    l.push_back(l0);
    m.push_back(m0);
    n.push_back(n0);
    wavelength.push_back(wavelength_um);
    alive.push_back(is_alive ? 1 : 0);
}

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Squared-radius Gauss-Legendre radii for 1..6 rings, as tabulated.
constexpr std::array<std::array<double, 6>, 6> kQuadratureRadii{{
    {0.70711},
    {0.4597, 0.88807},
    {0.33571, 0.70711, 0.94196},
    {0.2635, 0.57446, 0.81853, 0.96466},
    {0.21659, 0.48038, 0.70711, 0.87706, 0.97626},
    {0.18375, 0.41158, 0.617, 0.78696, 0.91138, 0.983},
}};

// Takes 1 to 6 rings (n clamped) with no centre point and three points per ring at 0, 120 and 240
// degrees; e.g. n = 2 gives 6 points from the second row of the table. The k == 0 point is set
// directly so that it lies exactly on the +x axis.
PupilPoints quadrature_points(std::uint64_t n) {
    const std::uint64_t rings = std::clamp<std::uint64_t>(n, 1, 6);
    PupilPoints p;
    for (std::uint64_t j = 0; j < rings; ++j) {
        const double rho = kQuadratureRadii[rings - 1][j];
        for (int k = 0; k < 3; ++k) {
            const double a = kTwoPi * k / 3.0;
            p.px.push_back(k == 0 ? rho : rho * std::cos(a));
            p.py.push_back(k == 0 ? 0.0 : rho * std::sin(a));
        }
    }
    return p;
}

// n is only a target: n = 100 gives 5 rings (floor(sqrt(100/pi))) and w = 20, so the rings hold 4,
// 8, 12, 16 and 20 points, 61 with the centre. n = 7 gives one ring of 7 points, 8 in total.
PupilPoints polar_grid_points(std::uint64_t n) {
    const std::uint64_t a = std::max<std::uint64_t>(n, 7);
    const std::uint64_t rings =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(std::sqrt(static_cast<double>(a) / std::numbers::pi))), 1);
    const std::uint64_t w = a / rings;
    PupilPoints p;
    p.px.push_back(0.0);
    p.py.push_back(0.0);
    for (std::uint64_t j = 1; j <= rings; ++j) {
        const double c = static_cast<double>(j) / static_cast<double>(rings);
        // Each ring keeps at least 3 points, even when c * w rounds down lower.
        const std::uint64_t d = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(c * static_cast<double>(w))), 3);
        for (std::uint64_t k = 0; k < d; ++k) {
            const double angle = kTwoPi * static_cast<double>(k) / static_cast<double>(d);
            p.px.push_back(c * std::cos(angle));
            p.py.push_back(c * std::sin(angle));
        }
    }
    return p;
}

}  // namespace

PupilPoints hexapolar_pupil_points(std::uint64_t rings) {
    rings = std::max<std::uint64_t>(rings, 1);
    PupilPoints p;
    // The centre plus 6j points on each ring j: rings = 2 gives 1 + 6 + 12 = 19.
    const std::size_t total = 1 + 3 * rings * (rings + 1);
    p.px.reserve(total);
    p.py.reserve(total);
    p.px.push_back(0.0);
    p.py.push_back(0.0);
    for (std::uint64_t j = 1; j <= rings; ++j) {
        const double radius = static_cast<double>(j) / static_cast<double>(rings);
        const std::uint64_t count = 6 * j;
        for (std::uint64_t k = 0; k < count; ++k) {
            const double angle = kTwoPi * static_cast<double>(k) / static_cast<double>(count);
            p.px.push_back(radius * std::cos(angle));
            p.py.push_back(radius * std::sin(angle));
        }
    }
    return p;
}

RayBundle create_pupil_rays_sampling(std::string_view sampling, std::uint64_t n, double pupil_radius,
                                     double wavelength_um, double field_angle_deg) {
    PupilPoints p;
    // Any name not matched here, the empty string included, falls through to the polar grid.
    if (sampling == "hexapolar") {
        p = hexapolar_pupil_points(std::clamp<std::uint64_t>(n, 1, 12));
    } else if (sampling == "gaussian_quadrature" || sampling == "gq") {
        p = quadrature_points(n);
    } else {
        p = polar_grid_points(n);
    }

    // Rays tilt only in the y-z plane, and (0, sin, cos) is already a unit vector, so no
    // normalisation is needed.
    const double theta = field_angle_deg * kDegToRad;
    const double m = std::sin(theta);
    const double dn = std::cos(theta);
    const std::size_t count = p.px.size();
    RayBundle b;
    // x and y are sized first so the loop can scale the unit-disc points in place; the remaining
    // arrays are filled with constants.
    b.x.resize(count);
    b.y.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        b.x[i] = pupil_radius * p.px[i];
        b.y[i] = pupil_radius * p.py[i];
    }
    b.z.assign(count, 0.0);
    b.l.assign(count, 0.0);
    b.m.assign(count, m);
    b.n.assign(count, dn);
    b.wavelength.assign(count, wavelength_um);
    b.alive.assign(count, 1);
    return b;
}

}  // namespace app_lib::prismor
