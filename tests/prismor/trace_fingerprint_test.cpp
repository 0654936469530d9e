// Fingerprints of complete trace results: every field of every SurfaceHits,
// dead entries included, hashed bit for bit. The tracer's numbers are
// pinned; any change to how it computes them, however small, shows here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/parallel_for.h>

#include <gtest/gtest.h>

#include "js_surface.hpp"
#include "prismor/ray.hpp"
#include "prismor/surfaces.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"
#include "../analysis/start_design.hpp"

namespace app_lib::prismor {
namespace {

using app_lib::testing::start_design;

// FNV-1a over raw bytes.
struct Fnv {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t size) {
        const auto* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= c[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void vec(const HitArray<T>& v) {
        const std::uint64_t n = v.size();
        bytes(&n, sizeof n);
        bytes(v.data(), v.size() * sizeof(T));
    }
};

std::uint64_t fingerprint(const TraceResult& r) {
    Fnv f;
    const std::uint64_t n = r.size();
    f.bytes(&n, sizeof n);
    for (const SurfaceHits& h : r) {
        f.vec(h.x);
        f.vec(h.y);
        f.vec(h.z);
        f.vec(h.l);
        f.vec(h.m);
        f.vec(h.n);
        f.vec(h.alive);
    }
    return f.h;
}

JsSurface row(std::optional<double> radius, double thick, const char* glass, double sd) {
    JsSurface r;
    r.radius = radius;
    r.thick = thick;
    r.glass = glass;
    r.sd = sd;
    return r;
}

// Two conic mirrors of a Ritchey-Chretien telescope.
std::vector<JsSurface> two_mirror() {
    std::vector<JsSurface> rows = {
        row(-11040.0, -4906.0, "mirror", 1200.0),
        row(-1358.0, 6406.0, "mirror", 160.0),
        row(std::nullopt, 0.0, "", 200.0),
    };
    rows[0].type = "Conic";
    rows[0].k = -1.0023;
    rows[0].is_sto = true;
    rows[1].type = "Conic";
    rows[1].k = -1.4963;
    rows[2].is_img = true;
    return rows;
}

// Every shape kind; a steep glass-air surface gives total internal
// reflection, small apertures clip.
std::vector<JsSurface> mixed() {
    std::vector<JsSurface> rows = {
        row(30.0, 5.0, "N-BK7", 9.0),
        row(-12.0, 3.0, "", 6.0),
        row(40.0, 4.0, "F2", 8.0),
        row(-25.0, 2.0, "", 8.0),
        row(std::nullopt, 3.0, "N-SK16", 10.0),
        row(std::nullopt, 4.0, "", 10.0),
        row(60.0, 2.0, "N-BK7", 10.0),
        row(std::nullopt, 30.0, "", 10.0),
        row(std::nullopt, 0.0, "", 40.0),
    };
    rows[0].type = "Conic";
    rows[0].k = -0.6;
    rows[0].asphere_coeffs = {1e-5, -2e-7, 3e-10};
    rows[1].type = "OddAsphere";
    rows[1].k = 0.3;
    rows[1].odd_coeffs = {{1, 1e-3}, {3, -2e-4}, {5, 1e-6}};
    rows[2].is_sto = true;
    rows[3].type = "Cylindrical";
    rows[3].radius_x = -25.0;
    rows[3].radius_y = -60.0;
    rows[3].k_x = -0.2;
    rows[4].type = "Axicon";
    rows[4].cone_angle = 2.0;
    rows[6].type = "Conic";
    rows[6].k = 0.0;
    rows[8].is_img = true;
    return rows;
}

// A lens whose back surface is steep enough to reflect the marginal rays.
std::vector<JsSurface> tir() {
    std::vector<JsSurface> rows = {
        row(std::nullopt, 6.0, "F2", 20.0),
        row(-6.5, 10.0, "", 20.0),
        row(std::nullopt, 0.0, "", 40.0),
    };
    rows[2].is_img = true;
    return rows;
}

// Spherical and flat mirrors (tilted), a decentred and tilted lens and a
// flat conic, with dispersion; the apertures before the mirrors clip, so
// the mirrors also turn rays that are no longer alive.
System folded() {
    const SellmeierCoeffs bk7{1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653};
    auto props = [](double thickness, double sd, std::optional<SellmeierCoeffs> medium, bool mirror) {
        SurfaceProps p;
        p.thickness = thickness;
        p.semi_diameter = sd;
        p.medium = medium;
        p.is_mirror = mirror;
        return p;
    };
    System s = System::new_();
    s.append(std::make_shared<StandardSurface>(40.0), props(4.0, 7.5, bk7, false));
    SurfaceProps flat_conic = props(30.0, 8.0, std::nullopt, false);
    flat_conic.decenter_y = 0.3;
    s.append(std::make_shared<ConicSurface>(std::vector<double>{}, std::numeric_limits<double>::infinity(), 0.5), flat_conic);
    SurfaceProps primary = props(-40.0, 6.0, std::nullopt, true);
    primary.tilt_x = 0.01;
    s.append(std::make_shared<StandardSurface>(-200.0), primary);
    SurfaceProps fold = props(25.0, 30.0, std::nullopt, true);
    fold.tilt_x = 0.02;
    s.append(std::make_shared<StandardSurface>(std::numeric_limits<double>::infinity()), fold);
    SurfaceProps lens = props(3.0, 12.0, bk7, false);
    lens.decenter_x = 0.2;
    lens.tilt_y = -0.01;
    s.append(std::make_shared<StandardSurface>(-30.0), lens);
    s.append(std::make_shared<StandardSurface>(50.0), props(20.0, 12.0, std::nullopt, false));
    s.append(std::make_shared<StandardSurface>(std::numeric_limits<double>::infinity()), props(0.0, 0.0, std::nullopt, false));
    return s;
}

// A spiral of rays over the pupil with mixed wavelengths and a few dead.
RayBundle spiral(std::size_t rays, double pupil, double field_deg, bool mixed_wl) {
    RayBundle b;
    const double golden = 2.399963229728653;
    const double wls[3] = {0.4861, 0.5876, 0.6563};
    for (std::size_t i = 0; i < rays; ++i) {
        const double r = pupil * std::sqrt((static_cast<double>(i) + 0.5) / static_cast<double>(rays));
        const double a = golden * static_cast<double>(i);
        const double f = field_deg * kDegToRad * (mixed_wl ? static_cast<double>(i % 5) / 4.0 : 1.0);
        b.push_back(r * std::cos(a), r * std::sin(a), 0.0, 0.0, std::sin(f), std::cos(f),
                    mixed_wl ? wls[i % 3] : 0.5876, i % 97 != 13);
    }
    return b;
}

struct Case {
    const char* name;
    System system;
    RayBundle bundle;
    std::uint64_t expected;
};

System built(const std::vector<JsSurface>& rows) { return build_system_from_surfaces(rows).system; }

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"cooke_hex", built(start_design()), create_pupil_rays_sampling("hexapolar", 6, 5.0, 0.5876, 14.0),
                   0x0638e2e324df1115ull});
    out.push_back({"cooke_edge", built(start_design()), create_pupil_rays_sampling("hexapolar", 8, 7.4, 0.4861, 20.0),
                   0xb85bc81fffe1a678ull});
    out.push_back({"cooke_mixed", built(start_design()), spiral(1000, 7.0, 20.0, true), 0x4887e893541ff752ull});
    out.push_back({"cooke_odd_sizes", built(start_design()), spiral(41, 5.0, 10.0, true), 0x81dc5eca9d0c2372ull});
    out.push_back({"two_mirror", built(two_mirror()), spiral(300, 1150.0, 0.15, true), 0xc9499f5604473254ull});
    out.push_back({"mixed_kinds", built(mixed()), spiral(777, 8.5, 6.0, true), 0x0bf9f4d1ab71de60ull});
    out.push_back({"tir", built(tir()), spiral(500, 6.0, 0.0, false), 0x276a1174e3bd86b6ull});
    out.push_back({"tir_mixed", built(tir()), spiral(513, 6.3, 5.0, true), 0x44b9208deb8201a0ull});
    out.push_back({"folded", folded(), spiral(600, 8.0, 3.0, true), 0x61461b93793a814dull});
    out.push_back({"folded_one_wavelength", folded(), spiral(300, 6.0, 1.0, false), 0x3b679ace8856791aull});
    return out;
}

