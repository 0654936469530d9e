// The entrance pupil, bundles launched through it and the aimed chief ray,
// checked against an independent aim (a secant search on the launch height
// with single rays of the tracer) and against the lens's own geometry.
#include "prismor/pupil.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/chromatic.hpp"
#include "analysis/distortion.hpp"
#include "analysis/prescription_trace.hpp"
#include "analysis/ray_fan.hpp"
#include "analysis/setup.hpp"
#include "analysis/spot_diagram.hpp"
#include "analysis/diffraction/mtf_curves.hpp"
#include "analysis/diffraction/wavefront_map.hpp"
#include "paraxial.hpp"
#include "start_design.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

constexpr double kD = 0.5876;
constexpr std::size_t kStartStop = 3;

// The lens with every clear aperture opened (sd 0 does not clip).
prismor::System without_apertures(std::vector<JsSurface> rows) {
    for (JsSurface& r : rows) r.sd = 0.0;
    return build_system_from_surfaces(rows).system;
}

// Independent aim: the launch height y0 on the vertex plane of surface 0
// whose ray crosses the stop at y = 0, by the secant method on single-ray
// traces; returns the ray's image height in the real lens (NaN if lost).
double independently_aimed_image_height(const std::vector<JsSurface>& rows, double field_deg,
                                        std::size_t stop) {
    const prismor::System open = without_apertures(rows);
    const double theta = field_deg * prismor::kDegToRad;
    const double s = std::sin(theta), c = std::cos(theta);
    double y_a = 0.0, y_b = 1.0;
    double f_a = stop_height_for_launch(open, s, c, kD, stop, y_a).y;
    double f_b = stop_height_for_launch(open, s, c, kD, stop, y_b).y;
    for (int i = 0; i < 50 && std::fabs(f_b) > 1e-13 && f_b != f_a; ++i) {
        const double y_next = y_b - f_b * (y_b - y_a) / (f_b - f_a);
        y_a = y_b;
        f_a = f_b;
        y_b = y_next;
        f_b = stop_height_for_launch(open, s, c, kD, stop, y_b).y;
    }
    prismor::RayBundle ray;
    ray.push_back(0.0, y_b, 0.0, 0.0, s, c, kD);
    const prismor::TraceResult trace =
        prismor::trace_system(build_system_from_surfaces(rows).system, ray);
    return trace.back().alive[0] ? trace.back().y[0] : std::nan("");
}

// The Double Gauss example, its stop sized for f/5 as the page does.
std::vector<JsSurface> double_gauss() {
    std::vector<JsSurface> rows = {
        row(56.20238, 8.75, "N-SSK2", 15.0),  row(152.2858, 0.5, "", 14.0),
        row(37.68262, 12.5, "N-SK2", 13.0),   row(std::nullopt, 3.8, "F5", 12.0),
        row(24.2313, 16.36944, "", 11.0),     row(std::nullopt, 13.74796, "", 10.0, true),
        row(-28.37731, 3.8, "F5", 11.0),      row(std::nullopt, 11.0, "N-SK16", 12.0),
        row(-37.92546, 0.5, "", 13.0),        row(177.41176, 7.0, "N-SK16", 14.0),
        row(-79.41143, 61.48754, "", 14.0),   row(std::nullopt, 0.0, "", 30.0, false, true),
    };
    rows[5].sd = trace_paraxial_marginal(rows, kD).efl / (2.0 * 5.0);
    return rows;
}

TEST(Aiming, StartDesignChiefRayHeights) {
    const auto rows = testing::start_design();
    const prismor::System system = build_system_from_surfaces(rows).system;
    const prismor::EntrancePupil pupil = rows_entrance_pupil(system, rows, kD);
    const DistortionResult distortion = distortion_curve(rows, 20.0, kD, 21);  // 1° steps
    const struct {
        double field, image_y;
    } cases[] = {{14.0, 12.470055}, {20.0, 18.211466}};
    for (const auto& c : cases) {
        // The expected heights themselves, from the independent aim.
        EXPECT_NEAR(independently_aimed_image_height(rows, c.field, kStartStop), c.image_y, 1e-5);
        const prismor::ChiefRay chief = prismor::aim_chief_ray(
            system, prismor::FieldLaunch::at_angle(pupil, c.field, kD), kStartStop);
        ASSERT_TRUE(chief.ok()) << *chief.failure;
        EXPECT_LE(std::hypot(chief.trace[kStartStop].x[0], chief.trace[kStartStop].y[0]),
                  prismor::kChiefAimTolerance);
        EXPECT_NEAR(chief.image_y(), c.image_y, 1e-5) << c.field;
        const auto k = static_cast<std::size_t>(c.field);
        EXPECT_NEAR(distortion.actual_heights_mm[k], c.image_y, 1e-5);
        EXPECT_FALSE(distortion.failure[k].has_value());
    }
}

