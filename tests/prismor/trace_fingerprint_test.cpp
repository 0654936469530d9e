// Fingerprints of complete trace results: every field of every SurfaceHits,
// dead entries included, hashed bit for bit. The tracer's numbers are
// pinned; any change to how it computes them, however small, shows here.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "js_surface.hpp"
#include "prismor/ray.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

namespace app_lib::prismor {
namespace {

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
    void vec(const std::vector<T>& v) {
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

std::vector<JsSurface> cooke() {
    std::vector<JsSurface> rows = {
        row(22.0136, 3.259, "N-SK16", 7.5), row(-435.7604, 6.008, "", 7.5), row(-22.2133, 1.0, "F2", 5.5),
        row(20.2919, 4.75, "", 5.0),        row(79.6836, 2.952, "N-SK16", 5.5), row(-18.3953, 42.415, "", 8.0),
        row(std::nullopt, 0.0, "", 22.0),
    };
    rows[3].is_sto = true;
    rows[6].is_img = true;
    return rows;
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
    std::vector<JsSurface> rows;
    RayBundle bundle;
    std::uint64_t expected;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"cooke_hex", cooke(), create_pupil_rays_sampling("hexapolar", 6, 5.0, 0.5876, 14.0),
                   0x711007c2441c6f62ull});
    out.push_back({"cooke_edge", cooke(), create_pupil_rays_sampling("hexapolar", 8, 7.4, 0.4861, 20.0),
                   0xa540197b3f4e3a49ull});
    out.push_back({"cooke_mixed", cooke(), spiral(1000, 7.0, 20.0, true), 0xd438b7ba468c67ffull});
    out.push_back({"cooke_odd_sizes", cooke(), spiral(41, 5.0, 10.0, true), 0x5bbba669f780ae75ull});
    out.push_back({"two_mirror", two_mirror(), spiral(300, 1150.0, 0.15, true), 0xac773ecbd807f6ceull});
    out.push_back({"mixed_kinds", mixed(), spiral(777, 8.5, 6.0, true), 0x20f6c5b62245405eull});
    out.push_back({"tir", tir(), spiral(500, 6.0, 0.0, false), 0xb7a0cc16c1141dd6ull});
    out.push_back({"tir_mixed", tir(), spiral(513, 6.3, 5.0, true), 0x886a7539bc9cf7c3ull});
    return out;
}

TEST(TraceFingerprint, ResultsAreUnchanged) {
    for (const Case& c : cases()) {
        const System sys = build_system_from_surfaces(c.rows).system;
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

// A bundle above the parallel threshold traces as the serial path does.
TEST(TraceFingerprint, LargeBundleUnchanged) {
    const System sys = build_system_from_surfaces(cooke()).system;
    const RayBundle b = spiral(kParallelTraceThreshold + 1234, 7.6, 20.0, true);
    const std::uint64_t got = fingerprint(trace_system(sys, b));
    std::printf("large 0x%016llxull\n", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, 0xf86051a90edc3f7full);
    EXPECT_EQ(fingerprint(trace_system_serial(sys, b)), got);
}

}  // namespace
}  // namespace app_lib::prismor
