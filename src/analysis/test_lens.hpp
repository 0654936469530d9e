// The built-in three-element test lens and the two commands that trace it
// with a polar bundle and report every surface's hit points with a timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/json_codec.hpp"
#include "prismor/system.hpp"

namespace app_lib::analysis {

struct SurfaceViz {
    std::vector<double> x, y, z;  // mm, hit point in the surface's frame
    std::vector<bool> valid;      // alive there
};
JSON_RECORD(SurfaceViz, x, y, z, valid)

struct TraceResponse {
    std::uint64_t n_rays;
    std::uint64_t n_surfaces;
    std::vector<SurfaceViz> surfaces;
    std::string message;
};
JSON_RECORD(TraceResponse, n_rays, n_surfaces, surfaces, message)

// Largest polar ray count trace_with_field asks for.
inline constexpr std::uint64_t kMaxTestLensRays = 10000;

// Seven spheres (N-BK7 / SF2 / N-BK7), stop on surface 3, image flat.
prismor::System build_cooke_triplet();

// 113 rays (polar grid of 200, pupil radius 5 mm) on axis at 0.5876 um.
TraceResponse trace_test();

// The polar grid of n_rays (capped at kMaxTestLensRays) at a field angle.
TraceResponse trace_with_field(double field_angle_deg, std::uint64_t n_rays);

}  // namespace app_lib::analysis
