#include "prismor/trace.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "prismor/surfaces.hpp"
#include "system_builder.hpp"
#include "../analysis/start_design.hpp"

namespace app_lib::prismor {
namespace {

using app_lib::testing::start_design;

constexpr double kInf = std::numeric_limits<double>::infinity();
// A dispersionless glass of index exactly 1.5 (n^2 = 1 + 1.25).
const SellmeierCoeffs kIndex15{1.25, 0, 0, 0, 1, 1};

SurfaceProps props(double thickness, double sd = 0.0, std::optional<SellmeierCoeffs> medium = std::nullopt) {
    SurfaceProps p;
    p.medium = medium;
    p.thickness = thickness;
    p.semi_diameter = sd;
    return p;
}

std::shared_ptr<const Surface> sphere(double r) { return std::make_shared<StandardSurface>(r); }

RayBundle rays_along(std::initializer_list<std::array<double, 5>> rays) {  // x, y, l, m, n
    RayBundle b;
    for (const auto& r : rays) b.push_back(r[0], r[1], 0.0, r[2], r[3], r[4], 0.55);
    return b;
}

TEST(Trace, AxialRayThroughCentredLens) {
    const System sys = build_system_from_surfaces(start_design()).system;
    const TraceResult r = trace_system(sys, rays_along({{0, 0, 0, 0, 1}}));
    ASSERT_EQ(r.size(), 7u);
    for (const SurfaceHits& h : r) {
        ASSERT_EQ(h.size(), 1u);
        EXPECT_EQ(h.alive[0], 1);
        EXPECT_EQ(h.x[0], 0.0);
        EXPECT_EQ(h.y[0], 0.0);
        EXPECT_EQ(h.z[0], 0.0);
        EXPECT_EQ(h.l[0], 0.0);
        EXPECT_EQ(h.m[0], 0.0);
        EXPECT_EQ(h.n[0], 1.0);
    }
}

TEST(Trace, ClearApertureClipping) {
    // Rays parallel to the axis at heights up to 6 mm through flat surfaces
    // of semi-diameter 3 that are the stop, a plain surface or the image.
    const double limit = 3.0 + 0.001;
    RayBundle b = rays_along({{0, 1, 0, 0, 1}, {0, 2.9, 0, 0, 1}, {0, limit, 0, 0, 1}, {0, 3.002, 0, 0, 1},
                              {4, 4, 0, 0, 1}});
    struct Case {
        bool stop;
        bool as_image;
        std::vector<std::uint8_t> alive;
    };
    const Case cases[] = {
        {true, false, {1, 1, 1, 1, 1}},   // the stop never clips
        {false, false, {1, 1, 1, 0, 0}},  // exactly at sd + 0.001 passes
        {false, true, {1, 1, 1, 1, 1}},   // the image never clips
    };
    for (const Case& c : cases) {
        System sys = System::new_();
        SurfaceProps p = props(10.0, 3.0);
        p.is_stop = c.stop;
        if (!c.as_image) sys.append(sphere(kInf), props(10.0));
        sys.append(sphere(kInf), p);
        if (!c.as_image) sys.append(sphere(kInf), props(0.0, 0.5));
        const TraceResult r = trace_system(sys, b);
        const SurfaceHits& last = r.back();
        EXPECT_EQ(last.alive, HitArray<std::uint8_t>(c.alive.begin(), c.alive.end())) << c.stop << c.as_image;
    }
    // A semi-diameter of 0 clips nothing.
    System open = System::new_();
    open.append(sphere(kInf), props(10.0, 0.0));
    open.append(sphere(kInf), props(0.0));
    EXPECT_EQ(trace_system(open, b).back().alive, (HitArray<std::uint8_t>{1, 1, 1, 1, 1}));
}

TEST(Trace, TotalInternalReflectionKillsAtTheNextSurface) {
    // Into glass of index 1.5, then a glass-to-air surface tilted about x.
    for (const auto& [tilt_deg, survives] : {std::pair{45.0, false}, {40.0, true}}) {
        System sys = System::new_();
        sys.append(sphere(kInf), props(10.0, 0.0, kIndex15));
        SurfaceProps tilted = props(10.0);
        tilted.tilt_x = tilt_deg * kDegToRad;
        sys.append(sphere(kInf), tilted);
        sys.append(sphere(kInf), props(0.0));
        const TraceResult r = trace_system(sys, rays_along({{0, 0, 0, 0, 1}}));
        EXPECT_EQ(r[1].alive[0], 1) << tilt_deg;
        EXPECT_NEAR(r[1].n[0], std::cos(tilt_deg * kDegToRad), 1e-12);  // arriving at the incidence angle
        EXPECT_EQ(r[2].alive[0], survives ? 1 : 0) << tilt_deg;
    }
}

TEST(Trace, PlaneMirrorAndNegativeGaps) {
    const double n0 = std::sqrt(1.0 - 0.01);
    System sys = System::new_();
    SurfaceProps mirror = props(-50.0, 20.0);
    mirror.is_mirror = true;
    sys.append(sphere(kInf), mirror);
    // Back through a flat surface into glass of index 1.5, travelling to -z.
    sys.append(sphere(kInf), props(-20.0, 0.0, kIndex15));
    sys.append(sphere(kInf), props(0.0));
    const TraceResult r = trace_system(sys, rays_along({{0, 0, 0, 0.1, n0}}));
    ASSERT_EQ(r[1].alive[0], 1);
    EXPECT_EQ(r[1].m[0], 0.1);
    EXPECT_EQ(r[1].n[0], -n0);
    EXPECT_EQ(r[1].z[0], 0.0);
    EXPECT_NEAR(r[1].y[0], 0.1 * 50.0 / n0, 1e-12);
    // Snell's law holds backwards: the tangential component drops by 1/1.5.
    ASSERT_EQ(r[2].alive[0], 1);
    EXPECT_NEAR(r[2].m[0], 0.1 / 1.5, 1e-15);
    EXPECT_LT(r[2].n[0], 0.0);
    EXPECT_NEAR(r[2].m[0] * r[2].m[0] + r[2].n[0] * r[2].n[0], 1.0, 1e-15);
    EXPECT_NEAR(r[2].y[0], 0.1 * 50.0 / n0 + (0.1 / 1.5) * 20.0 / -r[2].n[0], 1e-12);
}

TEST(Trace, DecenteredSphere) {
    System sys = System::new_();
    SurfaceProps shifted = props(10.0, 0.0, kIndex15);
    shifted.decenter_y = 1.0;
    sys.append(sphere(20.0), shifted);
    sys.append(sphere(kInf), props(0.0));
    const TraceResult r = trace_system(sys, rays_along({{0, 1, 0, 0, 1}, {0, 2, 0, 0, 1}}));
    EXPECT_EQ(r[0].y[0], 0.0);  // the vertex, in the surface's frame
    EXPECT_EQ(r[0].z[0], 0.0);
    EXPECT_EQ(r[1].y[0], 1.0);  // undeviated, back in the next frame
    EXPECT_EQ(r[1].m[0], 0.0);
    EXPECT_NEAR(r[0].y[1], 1.0, 1e-15);
    EXPECT_LT(r[1].y[1], 2.0);  // off the decentred axis: bent towards it
}

TEST(Trace, LostRaysStayLostAndEmptyInputs) {
    System sys = System::new_();
    sys.append(sphere(30.0), props(5.0, 0.5, kIndex15));  // clips everything beyond 0.501
    sys.append(sphere(-30.0), props(5.0, 10.0));
    sys.append(sphere(kInf), props(0.0));
    RayBundle b = rays_along({{0, 1, 0, 0, 1}, {0, -2, 0, 0, 1}});
    const TraceResult r = trace_system(sys, b);
    for (const SurfaceHits& h : r) EXPECT_EQ(h.alive, (HitArray<std::uint8_t>{0, 0}));
    b.alive = {1, 0};  // a ray dead from the start is never revived
    b.y = {0.0, 0.0};
    const TraceResult r2 = trace_system(sys, b);
    for (const SurfaceHits& h : r2) EXPECT_EQ(h.alive, (HitArray<std::uint8_t>{1, 0}));

    EXPECT_TRUE(trace_system(System::new_(), b).empty());
    const TraceResult none = trace_system(sys, RayBundle{});
    ASSERT_EQ(none.size(), 3u);
    for (const SurfaceHits& h : none) EXPECT_EQ(h.size(), 0u);
}

template <class T>
bool same_bits(const prismor::HitArray<T>& a, const prismor::HitArray<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Newton passes run until one pass finds every live ray of the whole bundle
// converged; the tracer works in ray blocks and must give every ray exactly
// the passes of that whole-bundle iteration (checked on the Newton trace,
// which meets the sphere as the shapes without a closed form are met).
// Reference: the iteration over
// the whole bundle at once, for one strongly curved sphere, with the first
// rays parallel to the axis (fast) and the rest steep (slow).
TEST(Trace, BlockedNewtonEqualsWholeBundleIteration) {
    const StandardSurface s(9.0);
    RayBundle b;
    for (int i = 0; i < 1500; ++i) {
        const double a = i < 700 ? 0.0 : 0.5 * std::sin(i * 0.37);
        b.push_back(3.0 * std::cos(i * 1.1), 3.0 * std::sin(i * 0.7), 0.0, 0.0, std::sin(a), std::cos(a), 0.55);
    }
    System sys = System::new_();
    sys.append(std::make_shared<StandardSurface>(9.0), props(0.0));
    const TraceResult r = trace_system_newton(sys, b);

    std::vector<double> t(b.size(), 0.0);
    for (int pass = 0; pass < 20; ++pass) {
        bool all = true;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const double X = b.x[j] + t[j] * b.l[j], Y = b.y[j] + t[j] * b.m[j];
            const double s0 = s.sag(X, Y);
            const double sx = (s.sag(X + 1e-4, Y) - s.sag(X - 1e-4, Y)) / 2e-4;
            const double sy = (s.sag(X, Y + 1e-4) - s.sag(X, Y - 1e-4)) / 2e-4;
            const double F = b.z[j] + t[j] * b.n[j] - s0;
            double D = b.n[j] - (b.l[j] * sx + b.m[j] * sy);
            if (std::fabs(D) < 1e-12) D = 1e-12;
            const double next = t[j] - F / D;
            if (std::fabs(next - t[j]) > 1e-10) all = false;
            t[j] = next;
        }
        if (all) break;
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        ASSERT_EQ(r[0].x[j], b.x[j] + t[j] * b.l[j]) << j;
        ASSERT_EQ(r[0].y[j], b.y[j] + t[j] * b.m[j]) << j;
        ASSERT_EQ(r[0].z[j], b.z[j] + t[j] * b.n[j]) << j;
    }
}

TEST(Trace, ParallelEqualsSerial) {
    const System sys = build_system_from_surfaces(start_design()).system;
    RayBundle b;
    const std::size_t count = kParallelTraceThreshold + 3001;
    for (std::size_t i = 0; i < count; ++i) {  // a sunflower over an overfilled pupil, 20 degrees
        const double r = 7.0 * std::sqrt((i + 0.5) / count), a = 2.399963229728653 * i;
        b.push_back(r * std::cos(a), r * std::sin(a), 0.0, 0.0, std::sin(0.35), std::cos(0.35), 0.48 + 0.2 * (i % 3));
    }
    const TraceResult serial = trace_system_serial(sys, b);
    const TraceResult parallel = trace_system(sys, b);
    ASSERT_EQ(serial.size(), parallel.size());
    std::size_t alive = 0;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        EXPECT_TRUE(same_bits(serial[i].x, parallel[i].x) && same_bits(serial[i].y, parallel[i].y) &&
                    same_bits(serial[i].z, parallel[i].z) && same_bits(serial[i].l, parallel[i].l) &&
                    same_bits(serial[i].m, parallel[i].m) && same_bits(serial[i].n, parallel[i].n) &&
                    same_bits(serial[i].alive, parallel[i].alive))
            << "surface " << i;
    }
    for (auto a : serial.back().alive) alive += a;
    EXPECT_GT(alive, count / 4);       // a real mix of live and vignetted rays
    EXPECT_LT(alive, count * 9 / 10);
}

TEST(PackedSurfaces, IndexBatch) {
    std::vector<SurfaceProps> records = {props(1.0, 0.0, kIndex15), props(1.0)};
    const PackedSurfaces p = PackedSurfaces::from_props(records);
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.has_glass, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(p.c1[1], 1.0);
    const std::vector<double> wl = {0.5, 0.6};
    std::vector<double> out(3, -1.0);
    p.refractive_index_batch(0, wl, out);
    EXPECT_EQ(out, (std::vector<double>{1.5, 1.5, -1.0}));
    p.refractive_index_batch(1, wl, out);
    EXPECT_EQ(out, (std::vector<double>{1.0, 1.0, 1.0}));
}

}  // namespace
}  // namespace app_lib::prismor

