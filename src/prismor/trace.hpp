// The sequential real-ray tracer: closed-form intersection with spheres,
// planes and conics, Newton intersection with the other shapes (a ray whose
// line does not meet a surface is lost there), clear-aperture clipping,
// reflection at mirrors and refraction by Snell's law in vector form, with
// an index per ray from its wavelength.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "prismor/ray.hpp"
#include "prismor/surface_hits.hpp"
#include "prismor/system.hpp"

namespace app_lib::prismor {

// Sellmeier data of the medium after every surface, as parallel arrays.
struct PackedSurfaces {
    std::vector<double> b1, b2, b3, c1, c2, c3;  // 0,0,0,1,1,1 without glass
    std::vector<std::uint8_t> has_glass;
    std::size_t count = 0;

    static PackedSurfaces from_props(const std::vector<SurfaceProps>& records);

    // Index after surface i for each wavelength (um); 1.0 everywhere in out
    // when surface i has no glass.
    void refractive_index_batch(std::size_t i, std::span<const double> wavelengths,
                                std::span<double> out) const;
};

// One SurfaceHits per surface, in surface order (last = image surface).
using TraceResult = std::vector<SurfaceHits>;

// Traces the bundle through every surface. Bundles of 100,000 rays or more
// run in parallel over ray blocks; the result equals the serial one exactly.
TraceResult trace_system(const System& system, const RayBundle& bundle);

// The same trace into a result kept from an earlier call: its arrays are
// resized and overwritten, so repeated traces of like bundles (an optimizer's
// merit, a focus search) allocate nothing. The result equals trace_system's.
void trace_system(const System& system, const RayBundle& bundle, TraceResult& out);

// The same trace forced onto one thread or onto the thread pool.
TraceResult trace_system_serial(const System& system, const RayBundle& bundle);
TraceResult trace_system_parallel(const System& system, const RayBundle& bundle);
void trace_system_serial(const System& system, const RayBundle& bundle, TraceResult& out);
void trace_system_parallel(const System& system, const RayBundle& bundle, TraceResult& out);

// The same trace with every shape met by the Newton iteration on the ray
// parameter from the vertex plane (no closed-form intersection, no seed, no
// edge test): the reference the closed-form intersection is checked against.
TraceResult trace_system_newton(const System& system, const RayBundle& bundle);

// Bundle size from which trace_system goes parallel.
inline constexpr std::size_t kParallelTraceThreshold = 100000;

}  // namespace app_lib::prismor
