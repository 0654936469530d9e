// Ray fans: transverse ray aberration of a tangential and a sagittal fan per
// field and wavelength, relative to the fan's middle ray: the real chief
// ray, aimed through the centre of the stop. The fans are laid out on the
// entrance pupil (from the object point for a finite object) and cross at
// the chief ray; a field whose chief ray cannot be formed says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/setup.hpp"
#include "bridge/json_codec.hpp"
#include "js_surface.hpp"
#include "prismor/system.hpp"

namespace app_lib::analysis {

struct FanWlData {
    std::vector<double> tan_pupil;  // fan coordinate, -1 .. +1
    std::vector<double> tan_dy;     // mm, image y minus the reference y
    std::vector<bool> tan_valid;    // alive at the image surface
    std::vector<double> sag_pupil;
    std::vector<double> sag_dx;     // mm, image x minus the reference x
    std::vector<bool> sag_valid;
    double wavelength;              // um
    // Why there is no fan (its errors NaN, its rays not valid): no chief ray.
    std::optional<std::string> failure;
    std::optional<std::uint64_t> failed_surface;  // row number
};
JSON_RECORD(FanWlData, tan_pupil, tan_dy, tan_valid, sag_pupil, sag_dx, sag_valid, wavelength,
            failure, failed_surface)

struct FanFieldData {
    double field_angle;  // as sent
    std::vector<FanWlData> per_wavelength;
};
JSON_RECORD(FanFieldData, field_angle, per_wavelength)

struct RayFanResult {
    std::vector<FanFieldData> fields;
};
JSON_RECORD(RayFanResult, fields)

// Where a probe ray launched at height y0 on surface 0 crosses surface
// `stop_index`, and whether it is still alive there. Without that surface
// the answer is y0, alive.
struct StopProbe {
    double y;
    bool alive;
};
StopProbe stop_height_for_launch(const prismor::System& system, double sin_theta,
                                 double cos_theta, double wavelength_um, std::size_t stop_index,
                                 double y0);

// n_rays is clamped to 21..101 and made odd.
RayFanResult ray_fan(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                     const std::vector<double>& wavelengths, std::uint64_t n_rays,
                     const FieldMode& mode);

}  // namespace app_lib::analysis