namespace app_lib::prismor {
namespace {

// The two-mirror telescope: rays fold back at the primary (negative gap) and
// forward again at the secondary, and the on-axis bundle focuses on the
// image surface.
TEST(Trace, TwoMirrorTelescopeFocuses) {
    auto row = [](const char* type, std::optional<double> radius, double thick, const char* glass, double sd, double k) {
        JsSurface r;
        r.type = type;
        r.radius = radius;
        r.thick = thick;
        r.glass = glass;
        r.sd = sd;
        r.k = k;
        return r;
    };
    std::vector<JsSurface> rows = {
        row("Standard", std::nullopt, 4910.01016, "", 1200.0, 0.0),
        row("Conic", -11040.02286, -4910.01016, "MIRROR", 1200.0, -1.001152),
        row("Conic", -1349.31166, 6365.20955, "MIRROR", 178.0, -1.483014),
        row("Standard", -635.38227, 0.0, "", 300.0, 0.0),
    };
    rows[1].is_sto = true;
    rows[3].is_img = true;
    const System sys = build_system_from_surfaces(rows).system;
    const RayBundle b = create_pupil_rays_sampling("hexapolar", 6, 1200.0, 0.55, 0.0);
    const TraceResult r = trace_system(sys, b);
    double worst = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        ASSERT_EQ(r[3].alive[i], 1) << i;
        EXPECT_GT(r[3].n[i], 0.0);  // forward again after two reflections
        EXPECT_LT(r[2].n[i], 0.0);  // backward between the mirrors
        worst = std::max(worst, std::hypot(r[3].x[i], r[3].y[i]));
    }
    EXPECT_LT(worst, 0.01);  // mm, at f/24
}


// A ray whose line does not meet the surface is lost there, whatever the
// semi-diameter: an R 5 stop of semi-diameter 20 (the stop clips nothing)
// loses the rays parallel to the axis at |y| = 10 and 20, which pass beyond
// the sphere's edge, and keeps those within it, where they land on the sphere
// (z = 5 - sqrt(25 - y^2)). The same holds for the shapes met by Newton
// iteration, whose sag formulas continue past the edge of their base conic:
// an even asphere and an odd asphere on that sphere, a cylinder of radius 5.
TEST(Trace, RayPastTheEdgeIsLost) {
    const std::vector<double> ys = {-20.0, -10.0, -4.0, 0.0, 3.0, 4.9, 10.0, 20.0};
    RayBundle b;
    for (double y : ys) b.push_back(0.0, y, 0.0, 0.0, 0.0, 1.0, 0.55);
    const std::vector<std::pair<const char*, std::shared_ptr<const Surface>>> shapes = {
        {"sphere", sphere(5.0)},
        {"conic", std::make_shared<ConicSurface>(std::vector<double>{}, 5.0, 0.0)},
        {"even asphere", std::make_shared<ConicSurface>(std::vector<double>{1e-12}, 5.0, 0.0)},
        {"odd asphere", std::make_shared<OddAsphereSurface>(std::vector<OddTerm>{{3, 1e-12}}, 5.0, 0.0)},
        {"cylinder", std::make_shared<CylindricalSurface>(kInf, 5.0, 0.0, 0.0)},
    };
    for (const auto& [name, shape] : shapes) {
        System sys = System::new_();
        SurfaceProps stop = props(10.0, 20.0, kIndex15);
        stop.is_stop = true;
        sys.append(shape, stop);
        sys.append(sphere(kInf), props(0.0, 40.0));
        for (const TraceResult& r : {trace_system_serial(sys, b), trace_system_parallel(sys, b)}) {
            for (std::size_t j = 0; j < ys.size(); ++j) {
                const bool within = std::fabs(ys[j]) < 5.0;
                EXPECT_EQ(r[0].alive[j], within) << name << " y " << ys[j];
                EXPECT_EQ(r[1].alive[j], within) << name << " y " << ys[j];
                if (within) {
                    EXPECT_NEAR(r[0].z[j], 5.0 - std::sqrt(25.0 - ys[j] * ys[j]), 1e-9) << name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace app_lib::prismor
