// Entrance pupil by a paraxial y-nu trace of two rays up to the stop, the
// launch of a field's rays through it, and the aim of the real chief ray.
#include "prismor/pupil.hpp"

#include <algorithm>
#include <cmath>

#include "prismor/surfaces.hpp"

namespace app_lib::prismor {

namespace {

// Meridional vertex curvature of a shape: 1/R of its vertex sphere where
// the shape names one, else from the sag a short way up the y axis.
double paraxial_curvature(const Surface& shape) {
    if (const auto* s = dynamic_cast<const StandardSurface*>(&shape)) return curvature_of(s->radius);
    if (const auto* s = dynamic_cast<const ConicSurface*>(&shape)) return curvature_of(s->radius);
    if (const auto* s = dynamic_cast<const OddAsphereSurface*>(&shape)) {
        double c = curvature_of(s->radius);
        for (const OddTerm& t : s->terms) {
            if (t.power == 2) c += 2.0 * t.coefficient;  // A r^2 adds 2A
        }
        return c;
    }
    if (const auto* s = dynamic_cast<const CylindricalSurface*>(&shape)) return curvature_of(s->radius_y);
    if (dynamic_cast<const AxiconSurface*>(&shape)) return 0.0;
    constexpr double h = 1e-3;  // mm
    const double c = 2.0 * (shape.sag(0.0, h) - shape.sag(0.0, 0.0)) / (h * h);
    return std::isfinite(c) ? c : 0.0;
}

// Index of the first surface where ray k of the trace is no longer alive,
// looking at surfaces 0 .. last; nullopt when it is alive on all of them.
std::optional<std::size_t> first_loss(const TraceResult& trace, std::size_t k, std::size_t last) {
    for (std::size_t i = 0; i <= last && i < trace.size(); ++i) {
        if (!trace[i].alive[k] || !std::isfinite(trace[i].x[k]) || !std::isfinite(trace[i].y[k])) return i;
    }
    return std::nullopt;
}

std::string lost_at(std::size_t surface) {
    return "chief ray lost at surface " + std::to_string(surface + 1);
}

constexpr int kMaxAimSteps = 20;
constexpr double kAimStep = 1e-5;  // mm, the pupil step of the Jacobian's differences

}  // namespace

std::size_t stop_surface(const System& system) {
    for (std::size_t i = 0; i < system.size(); ++i) {
        if (system.props[i].is_stop) return i;
    }
    return system.size() / 2;
}

EntrancePupil entrance_pupil(const System& system, std::size_t stop_index, double wavelength_um) {
    const std::size_t stop = std::min(stop_index, system.size());
    if (stop == 0) return EntrancePupil{};
    // Two rays in object space: a: height 1, parallel to the axis; b:
    // through the vertex of surface 0 at slope 1. Their heights at the stop
    // are y_a and y_b; the chief ray y_b - (y_b / y_a) y_a meets the stop
    // centre and crosses the axis at z = y_b / y_a.
    double ya = 1.0, nua = 0.0, yb = 0.0, nub = 1.0, n_before = 1.0;
    for (std::size_t j = 0; j < stop; ++j) {
        const SurfaceProps& p = system.props[j];
        // Signed indices: a mirror reverses the direction of travel.
        const double medium = p.medium ? p.medium->index(wavelength_um) : 1.0;
        const double n_after = p.is_mirror ? -n_before : std::copysign(medium, n_before);
        const double power = (n_after - n_before) * paraxial_curvature(*system.shapes[j]);
        nua -= ya * power;
        nub -= yb * power;
        ya += nua / n_after * p.thickness;
        yb += nub / n_after * p.thickness;
        n_before = n_after;
    }
    const double z = yb / ya;
    if (!(std::fabs(ya) > 1e-12) || !std::isfinite(z)) return EntrancePupil{0.0, ya};
    return EntrancePupil{z, ya};
}

FieldLaunch FieldLaunch::at_angle(const EntrancePupil& pupil, double field_deg, double wavelength_um) {
    FieldLaunch f;
    const double theta = field_deg * kDegToRad;
    f.m_ = std::sin(theta);
    f.n_ = std::cos(theta);
    f.pupil_z_ = pupil.z;
    f.wavelength_ = wavelength_um;
    return f;
}

FieldLaunch FieldLaunch::from_object(const EntrancePupil& pupil, double h, double d, double wavelength_um) {
    FieldLaunch f;
    f.finite_ = true;
    f.h_ = h;
    f.d_ = d;
    // A pupil on or behind the object point cannot be aimed at from it:
    // the rays are aimed at the vertex plane of surface 0 instead.
    f.pupil_z_ = (std::isfinite(pupil.z) && d + pupil.z > 0.0) ? pupil.z : 0.0;
    f.wavelength_ = wavelength_um;
    return f;
}

void FieldLaunch::add_ray(RayBundle& bundle, double px, double py) const {
    if (finite_) {
        // From the object point through (px, py, z): the point on z = 0 at
        // the fraction d / (d + z) of the way.
        const double dz = d_ + pupil_z_;
        const double dy = py - h_;
        const double len = std::sqrt(px * px + dy * dy + dz * dz);
        const double s = d_ / dz;
        bundle.push_back(px * s, h_ + dy * s, 0.0, px / len, dy / len, dz / len, wavelength_);
        return;
    }
    // Back along the field direction from the pupil plane to z = 0.
    const double t = -pupil_z_ / n_;
    bundle.push_back(px + l_ * t, py + m_ * t, 0.0, l_, m_, n_, wavelength_);
}

void FieldLaunch::move_onto_pupil(RayBundle& bundle) const {
    const double t = -pupil_z_ / n_;
    const double dx = l_ * t, dy = m_ * t;
    for (std::size_t k = 0; k < bundle.size(); ++k) {
        bundle.x[k] += dx;
        bundle.y[k] += dy;
    }
}

double FieldLaunch::object_ray_angle(double py) const { return std::atan2(py - h_, d_ + pupil_z_); }

std::vector<ChiefRay> aim_chief_rays(const System& system, std::span<const FieldLaunch> launches,
                                     std::size_t stop_index) {
    const std::size_t count = launches.size();
    std::vector<ChiefRay> chiefs(count);
    if (count == 0) return chiefs;
    if (system.size() == 0) {
        for (ChiefRay& c : chiefs) c.failure = "no chief ray: the lens has no surfaces";
        return chiefs;
    }
    const std::size_t stop = std::min(stop_index, system.size() - 1);

    // The lens without clear apertures: a vignetting aperture on the way
    // must not stop the iteration, only the ray it finds.
    System open = system;
    for (SurfaceProps& p : open.props) p.semi_diameter = 0.0;

    // Newton's method on each pupil point, the Jacobian from two probe rays
    // a short step away. Every launch's three rays go into one bundle, so
    // one trace makes a step of all of them.
    enum class State : std::uint8_t { aiming, converged, failed };
    std::vector<State> state(count, State::aiming);
    RayBundle probe;
    probe.reserve(3 * count);
    TraceResult trace;
    for (int step = 0; step < kMaxAimSteps; ++step) {
        probe.resize(0);
        for (std::size_t k = 0; k < count; ++k) {
            const double px = chiefs[k].px, py = chiefs[k].py;
            launches[k].add_ray(probe, px, py);
            launches[k].add_ray(probe, px + kAimStep, py);
            launches[k].add_ray(probe, px, py + kAimStep);
        }
        trace_system(open, probe, trace);
        bool aiming = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (state[k] != State::aiming) continue;
            ChiefRay& chief = chiefs[k];
            const std::size_t r = 3 * k;
            if (const auto lost = first_loss(trace, r, stop)) {
                chief.failure = lost_at(*lost);
                chief.failed_surface = *lost;
                state[k] = State::failed;
                continue;
            }
            const SurfaceHits& at_stop = trace[stop];
            const double ex = at_stop.x[r], ey = at_stop.y[r];
            if (std::hypot(ex, ey) <= kChiefAimTolerance) {
                state[k] = State::converged;
                continue;
            }
            state[k] = State::failed;  // unless a step can be made
            if (first_loss(trace, r + 1, stop) || first_loss(trace, r + 2, stop)) continue;
            const double j11 = (at_stop.x[r + 1] - ex) / kAimStep, j12 = (at_stop.x[r + 2] - ex) / kAimStep;
            const double j21 = (at_stop.y[r + 1] - ey) / kAimStep, j22 = (at_stop.y[r + 2] - ey) / kAimStep;
            const double det = j11 * j22 - j12 * j21;
            if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) continue;
            const double px = chief.px - (j22 * ex - j12 * ey) / det;
            const double py = chief.py - (j11 * ey - j21 * ex) / det;
            if (!std::isfinite(px) || !std::isfinite(py)) continue;
            chief.px = px;
            chief.py = py;
            state[k] = State::aiming;
            aiming = true;
        }
        if (!aiming) break;
    }

    // The converged chief rays through the lens as it is, in one trace.
    probe.resize(0);
    std::vector<std::size_t> traced;
    for (std::size_t k = 0; k < count; ++k) {
        if (state[k] == State::converged) {
            launches[k].add_ray(probe, chiefs[k].px, chiefs[k].py);
            traced.push_back(k);
        } else {
            // No aim found: the paraxial aim stands in for it.
            chiefs[k].px = chiefs[k].py = 0.0;
            if (!chiefs[k].failure) {
                chiefs[k].failure = "chief ray could not be aimed at the centre of the stop (surface " +
                                    std::to_string(stop + 1) + ")";
            }
        }
    }
    if (traced.empty()) return chiefs;
    trace_system(system, probe, trace);
    for (std::size_t j = 0; j < traced.size(); ++j) {
        ChiefRay& chief = chiefs[traced[j]];
        chief.trace.resize(trace.size());
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const SurfaceHits& all = trace[i];
            SurfaceHits& one = chief.trace[i];
            one.x = {all.x[j]};
            one.y = {all.y[j]};
            one.z = {all.z[j]};
            one.l = {all.l[j]};
            one.m = {all.m[j]};
            one.n = {all.n[j]};
            one.alive = {all.alive[j]};
        }
        if (const auto lost = first_loss(chief.trace, 0, chief.trace.size() - 1)) {
            chief.failure = lost_at(*lost);
            chief.failed_surface = *lost;
        }
    }
    return chiefs;
}

ChiefRay aim_chief_ray(const System& system, const FieldLaunch& launch, std::size_t stop_index) {
    return std::move(aim_chief_rays(system, std::span<const FieldLaunch>(&launch, 1), stop_index).front());
}

RayBundle pupil_bundle(std::string_view sampling, std::uint64_t n, double pupil_radius,
                       double wavelength_um, double field_angle_deg, const EntrancePupil& pupil) {
    RayBundle bundle = create_pupil_rays_sampling(sampling, n, pupil_radius, wavelength_um, field_angle_deg);
    FieldLaunch::at_angle(pupil, field_angle_deg, wavelength_um).move_onto_pupil(bundle);
    return bundle;
}

}  // namespace app_lib::prismor