TEST(TraceFingerprint, ResultsAreUnchanged) {
    for (const Case& c : cases()) {
        const System& sys = c.system;
        const TraceResult serial = trace_system_serial(sys, c.bundle);
        const TraceResult pooled = trace_system_parallel(sys, c.bundle);
        const std::uint64_t got = fingerprint(serial);
        std::printf("%s 0x%016llxull\n", c.name, static_cast<unsigned long long>(got));
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(fingerprint(pooled), got) << c.name;
        EXPECT_EQ(fingerprint(trace_system(sys, c.bundle)), got) << c.name;
        // Every case loses rays on the way (clipping, total internal
        // reflection or the dead rays it starts with) and keeps some.
        std::size_t arriving = 0;
        for (std::uint8_t a : serial.back().alive) arriving += a;
        EXPECT_GT(arriving, 0u) << c.name;
        EXPECT_LT(arriving, c.bundle.size()) << c.name;
    }
}

// A result kept from an earlier trace (another lens, another ray count) is
// overwritten to exactly the fresh result.
TEST(TraceFingerprint, KeptResultIsOverwritten) {
    const std::vector<Case> all = cases();
    TraceResult kept;
    for (const Case& c : all) {
        trace_system(c.system, c.bundle, kept);
        EXPECT_EQ(fingerprint(kept), c.expected) << c.name;
    }
    trace_system(System::new_(), all[0].bundle, kept);
    EXPECT_TRUE(kept.empty());
}

