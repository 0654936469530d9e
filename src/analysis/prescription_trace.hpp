// Prescription trace for the layout: a meridional fan per field through the
// design, each ray's height at every surface with a flag for where it is
// still alive, and the vertex positions of the surfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/setup.hpp"
#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct RayPath {
    std::vector<double> y;      // mm at each surface, in its frame
    std::vector<bool> valid_at; // alive at each surface
    double pupil_u;             // fan coordinate, -1 .. +1
};
JSON_RECORD(RayPath, y, valid_at, pupil_u)

struct FieldTrace {
    double angle;  // as sent
    std::vector<RayPath> rays;
    std::optional<std::string> failure;           // why the field has no chief ray
    std::optional<std::uint64_t> failed_surface;  // row number where it was lost
};
JSON_RECORD(FieldTrace, angle, rays, failure, failed_surface)

struct PrescriptionTraceResult {
    std::vector<FieldTrace> fields;
    std::vector<double> surface_z;  // vertex z of every row, mm
    std::uint64_t n_surfaces;
    std::string message;
};
JSON_RECORD(PrescriptionTraceResult, fields, surface_z, n_surfaces, message)

// Largest fan count traced per field.
inline constexpr std::uint64_t kMaxPrescriptionRays = 10000;

// Half-width of the layout fan: the stop semi-diameter over the height a
// unit-height paraxial ray parallel to the axis has at the stop, capped by
// the semi-diameters up to the stop.
double paraxial_entrance_pupil_radius(const std::vector<JsSurface>& rows, double wavelength_um);

// n_rays is raised to 3 and capped at kMaxPrescriptionRays.
PrescriptionTraceResult trace_prescription(const std::vector<JsSurface>& rows,
                                           const std::vector<double>& fields,
                                           double wavelength_um, std::uint64_t n_rays,
                                           const FieldMode& mode);

}  // namespace app_lib::analysis
