// The spot part of the merit: polar 64-ray bundles per field, the ray
// residuals about the image centroid (a lost ray costs a fixed 5 mm in each
// coordinate), their RMS and the geometric spot radius, from the hits on
// the image surface.
#pragma once

#include <span>
#include <vector>

#include "js_surface.hpp"
#include "prismor/ray.hpp"
#include "prismor/trace.hpp"

namespace app_lib::optim {

// Residual of each coordinate of a ray lost before the image, mm.
inline constexpr double kLostRayResidual = 5.0;
// Spot radius of a field with no ray at the image, mm.
inline constexpr double kLostFieldRadius = 5.0;
// The merit bundle: sampling "polar" with this wanted ray count (41 rays).
inline constexpr std::uint64_t kMeritRayCount = 64;

// Pupil radius for the spot residuals: the first stop row's "sd", else row
// 0's, 1.0 for no rows.
double residual_pupil_radius(const std::vector<JsSurface>& rows);
// Pupil radius for the stop-based operands (na, geo_spot): the first stop
// row's "sd", else 1.0.
double stop_rule_pupil_radius(const std::vector<JsSurface>& rows);

// The merit bundle of one field angle (degrees).
prismor::RayBundle merit_bundle(double pupil_radius, double wavelength_um, double field_deg);

// The image hits of one field's rays: `count` entries of `hits` from
// `first` on (several fields may share one trace).
struct FieldHits {
    const prismor::SurfaceHits& hits;
    std::size_t first = 0;
    std::size_t count = 0;

    // Every entry of the hits.
    FieldHits(const prismor::SurfaceHits& all) : hits(all), count(all.size()) {}
    FieldHits(const prismor::SurfaceHits& all, std::size_t begin, std::size_t n) : hits(all), first(begin), count(n) {}
};

// Appends two residuals per ray of the image hits (x − cx, then y − cy,
// about the centroid of the rays alive at the image; 5, 5 for a lost ray).
void append_spot_residuals(const FieldHits& image, std::vector<double>& out);

// Largest distance of an alive image point from their centroid (NaN
// distances skipped); kLostFieldRadius when no ray arrives.
double geometric_spot_radius(const FieldHits& image);

// sqrt(Σ r² / max(N, 1)): the RMS over coordinates; 0 for no residuals.
double residual_rms(std::span<const double> residuals);

}  // namespace app_lib::optim