// The paraxial chief ray, through the centre of the entrance pupil, meets
// the stop centre: a real ray at a very small angle through that point
// crosses the stop at a height of the order of the angle cubed, and one
// through a point 1 mm along the axis does not.
TEST(Aiming, EntrancePupilIsTheStopsImage) {
    const auto rows = testing::start_design();
    const prismor::System system = build_system_from_surfaces(rows).system;
    const prismor::EntrancePupil pupil = rows_entrance_pupil(system, rows, kD);
    EXPECT_GT(pupil.z, 0.0);  // the stop's image lies inside the lens, behind surface 0
    const double u = 1e-4;    // rad
    auto stop_height = [&](double z_through) {
        prismor::RayBundle ray;
        ray.push_back(0.0, -std::tan(u) * z_through, 0.0, 0.0, std::sin(u), std::cos(u), kD);
        return prismor::trace_system(system, ray)[kStartStop].y[0];
    };
    EXPECT_LT(std::fabs(stop_height(pupil.z)), 1e-9);
    EXPECT_GT(std::fabs(stop_height(pupil.z + 1.0)), 1e-6);
    // Stop height over pupil height, from a ray parallel to the axis.
    prismor::RayBundle parallel;
    parallel.push_back(0.0, 1e-3, 0.0, 0.0, 0.0, 1.0, kD);
    EXPECT_NEAR(prismor::trace_system(system, parallel)[kStartStop].y[0] / 1e-3,
                pupil.magnification, 1e-6);
}

TEST(Aiming, StopOnSurfaceZeroAndTheAxisKeepTheBundles) {
    std::vector<JsSurface> rows = testing::start_design();
    const prismor::System system = build_system_from_surfaces(rows).system;
    const prismor::EntrancePupil internal = rows_entrance_pupil(system, rows, kD);
    for (JsSurface& r : rows) r.is_sto = false;
    rows[0].is_sto = true;
    const prismor::EntrancePupil first =
        rows_entrance_pupil(build_system_from_surfaces(rows).system, rows, kD);
    EXPECT_EQ(first.z, 0.0);
    auto same = [](const prismor::RayBundle& a, const prismor::RayBundle& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.l == b.l && a.m == b.m && a.n == b.n &&
               a.wavelength == b.wavelength && a.alive == b.alive;
    };
    for (const char* pattern : {"hexapolar", "gq", "polar"}) {
        EXPECT_TRUE(same(prismor::pupil_bundle(pattern, 6, 5.0, kD, 20.0, first),
                         prismor::create_pupil_rays_sampling(pattern, 6, 5.0, kD, 20.0)));
        EXPECT_TRUE(same(prismor::pupil_bundle(pattern, 6, 5.0, kD, 0.0, internal),
                         prismor::create_pupil_rays_sampling(pattern, 6, 5.0, kD, 0.0)));
    }
}

TEST(Aiming, DoubleGaussPassesLightAtEveryField) {
    const auto rows = double_gauss();
    const SpotDiagramResult spots =
        spot_diagram(rows, {0.0, 10.0, 14.0}, {0.4861, kD, 0.6563}, 6, FieldMode{}, std::nullopt);
    // Of 127 rays: all on axis; at 14° the front element's 15 mm
    // semi-diameter cuts most of a pupil whose chief ray meets it 14.4 mm
    // off the axis, but light still reaches the image.
    const std::uint64_t at_least[] = {127, 65, 1};
    for (std::size_t f = 0; f < 3; ++f) {
        for (const SpotWlData& wl : spots.fields[f].per_wavelength) {
            EXPECT_GE(wl.n_valid, at_least[f]) << spots.fields[f].field_angle << " deg, " << wl.wavelength;
        }
    }
    const DistortionResult distortion = distortion_curve(rows, 14.0, kD, 5);
    for (double h : distortion.actual_heights_mm) EXPECT_TRUE(std::isfinite(h));
}

