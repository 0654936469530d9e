// Ray bundles (struct-of-arrays) and the pupil sampler for an object at
// infinity: parallel rays starting on the vertex plane of surface 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace app_lib::prismor {

struct RayBundle {
    std::vector<double> x, y, z;          // start point, mm, frame of surface 0
    std::vector<double> l, m, n;          // direction cosines
    std::vector<double> wavelength;       // um
    std::vector<std::uint8_t> alive;      // 1 = live (byte flags, so loops vectorize)

    std::size_t size() const { return x.size(); }
    void reserve(std::size_t count);
    // Every array to `count` entries (new rays: zero, wavelength 0, alive).
    void resize(std::size_t count);
    void push_back(double x0, double y0, double z0, double l0, double m0, double n0,
                   double wavelength_um, bool is_alive = true);
};

// Points of the unit pupil disc.
struct PupilPoints {
    std::vector<double> px, py;
};

// Centre first, then ring j = 1..rings of 6j points at radius j/rings.
PupilPoints hexapolar_pupil_points(std::uint64_t rings);

// "hexapolar" (n rings, 1..12), "gaussian_quadrature" or "gq" (n rings,
// 1..6), anything else the polar grid (n wanted rays, at least 7).
// Direction (0, sin theta, cos theta) for the field angle in degrees.
RayBundle create_pupil_rays_sampling(std::string_view sampling, std::uint64_t n,
                                     double pupil_radius, double wavelength_um,
                                     double field_angle_deg);

// pi/180 as the engine uses it everywhere.
inline constexpr double kDegToRad = 0.017453292519943295;

}  // namespace app_lib::prismor
