/*
 * Traces a fixed three-element lens with polar pupil bundles and reports each surface's hit points
 * together with a timing line. `build_cooke_triplet` builds the lens anew on every call, and
 * `timed_trace` times only the trace and counts the rays alive at the last surface. `surfaces_of`
 * copies every surface's hits into the reply records. The two command handlers at the end call
 * `trace_test` and `trace_with_field`.
 */
#include "analysis/test_lens.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

#include "bridge/commands.hpp"
#include "prismor/surfaces.hpp"
#include "prismor/trace.hpp"

namespace app_lib::analysis {

namespace {

constexpr double kPupilRadius = 5.0;      // mm
constexpr double kWavelength = 0.5876;    // um

// One trace, the wall time it took in milliseconds, and the number of rays alive at the last
// surface.
struct TimedTrace {
    prismor::TraceResult trace;
    double ms;
    std::uint64_t valid;
};

TimedTrace timed_trace(const prismor::System& system, const prismor::RayBundle& bundle) {
    // The clock brackets only `trace_system`, so building the bundle and the system is not in the
    // time.
    const auto start = std::chrono::steady_clock::now();
    TimedTrace out{prismor::trace_system(system, bundle), 0.0, 0};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // Whole seconds and the nanosecond remainder are converted to double separately before scaling
    // to milliseconds. For example, 1,500,000 ns gives 0 + 0.0015 s, which is 1.5 ms.
    out.ms = (static_cast<double>(ns / 1000000000) +
              static_cast<double>(ns % 1000000000) / 1e9) *
             1000.0;
    // An empty trace leaves valid at 0. Otherwise any nonzero alive byte of the last surface
    // counts as one ray.
    if (!out.trace.empty()) {
        out.valid = static_cast<std::uint64_t>(
            std::count_if(out.trace.back().alive.begin(), out.trace.back().alive.end(),
                          [](std::uint8_t a) { return a != 0; }));
    }
    return out;
}

// Copies one record per surface, in trace order. Each alive byte becomes true exactly when it is
// nonzero.
std::vector<SurfaceViz> surfaces_of(const prismor::TraceResult& trace) {
    std::vector<SurfaceViz> out;
    out.reserve(trace.size());
    for (const prismor::SurfaceHits& hits : trace) {
        out.push_back(SurfaceViz{std::vector<double>(hits.x.begin(), hits.x.end()),
                                 std::vector<double>(hits.y.begin(), hits.y.end()),
                                 std::vector<double>(hits.z.begin(), hits.z.end()),
                                 std::vector<bool>(hits.alive.begin(), hits.alive.end())});
    }
    return out;
}

}  // namespace

prismor::System build_cooke_triplet() {
    const prismor::SellmeierCoeffs n_bk7{1.03961212, 0.231792344, 1.01046945,
                                         0.00600069867, 0.0200179144, 103.560653};
    const prismor::SellmeierCoeffs sf2{1.47343127, 0.163681849, 1.36920899,
                                       0.0109019098, 0.0585683687, 127.404933};
    // One row per surface: curvature radius, thickness, optional medium (a row without one has no
    // glass after it), semi-diameter and the stop flag.
    struct Row {
        double radius, thickness;
        std::optional<prismor::SellmeierCoeffs> medium;
        double semi_diameter;
        bool is_stop;
    };
    // The infinite radius marks the flat last surface.
    const double flat = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {26.0, 3.5, n_bk7, 10.0, false},  {200.0, 5.0, std::nullopt, 10.0, false},
        {-50.0, 1.0, sf2, 8.0, false},    {26.0, 4.0, std::nullopt, 8.0, true},
        {200.0, 3.5, n_bk7, 10.0, false}, {-26.0, 40.0, std::nullopt, 10.0, false},
        {flat, 0.0, std::nullopt, 20.0, false},
    };
    prismor::System system = prismor::System::new_();
    // Surfaces are appended in row order, so the stop flag on the fourth row makes surface index 3
    // the stop.
    for (const Row& row : rows) {
        prismor::SurfaceProps props;
        props.medium = row.medium;
        props.thickness = row.thickness;
        props.semi_diameter = row.semi_diameter;
        props.is_stop = row.is_stop;
        system.append(std::make_shared<prismor::StandardSurface>(row.radius), props);
    }
    return system;
}

// An on-axis trace (field angle 0.0) of the fixed lens at the fixed pupil radius and wavelength.
TraceResponse trace_test() {
    const prismor::System system = build_cooke_triplet();
    const prismor::RayBundle bundle =
        prismor::create_pupil_rays_sampling("polar", 200, kPupilRadius, kWavelength, 0.0);
    const TimedTrace t = timed_trace(system, bundle);
    const auto n = static_cast<unsigned long long>(bundle.size());
    char message[160];
    // snprintf cuts the message to fit the 160-byte buffer. The dash is written as a UTF-8 escape.
    std::snprintf(message, sizeof message, "Traced %llu rays through %zu surfaces in %.2fms \u2014 %llu/%llu valid",
                  n, t.trace.size(), t.ms, static_cast<unsigned long long>(t.valid), n);
    return TraceResponse{bundle.size(), t.trace.size(), surfaces_of(t.trace), message};
}

// Any n_rays above kMaxTestLensRays is lowered to it. The field angle in degrees is the sampler's
// last argument.
TraceResponse trace_with_field(double field_angle_deg, std::uint64_t n_rays) {
    const prismor::System system = build_cooke_triplet();
    const prismor::RayBundle bundle = prismor::create_pupil_rays_sampling(
        "polar", std::min(n_rays, kMaxTestLensRays), kPupilRadius, kWavelength, field_angle_deg);
    const TimedTrace t = timed_trace(system, bundle);
    const auto n = static_cast<unsigned long long>(bundle.size());
    char message[200];
    std::snprintf(message, sizeof message, "Field %.1f\u00b0: %llu rays, %zu surfaces, %.2fms \u2014 %llu/%llu valid",
                  field_angle_deg, n, t.trace.size(), t.ms, static_cast<unsigned long long>(t.valid), n);
    return TraceResponse{bundle.size(), t.trace.size(), surfaces_of(t.trace), message};
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

// Takes no arguments and always traces on axis.
Reply trace_test(const json::Args&, AppHandle&) { return reply_value(analysis::trace_test()); }

Reply trace_with_field(const json::Args& args, AppHandle&) {
    const auto field_angle = args.req<double>("fieldAngle");
    const auto n_rays = args.count("nRays");
    return reply_value(analysis::trace_with_field(field_angle, n_rays));
}

}  // namespace app_lib::commands