// At 20° the start design has every analysis's result.
TEST(Aiming, StartDesignHasEveryResultAtTwentyDegrees) {
    const auto rows = testing::start_design();
    const FanWlData fan = ray_fan(rows, {20.0}, {kD}, 41, FieldMode{}).fields[0].per_wavelength[0];
    EXPECT_FALSE(fan.failure.has_value());
    EXPECT_TRUE(fan.tan_valid[20]);
    EXPECT_EQ(fan.tan_dy[20], 0.0);
    const ChromaticResult colour = chromatic_aberration(rows, {0.0, 14.0, 20.0}, 60);
    for (double v : colour.lateral_color_um) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(colour.lateral_color_um[0], 0.0);
    const WavefrontResult wavefront = wavefront_map_result(rows, 20.0, kD, 32, 5.0);
    EXPECT_FALSE(wavefront.failure.has_value());
    EXPECT_TRUE(std::isfinite(wavefront.opd_rms));
    for (std::uint64_t method : {0u, 1u, 3u}) {
        const auto slots = compute_mtf_curves_inner(rows, {0.0, 20.0}, {0.4861, kD, 0.6563}, 1, method);
        EXPECT_FALSE(slots[method][1].failure.has_value()) << method;
    }
    const PrescriptionTraceResult layout = trace_prescription(rows, {20.0}, kD, 9, FieldMode{});
    EXPECT_FALSE(layout.fields[0].failure.has_value());
    // Its middle ray is the chief ray: at the stop centre, at the image at
    // the aimed height.
    EXPECT_NEAR(layout.fields[0].rays[4].y[kStartStop], 0.0, 1e-9);
    EXPECT_NEAR(layout.fields[0].rays[4].y.back(), 18.211466, 1e-5);
}

// A chief ray that a clear aperture in front of the stop stops: every
// chief-ray result of the field names the failure and the surface row.
TEST(Aiming, LostChiefRayFailsTheField) {
    // Surface 0 passes 0.5 mm; the pupil is the stop 10 mm behind it, so a
    // 5° chief ray crosses surface 0 at 0.87 mm.
    const std::vector<JsSurface> rows = {row(std::nullopt, 10.0, "", 0.5),
                                         row(std::nullopt, 10.0, "", 5.0, true),
                                         row(std::nullopt, 0.0, "", 20.0, false, true)};
    const std::string reason = "chief ray lost at surface 1";
    const FanWlData fan = ray_fan(rows, {5.0}, {0.55}, 21, FieldMode{}).fields[0].per_wavelength[0];
    EXPECT_EQ(fan.failure, reason);
    EXPECT_EQ(fan.failed_surface, 1u);
    for (std::size_t i = 0; i < 21; ++i) {
        EXPECT_TRUE(std::isnan(fan.tan_dy[i]));
        EXPECT_FALSE(fan.sag_valid[i]);
    }
    const DistortionResult distortion = distortion_curve(rows, 5.0, 0.55, 5);
    EXPECT_TRUE(std::isnan(distortion.distortion_pct.back()));
    EXPECT_EQ(distortion.failure.back(), reason);
    EXPECT_EQ(distortion.failed_surface.back(), 1u);
    EXPECT_FALSE(distortion.failure.front().has_value());  // on axis
    const ChromaticResult colour = chromatic_aberration(rows, {5.0}, 60);
    EXPECT_TRUE(std::isnan(colour.lateral_color_um[0]));
    EXPECT_EQ(colour.failed_surface[0], 1u);
    const WavefrontResult wavefront = wavefront_map_result(rows, 5.0, 0.55, 16, 5.0);
    EXPECT_EQ(wavefront.failure, reason);
    EXPECT_EQ(wavefront.failed_surface, 1u);
    EXPECT_TRUE(std::isnan(wavefront.opd_rms));
}

// A finite object: the chief ray leaves the object point for the stop
// centre, and the fans cross on it.
TEST(Aiming, FiniteObjectAimsFromTheObjectPoint) {
    const auto rows = testing::start_design();
    const prismor::System system = build_system_from_surfaces(rows).system;
    const FieldMode mode{true, 500.0, 0.01};
    const prismor::FieldLaunch launch =
        field_launch(rows_entrance_pupil(system, rows, kD), mode, 60.0, kD);
    const prismor::ChiefRay chief = prismor::aim_chief_ray(system, launch, kStartStop);
    ASSERT_TRUE(chief.ok());
    EXPECT_LE(std::fabs(chief.trace[kStartStop].y[0]), prismor::kChiefAimTolerance);
    // Its start lies on the line from the object point (0, 60, -500).
    prismor::RayBundle ray;
    launch.add_ray(ray, chief.px, chief.py);
    EXPECT_NEAR(ray.y[0] - 60.0, 500.0 * ray.m[0] / ray.n[0], 1e-9);
    const PrescriptionTraceResult layout = trace_prescription(rows, {60.0}, kD, 9, mode);
    EXPECT_NEAR(layout.fields[0].rays[4].y[kStartStop], 0.0, 1e-9);
}

}  // namespace
}  // namespace app_lib::analysis