// Traces at once on several threads, and parallel traces started from
// inside the pool's own tasks (as differential evolution runs them), give
// the results of traces one at a time.
TEST(TraceFingerprint, ConcurrentAndNestedTraces) {
    const std::vector<Case> all = cases();
    const std::size_t n = all.size();
    std::vector<std::uint64_t> threaded(4 * n);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            for (std::size_t i = 0; i < n; ++i) {
                const Case& c = all[(i + k) % n];
                threaded[k * n + i] = fingerprint(trace_system(c.system, c.bundle));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(threaded[k * n + i], all[(i + k) % n].expected) << all[(i + k) % n].name;
        }
    }

    // Bundles of many blocks, so that the inner loops really split.
    const System cooke_lens = built(start_design());
    const System folded_lens = folded();
    const RayBundle wide = spiral(6000, 7.0, 20.0, true), narrow = spiral(4000, 7.5, 2.0, false);
    const std::uint64_t expected[2] = {fingerprint(trace_system_serial(cooke_lens, wide)),
                                       fingerprint(trace_system_serial(folded_lens, narrow))};
    std::vector<std::uint64_t> nested(24);
    tbb::parallel_for(std::size_t{0}, nested.size(), [&](std::size_t j) {
        nested[j] = fingerprint(j % 2 ? trace_system_parallel(folded_lens, narrow) : trace_system_parallel(cooke_lens, wide));
    });
    for (std::size_t j = 0; j < nested.size(); ++j) EXPECT_EQ(nested[j], expected[j % 2]) << j;
}

