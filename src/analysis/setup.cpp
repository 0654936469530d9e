/*
 * Shared setup for the analyses. It parses the field mode, locates the stop and its radius, and
 * lays out normalised fan coordinates. It builds ray bundles for finite objects or pupil sampling,
 * and pulls alive-masked hit data and spot statistics from traces. Finite-object rays start on the
 * vertex plane where a line from the object point (height h, distance d before it) meets it.
 * Turning them recomputes that start point, so each ray keeps passing through the object point.
 * Failed surfaces are reported as 1-based row numbers.
 */
#include "analysis/setup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app_lib::analysis {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
}  // namespace

// Case-insensitive for ASCII letters only; a missing value or any other length is false.
bool is_object_height(const std::optional<std::string>& field_type) {
    static constexpr std::string_view kWord = "object_height";
    if (!field_type || field_type->size() != kWord.size()) return false;
    for (std::size_t i = 0; i < kWord.size(); ++i) {
        char c = (*field_type)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kWord[i]) return false;
    }
    return true;
}

FieldMode field_mode(const std::optional<std::string>& field_type,
                     std::optional<double> object_dist, std::optional<double> object_na) {
    // An absent distance or NA takes kDefaultObjectDist or kDefaultObjectNa.
    return FieldMode{is_object_height(field_type), object_dist.value_or(kDefaultObjectDist),
                     object_na.value_or(kDefaultObjectNa)};
}

// Semi-diameter of the first stop row; with no stop, the first row's; with no rows, 1.0. The value
// itself is not range-checked.
double stop_radius(const std::vector<JsSurface>& rows) {
    for (const JsSurface& row : rows) {
        if (row.is_sto) return row.sd;
    }
    return rows.empty() ? 1.0 : rows.front().sd;
}

// When the stop radius is NaN, infinite or 1e6 and above, it falls back to the largest finite
// semi-diameter under 1e6, at least 1.0.
double bounded_stop_radius(const std::vector<JsSurface>& rows) {
    const double r = stop_radius(rows);
    if (std::isfinite(r) && r < 1e6) return r;
    double largest = 1.0;
    for (const JsSurface& row : rows) {
        if (std::isfinite(row.sd) && row.sd < 1e6) largest = std::max(largest, row.sd);
    }
    return largest;
}

std::size_t stop_surface_index(const std::vector<JsSurface>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].is_sto) return i;
    }
    // Without a stop row the middle row is taken: 7 rows give index 3, and no rows give 0.
    return rows.size() / 2;
}

double fan_coordinate(std::size_t i, std::size_t n) {
    if (n <= 1) return 0.0;
    // Evenly spaced from -1 to +1: n = 5 gives -1, -0.5, 0, 0.5, 1, and for odd n the middle index
    // gives exactly 0.
    return 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
}

std::vector<double> fan_coordinates(std::size_t n) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = fan_coordinate(i, n);
    return t;
}

prismor::RayBundle finite_spot_bundle(std::uint64_t count, double h, double d, double na,
                                      double wavelength_um) {
    // Polar rings of the unit pupil, centre first.
    const auto rings = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::sqrt(static_cast<double>(count) / kPi)), 1);
    const std::uint64_t base = std::max<std::uint64_t>(count / rings, 3);
    std::vector<double> px{0.0}, py{0.0};
    for (std::uint64_t j = 1; j <= rings; ++j) {
        const double r = static_cast<double>(j) / static_cast<double>(rings);
        const auto k_count =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(r * static_cast<double>(base)), 3);
        for (std::uint64_t k = 0; k < k_count; ++k) {
            const double phi = static_cast<double>(k) * kTwoPi / static_cast<double>(k_count);
            px.push_back(r * std::cos(phi));
            py.push_back(r * std::sin(phi));
        }
    }
    // Direction sines scaled by the object-side NA; start on the vertex plane.
    prismor::RayBundle bundle;
    bundle.reserve(px.size());
    for (std::size_t i = 0; i < px.size(); ++i) {
        // Pupil points become direction sines scaled by NA; the start point is where that
        // direction from the object point reaches the vertex plane, x = d dx / dz and y = h + d dy
        // / dz.
        const double dx = na * px[i];
        const double dy = na * py[i];
        const double dz = std::sqrt(std::max(1.0 - dx * dx - dy * dy, 0.0));
        bundle.push_back(d * dx / dz, h + d * dy / dz, 0.0, dx, dy, dz, wavelength_um);
    }
    return bundle;
}

FanBundle finite_meridional_bundle(std::uint64_t n, double h, double d, double na,
                                   double wavelength_um) {
    const double theta_max = std::asin(na);
    FanBundle fan;
    fan.pupil = fan_coordinates(n);
    fan.bundle.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Angles are spread linearly over -asin(na)..+asin(na), so the edge rays have a direction
        // sine of exactly na.
        const double theta = theta_max * fan.pupil[i];
        const double s = std::sin(theta), c = std::cos(theta);
        fan.bundle.push_back(0.0, h + d * s / c, 0.0, 0.0, s, c, wavelength_um);
    }
    return fan;
}

prismor::RayBundle finite_sagittal_bundle(std::uint64_t n, double h, double d, double na,
                                          double wavelength_um) {
    const double theta_max = std::asin(na);
    prismor::RayBundle bundle;
    bundle.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double theta = theta_max * fan_coordinate(i, n);
        const double s = std::sin(theta), c = std::cos(theta);
        // Sagittal fan: rays tilt in x while their starting height stays h.
        bundle.push_back(d * s / c, h, 0.0, s, 0.0, c, wavelength_um);
    }
    return bundle;
}

