// Spot diagram: where the rays of every field and wavelength land on the
// image surface, with each spot's centroid, RMS and geometric radius.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/setup.hpp"
#include "bridge/json_codec.hpp"
#include "js_surface.hpp"

namespace app_lib::analysis {

struct SpotWlData {
    std::vector<double> x;   // mm, rays alive at the image surface
    std::vector<double> y;   // mm
    double rms_radius;       // mm about the centroid; +inf when no ray survives
    double geometric_radius; // mm about the centroid; +inf when no ray survives
    double centroid_x;       // mm; 0 when no ray survives
    double centroid_y;       // mm
    std::uint64_t n_valid;   // rays alive at the image surface
    double wavelength;       // um
};
JSON_RECORD(SpotWlData, x, y, rms_radius, geometric_radius, centroid_x, centroid_y, n_valid,
            wavelength)

struct SpotFieldData {
    double field_angle;  // as sent: degrees, or object height in mm
    std::vector<SpotWlData> per_wavelength;
};
JSON_RECORD(SpotFieldData, field_angle, per_wavelength)

struct SpotDiagramResult {
    std::vector<SpotFieldData> fields;
};
JSON_RECORD(SpotDiagramResult, fields)

// `sampling` defaults to "hexapolar"; for the ring patterns n_rays is a ring
// count (1..10), otherwise a ray count (50..500).
SpotDiagramResult spot_diagram(const std::vector<JsSurface>& rows,
                               const std::vector<double>& fields,
                               const std::vector<double>& wavelengths, std::uint64_t n_rays,
                               const FieldMode& mode,
                               const std::optional<std::string>& sampling);

}  // namespace app_lib::analysis