// Rays nearly parallel to the axis but for one block of steep rays (rays
// 768 to 1023), which a strongly curved sphere makes need more Newton passes.
RayBundle one_slow_block() {
    RayBundle b;
    for (int i = 0; i < 20000; ++i) {
        const double a = i >= 768 && i < 1024 ? 0.5 * std::sin(i * 0.37) : 0.05 * std::sin(i * 0.13);
        b.push_back(3.0 * std::cos(i * 1.1), 3.0 * std::sin(i * 0.7), 0.0, 0.0, std::sin(a), std::cos(a), 0.55);
    }
    return b;
}

// The curved surface (a biconic of equal sections, which the tracer meets by
// Newton iteration) first, or after a plane (so that the slow surface is not
// the first).
System slow_sphere(bool after_plane) {
    auto props = [](double thickness) {
        SurfaceProps p;
        p.thickness = thickness;
        return p;
    };
    System s = System::new_();
    if (after_plane) s.append(std::make_shared<StandardSurface>(std::numeric_limits<double>::infinity()), props(2.0));
    s.append(std::make_shared<CylindricalSurface>(9.0, 9.0, 0.0, 0.0), props(5.0));
    s.append(std::make_shared<StandardSurface>(std::numeric_limits<double>::infinity()), props(0.0));
    return s;
}

// Large bundles take each surface's pass count from a sample of their ray
// blocks; a slow block outside the sample (on the first surface, or on a
// later one) must still give the whole-bundle iteration's result.
TEST(TraceFingerprint, SlowBlockOutsideTheSample) {
    const RayBundle b = one_slow_block();
    const std::uint64_t expected[2] = {0x8a6f592ee4bd8b0aull, 0x1742e11e531fecbfull};
    for (int after_plane = 0; after_plane < 2; ++after_plane) {
        const System sys = slow_sphere(after_plane != 0);
        EXPECT_EQ(fingerprint(trace_system_serial(sys, b)), expected[after_plane]) << after_plane;
        EXPECT_EQ(fingerprint(trace_system_parallel(sys, b)), expected[after_plane]) << after_plane;
    }
}

// A bundle above the parallel threshold (its hits streamed past the caches)
// traces as the serial path does.
TEST(TraceFingerprint, LargeBundleUnchanged) {
    const System sys = build_system_from_surfaces(start_design()).system;
    const RayBundle b = spiral(kParallelTraceThreshold + 1234, 7.6, 20.0, true);
    const std::uint64_t got = fingerprint(trace_system(sys, b));
    std::printf("large 0x%016llxull\n", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, 0x7a51158c2e6216c8ull);
    EXPECT_EQ(fingerprint(trace_system_serial(sys, b)), got);
}


// The base conic's radicand 1 - (1 + k) c^2 r^2 at a point of surface i, or
// +1 where the shape has no conic base.
double base_radicand(const System& sys, std::size_t i, double x, double y) {
    const Surface* s = sys.shapes[i].get();
    double c = 0.0, k = 0.0;
    if (const auto* p = dynamic_cast<const StandardSurface*>(s)) c = curvature_of(p->radius);
    else if (const auto* p = dynamic_cast<const ConicSurface*>(s)) c = curvature_of(p->radius), k = p->k;
    else if (const auto* p = dynamic_cast<const OddAsphereSurface*>(s)) c = curvature_of(p->radius), k = p->k;
    else if (const auto* p = dynamic_cast<const CylindricalSurface*>(s)) {
        const double cx = curvature_of(p->radius_x), cy = curvature_of(p->radius_y);
        return std::min(1.0 - (1.0 + p->k_x) * cx * cx * x * x, 1.0 - (1.0 + p->k_y) * cy * cy * y * y);
    }
    return 1.0 - (1.0 + k) * c * c * (x * x + y * y);
}

