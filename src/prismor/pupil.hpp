// The entrance pupil and the launch of a field's rays through it.
//
// The entrance pupil is the paraxial image of the aperture stop through the
// surfaces in front of it. Every bundle of a field is laid out on the
// entrance-pupil plane and leaves the object along the field direction (an
// object at infinity) or from the object point (a finite object), so that
// the paraxial chief ray passes through the centre of the stop; the rays
// start where they cross the vertex plane of surface 0, as every bundle
// does. The real chief ray is aimed by Newton's method on its pupil point
// until it crosses the stop within kChiefAimTolerance of the stop centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prismor/ray.hpp"
#include "prismor/system.hpp"
#include "prismor/trace.hpp"

namespace app_lib::prismor {

// The aperture stop of a lens model: the first surface marked as the stop,
// else the middle one (size / 2), as the analyses choose it from the rows.
std::size_t stop_surface(const System& system);

// Paraxial image of the stop in object space (object space is air).
struct EntrancePupil {
    double z = 0.0;              // mm, the pupil plane in the frame of surface 0
    double magnification = 1.0;  // stop height over the height of its image
};

// The stop's image through surfaces 0 .. stop - 1 at the wavelength (um).
// A stop on surface 0 is its own pupil (z = 0, magnification 1); a stop
// whose image lies at infinity (telecentric object space) or cannot be
// formed keeps the pupil on the vertex plane of surface 0.
EntrancePupil entrance_pupil(const System& system, std::size_t stop_index, double wavelength_um);

// How the rays of one field at one wavelength leave the object: through a
// point (px, py) of the entrance-pupil plane, either along the field
// direction or from the object point.
class FieldLaunch {
public:
    // Object at infinity, field angle in degrees.
    static FieldLaunch at_angle(const EntrancePupil& pupil, double field_deg, double wavelength_um);
    // Object point (0, h, -d) in the frame of surface 0.
    static FieldLaunch from_object(const EntrancePupil& pupil, double h, double d, double wavelength_um);

    // Appends the ray through (px, py) of the pupil plane, started on the
    // vertex plane of surface 0.
    void add_ray(RayBundle& bundle, double px, double py) const;

    // Moves every ray of a bundle of parallel rays along the field
    // direction, whose start points are pupil points (on the vertex plane
    // of surface 0, as the pupil sampler lays them), onto the rays through
    // those points of the pupil plane. A pupil on surface 0, and the axial
    // field, leave the bundle unchanged bit for bit.
    void move_onto_pupil(RayBundle& bundle) const;

    // Finite object: the angle (rad, about +x from the axis towards +y) of
    // the ray from the object point through (0, py) of the pupil plane.
    double object_ray_angle(double py) const;

    bool finite_object() const { return finite_; }
    double wavelength() const { return wavelength_; }
    double pupil_z() const { return pupil_z_; }

private:
    bool finite_ = false;
    double l_ = 0.0, m_ = 0.0, n_ = 1.0;  // field direction (object at infinity)
    double h_ = 0.0, d_ = 0.0;            // object point (0, h, -d)
    double pupil_z_ = 0.0;
    double wavelength_ = 0.0;
};

// Stop crossings of the aimed chief ray: within this distance of the stop
// centre, mm.
inline constexpr double kChiefAimTolerance = 1e-9;

// The real chief ray of one field, or why there is none.
struct ChiefRay {
    // Its point on the entrance-pupil plane; (0, 0), the paraxial aim, when
    // no aim was found (a ray the lens's clear apertures stop keeps its aim).
    double px = 0.0, py = 0.0;
    TraceResult trace;          // its trace through the lens (one ray)
    // Why no chief ray could be formed (no value when it reached the image),
    // and the 0-based surface where it was lost, when one is to blame.
    std::optional<std::string> failure;
    std::optional<std::size_t> failed_surface;

    bool ok() const { return !failure; }
    // Its point on the image surface (the last surface of the trace).
    double image_x() const { return trace.back().x[0]; }
    double image_y() const { return trace.back().y[0]; }
};

// Aims the chief ray of the launch at the centre of surface stop_index
// (Newton's method on its pupil point from the paraxial aim (0, 0), with
// the clear apertures set aside), then traces it through the lens as it
// is: a ray that cannot be aimed (total internal reflection, a surface it
// misses), that no iteration brings to the stop centre, or that a clear
// aperture stops before the image is a failure. A lens without surfaces
// has no chief ray to aim: failure.
ChiefRay aim_chief_ray(const System& system, const FieldLaunch& launch, std::size_t stop_index);

// The chief rays of several launches (fields, wavelengths) aimed together:
// each as aim_chief_ray finds it, with one trace per Newton step for all.
std::vector<ChiefRay> aim_chief_rays(const System& system, std::span<const FieldLaunch> launches,
                                     std::size_t stop_index);

// The pupil sampler's bundle (create_pupil_rays_sampling, pupil radius
// being the entrance-pupil radius) laid out on the entrance pupil of the
// field.
RayBundle pupil_bundle(std::string_view sampling, std::uint64_t n, double pupil_radius,
                       double wavelength_um, double field_angle_deg, const EntrancePupil& pupil);

}  // namespace app_lib::prismor