void turn_about_object_point(prismor::RayBundle& bundle, double h, double d, double angle) {
    // A zero angle leaves the bundle exactly as built.
    if (angle == 0.0) return;
    const double c = std::cos(angle), s = std::sin(angle);
    for (std::size_t k = 0; k < bundle.size(); ++k) {
        // Rotates each direction in the y-z plane by angle, then moves the start so the ray still
        // passes through the object point at height h, distance d back.
        const double m = bundle.m[k] * c + bundle.n[k] * s;
        const double n = bundle.n[k] * c - bundle.m[k] * s;
        bundle.m[k] = m;
        bundle.n[k] = n;
        bundle.x[k] = d * bundle.l[k] / n;
        bundle.y[k] = h + d * m / n;
    }
}

prismor::EntrancePupil rows_entrance_pupil(const prismor::System& system,
                                           const std::vector<JsSurface>& rows,
                                           double wavelength_um) {
    return prismor::entrance_pupil(system, stop_surface_index(rows), wavelength_um);
}

prismor::FieldLaunch field_launch(const prismor::EntrancePupil& pupil, const FieldMode& mode,
                                  double field, double wavelength_um) {
    return mode.object_height
               ? prismor::FieldLaunch::from_object(pupil, field, mode.object_dist, wavelength_um)
               : prismor::FieldLaunch::at_angle(pupil, field, wavelength_um);
}

prismor::RayBundle field_bundle(std::string_view sampling, std::uint64_t count,
                                double pupil_radius, const prismor::EntrancePupil& pupil,
                                const FieldMode& mode, double field, double wavelength_um) {
    // Angle fields use pupil sampling. Finite objects get a polar spot bundle turned by
    // object_ray_angle(0.0), whereas the fans pass the chief ray's py.
    if (!mode.object_height) {
        return prismor::pupil_bundle(sampling, count, pupil_radius, wavelength_um, field, pupil);
    }
    prismor::RayBundle bundle =
        finite_spot_bundle(count, field, mode.object_dist, mode.object_na, wavelength_um);
    const prismor::FieldLaunch launch = field_launch(pupil, mode, field, wavelength_um);
    turn_about_object_point(bundle, field, mode.object_dist, launch.object_ray_angle(0.0));
    return bundle;
}

FieldFailure field_failure(const prismor::ChiefRay& chief) {
    FieldFailure f;
    f.failure = chief.failure;
    // Surface indices become 1-based row numbers; with no failed surface the field stays empty.
    if (chief.failed_surface) f.failed_surface = *chief.failed_surface + 1;
    return f;
}

std::vector<std::pair<double, double>> masked_xy_pairs(const prismor::SurfaceHits& hits) {
    // Only the common length of x, y and alive is read, so arrays of different lengths are never
    // overrun.
    const std::size_t n = std::min({hits.x.size(), hits.y.size(), hits.alive.size()});
    std::vector<std::pair<double, double>> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (hits.alive[i]) points.emplace_back(hits.x[i], hits.y[i]);
    }
    return points;
}

PointLists unzip_masked_xy(const prismor::SurfaceHits& hits) {
    const std::size_t n = std::min({hits.x.size(), hits.y.size(), hits.alive.size()});
    PointLists points;
    points.x.reserve(n);
    points.y.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (hits.alive[i]) {
            points.x.push_back(hits.x[i]);
            points.y.push_back(hits.y[i]);
        }
    }
    return points;
}

std::vector<double> masked_values(std::span<const double> values,
                                  std::span<const std::uint8_t> mask) {
    // Values beyond the shorter of the two spans are ignored.
    const std::size_t n = std::min(values.size(), mask.size());
    std::vector<double> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (mask[i]) out.push_back(values[i]);
    }
    return out;
}

SpotStatistics spot_statistics(std::span<const double> xs, std::span<const double> ys) {
    const std::size_t n = std::min(xs.size(), ys.size());
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // No points give a centroid at 0 and an infinite RMS and maximum radius.
    if (n == 0) return SpotStatistics{0.0, 0.0, kInf, kInf};
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += xs[i];
        sy += ys[i];
    }
    const double cx = sx / static_cast<double>(n);
    const double cy = sy / static_cast<double>(n);
    // RMS and largest radius are taken about the centroid: points (0,0) and (2,0) give centroid
    // (1,0), RMS 1 and maximum 1.
    double sum_sq = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = xs[i] - cx, dy = ys[i] - cy;
        const double r2 = dx * dx + dy * dy;
        sum_sq += r2;
        const double r = std::sqrt(r2);
        if (r > largest) largest = r;  // NaN never compares greater
    }
    return SpotStatistics{cx, cy, std::sqrt(sum_sq / static_cast<double>(n)), largest};
}

// Ray k's height at every surface in trace order; k must be below each surface's ray count.
std::vector<double> ray_y_per_surface(const prismor::TraceResult& result, std::size_t k) {
    std::vector<double> ys;
    ys.reserve(result.size());
    for (const prismor::SurfaceHits& hits : result) ys.push_back(hits.y[k]);
    return ys;
}

// Same column read as ray_y_per_surface, turning the byte flags into bools.
std::vector<bool> ray_alive_per_surface(const prismor::TraceResult& result, std::size_t k) {
    std::vector<bool> alive;
    alive.reserve(result.size());
    for (const prismor::SurfaceHits& hits : result) alive.push_back(hits.alive[k] != 0);
    return alive;
}

}  // namespace app_lib::analysis