// The closed-form intersection (and the Newton start from it) lands every
// ray where the Newton iteration from the vertex plane lands it, to 1e-9 mm
// in position and 1e-9 in direction on every surface of every design above
// (on the rays the Newton trace keeps; its iteration converges on all of
// them, checked by the hit being on the surface to 1e-12). A ray one trace
// keeps and the other loses must be one that the Newton trace "found" past
// the edge of the surface, where only the floored root gives it a sag.
// A hyperboloid (k = -3) met from far off axis: for many of these rays the
// root nearer the vertex plane lies on the other sheet, behind them, and the
// crossing must take the root on the vertex sheet ahead.
System hyperboloid() {
    System s = System::new_();
    SurfaceProps glass;
    glass.thickness = 15.0;
    glass.medium = SellmeierCoeffs{1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653};
    s.append(std::make_shared<ConicSurface>(std::vector<double>{}, 10.0, -3.0), glass);
    SurfaceProps image;
    s.append(std::make_shared<StandardSurface>(std::numeric_limits<double>::infinity()), image);
    return s;
}

RayBundle off_axis_fan() {
    RayBundle b;
    for (int i = 0; i < 400; ++i) {
        const double y = 15.0 + 10.0 * (i % 20) / 19.0;
        const double a = (25.0 + 25.0 * (i / 20) / 19.0) * kDegToRad;
        b.push_back(0.0, y, 0.0, 0.0, std::sin(a), std::cos(a), 0.5876);
    }
    return b;
}

// Directions 1.5 times too long, as a caller might pass them unnormalised.
RayBundle stretched(RayBundle b) {
    for (std::size_t i = 0; i < b.size(); ++i) {
        b.l[i] *= 1.5;
        b.m[i] *= 1.5;
        b.n[i] *= 1.5;
    }
    return b;
}

TEST(TraceFingerprint, ClosedFormAgreesWithNewton) {
    std::vector<Case> all = cases();
    all.push_back({"large", built(start_design()), spiral(20000, 7.6, 20.0, true), 0});
    all.push_back({"other_sheet", hyperboloid(), off_axis_fan(), 0});
    all.push_back({"unnormalised", built(start_design()), stretched(spiral(700, 5.0, 10.0, true)), 0});
    for (const Case& c : all) {
        const TraceResult fast = trace_system_serial(c.system, c.bundle);
        const TraceResult ref = trace_system_newton(c.system, c.bundle);
        ASSERT_EQ(fast.size(), ref.size());
        double worst = 0.0;
        std::size_t compared = 0, past_edge = 0;
        for (std::size_t j = 0; j < c.bundle.size(); ++j) {
            for (std::size_t i = 0; i < ref.size(); ++i) {
                const SurfaceHits& a = fast[i];
                const SurfaceHits& b = ref[i];
                if (a.alive[j] != b.alive[j]) {
                    // Lost by the closed form only: the Newton point lies past the edge.
                    ASSERT_TRUE(b.alive[j] && !a.alive[j]) << c.name << " ray " << j << " surface " << i;
                    EXPECT_LT(base_radicand(c.system, i, b.x[j], b.y[j]), 0.0) << c.name << " ray " << j;
                    ++past_edge;
                    break;
                }
                if (!b.alive[j]) break;
                EXPECT_LT(std::fabs(b.z[j] - c.system.shapes[i]->sag(b.x[j], b.y[j])), 1e-12) << c.name << " " << j;
                for (double d : {a.x[j] - b.x[j], a.y[j] - b.y[j], a.z[j] - b.z[j], a.l[j] - b.l[j],
                                 a.m[j] - b.m[j], a.n[j] - b.n[j]}) {
                    worst = std::max(worst, std::fabs(d));
                }
                ++compared;
            }
        }
        std::printf("%s: %zu hits compared, worst difference %.3g, %zu lost past an edge\n", c.name, compared, worst,
                    past_edge);
        EXPECT_LE(worst, 1e-9) << c.name;
        EXPECT_GT(compared, c.bundle.size()) << c.name;
    }
}

}  // namespace
}  // namespace app_lib::prismor
