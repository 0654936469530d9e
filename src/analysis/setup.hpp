// What every geometric analysis shares: how a field value is read (a field
// angle, or an object height for a finite object), the pupil radius taken
// from the stop row, the bundles that start from an object point at a finite
// distance, and the small reductions over a trace result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js_surface.hpp"
#include "prismor/pupil.hpp"
#include "prismor/ray.hpp"
#include "prismor/trace.hpp"

namespace app_lib::analysis {

// Defaults of the finite-object arguments.
inline constexpr double kDefaultObjectDist = 100.0;  // mm
inline constexpr double kDefaultObjectNa = 0.1;

// True exactly for "object_height" in any ASCII letter case.
bool is_object_height(const std::optional<std::string>& field_type);

// How the field values of one call are read.
struct FieldMode {
    bool object_height = false;             // fields are object heights (mm), not angles
    double object_dist = kDefaultObjectDist;  // mm from the object point to surface 0
    double object_na = kDefaultObjectNa;      // sine of the largest ray angle at the object
};

// From the optional "fieldType", "objectDist", "objectNa" arguments.
FieldMode field_mode(const std::optional<std::string>& field_type,
                     std::optional<double> object_dist, std::optional<double> object_na);

// Semi-diameter of the first stop row, else of row 0; 1.0 for no rows.
// Used unchanged (zero, negative or NaN included).
double stop_radius(const std::vector<JsSurface>& rows);

// stop_radius, unless it is not finite or not below 1e6: then the largest
// finite semi-diameter below 1e6 among all rows, at least 1.0.
double bounded_stop_radius(const std::vector<JsSurface>& rows);

// The first stop row; without one, rows / 2.
std::size_t stop_surface_index(const std::vector<JsSurface>& rows);

// Unit-pupil coordinate of ray i of an n-ray fan: -1 .. +1 (0 for n = 1).
double fan_coordinate(std::size_t i, std::size_t n);
std::vector<double> fan_coordinates(std::size_t n);

// A filled cone of rays from the object point (0, h, -d), centre first, on
// rings evenly spaced in direction sine up to `na`; `count` sets the rings
// as the polar grid does (without its minimum of 7).
prismor::RayBundle finite_spot_bundle(std::uint64_t count, double h, double d, double na,
                                      double wavelength_um);

struct FanBundle {
    prismor::RayBundle bundle;
    std::vector<double> pupil;  // fan coordinate of each ray
};

// n rays from the object point in the y-z plane, evenly spaced in angle up
// to arcsin(na) either side of the axis direction.
FanBundle finite_meridional_bundle(std::uint64_t n, double h, double d, double na,
                                   double wavelength_um);

// The same fan in the plane through the object point parallel to x-z.
prismor::RayBundle finite_sagittal_bundle(std::uint64_t n, double h, double d, double na,
                                          double wavelength_um);

// The same bundles turned about the object point towards the entrance
// pupil: every ray's direction rotated by `angle` (rad, about +x, from the
// axis towards +y) and started again on the vertex plane of surface 0.
// An angle of 0 leaves the bundle unchanged.
void turn_about_object_point(prismor::RayBundle& bundle, double h, double d, double angle);

// The entrance pupil of the lens model, the stop being stop_surface_index.
prismor::EntrancePupil rows_entrance_pupil(const prismor::System& system,
                                           const std::vector<JsSurface>& rows,
                                           double wavelength_um);

// How the rays of one field value leave the object under the mode: along
// the field angle, or from the object point (0, field, -object_dist).
prismor::FieldLaunch field_launch(const prismor::EntrancePupil& pupil, const FieldMode& mode,
                                  double field, double wavelength_um);

// The filled bundle of one field: in angle mode the pupil sampler's pattern
// (create_pupil_rays_sampling) over the entrance pupil of radius
// pupil_radius, in finite-object mode finite_spot_bundle (count) turned
// towards the entrance pupil.
prismor::RayBundle field_bundle(std::string_view sampling, std::uint64_t count,
                                double pupil_radius, const prismor::EntrancePupil& pupil,
                                const FieldMode& mode, double field, double wavelength_um);

// A field result that could not be formed, as the replies name it: the
// reason, and the surface table's row number (surface index + 1) where one
// surface is to blame. Both empty for a field that is fine.
struct FieldFailure {
    std::optional<std::string> failure;
    std::optional<std::uint64_t> failed_surface;
};
FieldFailure field_failure(const prismor::ChiefRay& chief);

// Points of the alive rays, in ray order (over the rays present in x, y and alive).
std::vector<std::pair<double, double>> masked_xy_pairs(const prismor::SurfaceHits& hits);

struct PointLists {
    std::vector<double> x, y;
};
PointLists unzip_masked_xy(const prismor::SurfaceHits& hits);

// The values whose mask entry is set, in order, over the common length.
std::vector<double> masked_values(std::span<const double> values,
                                  std::span<const std::uint8_t> mask);

struct SpotStatistics {
    double centroid_x = 0.0;
    double centroid_y = 0.0;
    double rms_radius = 0.0;        // mm, from the centroid; +inf for no points
    double geometric_radius = 0.0;  // mm, from the centroid; +inf for no points
};

// Centroid, RMS and largest radius about the centroid of the alive points.
SpotStatistics spot_statistics(std::span<const double> xs, std::span<const double> ys);

// Entry k of y / of alive of every surface, in surface order.
std::vector<double> ray_y_per_surface(const prismor::TraceResult& result, std::size_t k);
std::vector<bool> ray_alive_per_surface(const prismor::TraceResult& result, std::size_t k);

}  // namespace app_lib::analysis
