/*
 * Builds a wavefront-error map by tracing a square grid of parallel rays through the system,
 * summing the optical path of each surviving ray and subtracting its backward run to a reference
 * sphere centred on the chief ray's image point, then expressing the difference from the chief ray
 * in waves. RMS, peak-to-valley, a Marechal Strehl estimate and a least-squares Zernike fit then
 * summarise the map. opl_from_trace needs a TraceResult from the same system and bundle, and
 * reference_sphere_backtrack takes the last surface's hits. image_cone_f_number traces four
 * marginal rays and derives the working F-number from the mean image-space sine.
 */
#include "prismor/wavefront.hpp"

#include "prismor/pupil.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace app_lib::prismor {

namespace {

// Radial order n and azimuthal frequency m; negative m selects the sine form and positive m the
// cosine form.
struct RadialAzimuthal {
    int n;
    int m;
};

// Entry j-1 gives (n, m) for single index j, and kZernikeNames uses the same order.
constexpr std::array<RadialAzimuthal, 17> kZernikeOrders{{
    {0, 0}, {1, 1}, {1, -1}, {2, 0}, {2, -2}, {2, 2}, {3, -1}, {3, 1}, {3, -3},
    {3, 3}, {4, 0}, {4, -2}, {4, 2}, {4, -4}, {4, 4}, {5, -1}, {5, 1},
}};

constexpr std::array<std::string_view, 17> kZernikeNames{
    "piston",  "tilt_y",       "tilt_x",      "defocus",      "astig_45",     "astig_0",
    "coma_y",  "coma_x",       "trefoil_y",   "trefoil_x",    "spherical",    "sec_astig_45",
    "sec_astig_0", "quadrafoil_y", "quadrafoil_x", "sec_coma_y", "sec_coma_x",
};

// Returned as a double so the ratios in zernike stay floating point; any k below 2 gives 1.
double factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
}

// Terms 1..11 at one pupil point (u, v) in closed form, with
// cos(k theta), sin(k theta) from the point's direction (theta = 0 at the
// centre, as atan2(0, 0)).
std::array<double, kZernikeFitTerms> fit_terms(double rho, double c1, double s1) {
    // Double and triple angles by complex multiplication of (c1 + i s1). At theta = 90 degrees (c1
    // = 0, s1 = 1) this gives c2 = -1, s2 = 0, c3 = 0, s3 = -1.
    const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * s1 * c1;
    const double c3 = c1 * c2 - s1 * s2, s3 = s1 * c2 + c1 * s2;
    const double r2 = rho * rho, r3 = r2 * rho, r4 = r2 * r2;
    const double sqrt3 = std::sqrt(3.0), sqrt5 = std::sqrt(5.0), sqrt6 = std::sqrt(6.0), sqrt8 = std::sqrt(8.0);
    // The radial part shared by both coma terms. The eleven returned values follow the first
    // eleven entries of kZernikeOrders, with (3, -1) taking the sine.
    const double coma = sqrt8 * (3.0 * r3 - 2.0 * rho);
    return {1.0,
            2.0 * rho * c1,
            2.0 * rho * s1,
            sqrt3 * (2.0 * r2 - 1.0),
            sqrt6 * r2 * s2,
            sqrt6 * r2 * c2,
            coma * s1,
            coma * c1,
            sqrt8 * r3 * s3,
            sqrt8 * r3 * c3,
            sqrt5 * (6.0 * r4 - 6.0 * r2 + 1.0)};
}

}  // namespace

// All 17 names, although fit_zernike fills only the first kZernikeFitTerms.
const std::array<std::string_view, 17>& zernike_names() { return kZernikeNames; }

// Any j outside 1..17 gives 0. The radial polynomial comes from the general factorial sum, so j =
// 4, (2, 0), gives 2 rho^2 - 1 times sqrt(3), the same as the closed form in fit_terms.
double zernike(unsigned j, double rho, double theta) {
    if (j < 1 || j > 17) return 0.0;
    const auto [n, m] = kZernikeOrders[j - 1];
    const int am = std::abs(m);
    double radial = 0.0;
    // Every table entry has an even n - |m|, so the sum always runs for the listed terms.
    if ((n - am) % 2 == 0) {
        for (int s = 0; s <= (n - am) / 2; ++s) {
            const double sign = (s % 2 == 0) ? 1.0 : -1.0;
            radial += sign * factorial(n - s) /
                      (factorial(s) * factorial((n + am) / 2 - s) * factorial((n - am) / 2 - s)) *
                      std::pow(rho, n - 2 * s);
        }
    }
    // The normalisation is sqrt(2(n+1)) for m != 0 and sqrt(n+1) for m = 0.
    if (m > 0) return std::sqrt(2.0 * (n + 1)) * radial * std::cos(m * theta);
    if (m < 0) return std::sqrt(2.0 * (n + 1)) * radial * std::sin(am * theta);
    return std::sqrt(static_cast<double>(n + 1)) * radial;
}

// opd is row-major with y_norm indexing rows and x_norm indexing columns, so it needs
// y_norm.size() * x_norm.size() values. Names are always filled, and coefficients stay zero when
// too few samples are usable.
ZernikeResult fit_zernike(std::span<const double> opd, std::span<const double> x_norm,
                          std::span<const double> y_norm) {
    constexpr std::size_t kTerms = kZernikeFitTerms;
    ZernikeResult result;
    result.coefficients.assign(kTerms, 0.0);
    for (std::size_t t = 0; t < kTerms; ++t) result.names.emplace_back(kZernikeNames[t]);

    // Normal equations A^T A c = A^T b accumulated sample by sample, held as
    // the augmented rows [A^T A | A^T b].
    std::array<std::array<double, kTerms + 1>, kTerms> rows{};
    std::size_t samples = 0;
    const std::size_t n = x_norm.size();
    for (std::size_t i = 0; i < y_norm.size(); ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double w = opd[i * n + j];
            if (!std::isfinite(w)) continue;
            const double u = x_norm[j], v = y_norm[i];
            const double rho = std::sqrt(u * u + v * v);
            // Points slightly past the unit circle (up to 1.01) are still fitted, which allows for
            // rounding at the rim.
            if (rho > 1.01) continue;
            // At the centre the direction is taken as theta = 0.
            const double c1 = rho > 0.0 ? u / rho : 1.0;
            const double s1 = rho > 0.0 ? v / rho : 0.0;
            const auto z = fit_terms(rho, c1, s1);
            for (std::size_t p = 0; p < kTerms; ++p) {
                // The full symmetric matrix is accumulated, so elimination can treat every row
                // alike.
                for (std::size_t q = 0; q < kTerms; ++q) rows[p][q] += z[p] * z[q];
                rows[p][kTerms] += z[p] * w;
            }
            ++samples;
        }
    }
    // With fewer samples than unknowns the normal matrix cannot have full rank, so the zero
    // coefficients are returned.
    if (samples < kTerms) return result;

    // Gauss-Jordan elimination with partial pivoting; a column whose pivot
    // is below 1e-14 is left as it is.
    for (std::size_t p = 0; p < kTerms; ++p) {
        // Partial pivoting takes the largest magnitude in column p from row p downward.
        std::size_t best = p;
        for (std::size_t r = p + 1; r < kTerms; ++r)
            if (std::abs(rows[r][p]) > std::abs(rows[best][p])) best = r;
        std::swap(rows[p], rows[best]);
        const double pivot = rows[p][p];
        if (std::abs(pivot) < 1e-14) continue;
        for (std::size_t r = 0; r < kTerms; ++r) {
            if (r == p) continue;
            const double factor = rows[r][p] / pivot;
            // Column p is cleared from every other row, both above and below. Where pivots were
            // usable, the left block ends as the identity and the last column holds the solution.
            for (std::size_t c = p; c <= kTerms; ++c) rows[r][c] -= factor * rows[p][c];
        }
        for (std::size_t c = p; c <= kTerms; ++c) rows[p][c] /= pivot;
    }
    for (std::size_t t = 0; t < kTerms; ++t) result.coefficients[t] = rows[t][kTerms];
    return result;
}

namespace {

constexpr double kTwoPi = 6.283185307179586;

double nan_value() { return std::numeric_limits<double>::quiet_NaN(); }

// Length of the segment (dx, dy, dz), negative when it points against the
// ray's direction (l, m, n).
double signed_length(double dx, double dy, double dz, double l, double m, double n) {
    // The sign comes from the dot product with the ray's direction.
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    return dx * l + dy * m + dz * n < 0.0 ? -length : length;
}

}  // namespace

// Optical path for each ray from its launch point to the last surface. A ray dead at any surface,
// or an empty trace or bundle, gives NaN. Every gap index is taken at the first ray's wavelength.
std::vector<double> opl_from_trace(const System& system, const RayBundle& bundle, const TraceResult& trace,
                                   double field_angle_deg) {
    const std::size_t rays = bundle.x.size();
    std::vector<double> path(rays, nan_value());
    if (trace.empty() || rays == 0) return path;
    const std::vector<double> index = system.gap_indices(bundle.wavelength[0]);
    // index[0] serves the run from launch to the first surface, and index[i + 1] serves the
    // segment from surface i to surface i + 1.
    const double n0 = index.empty() ? 1.0 : index[0];
    const double sin_theta = std::sin(field_angle_deg * kDegToRad);
    for (std::size_t k = 0; k < rays; ++k) {
        const SurfaceHits& first = trace[0];
        if (!first.alive[k]) continue;
        // Each segment counts with the sign of travel: a ray that runs back to
        // reach a surface (a mirror in front of the launch plane, a negative
        // gap) shortens its path.
        const double dx = first.x[k] - bundle.x[k], dy = first.y[k] - bundle.y[k], dz = first.z[k];
        double p = n0 * signed_length(dx, dy, dz, first.l[k], first.m[k], first.n[k]);
        // Entrance-plane term: refers the path to the plane through the origin
        // normal to the beam, on which a tilted collimated beam is one wavefront.
        if (std::isfinite(p)) p += n0 * sin_theta * bundle.y[k];
        for (std::size_t i = 0; i + 1 < trace.size() && std::isfinite(p); ++i) {
            const SurfaceHits& a = trace[i];
            const SurfaceHits& b = trace[i + 1];
            if (!(a.alive[k] && b.alive[k])) {
                p = nan_value();
                break;
            }
            const double gx = b.x[k] - a.x[k], gy = b.y[k] - a.y[k];
            // Hit z values are relative to each surface's vertex plane, so the axial gap adds the
            // thickness after surface i. With thickness 10, a.z = 0.2 and b.z = -0.1, gz is 9.7.
            const double gz = system.props[i].thickness + b.z[k] - a.z[k];
            // The hits hold the direction each ray arrives with.
            p += index[i + 1] * signed_length(gx, gy, gz, b.l[k], b.m[k], b.n[k]);
        }
        path[k] = p;
    }
    return path;
}

std::vector<double> reference_sphere_backtrack(const SurfaceHits& hits, double centre_x, double centre_y,
                                               double centre_z, double axial_distance, double image_index) {
    // The radius reaches from the centre to the axial point at axial_distance, with a floor of
    // 1e-6. Rays that never meet the sphere keep the default length image_index * radius, and dead
    // rays give NaN.
    const double radius =
        std::max(std::sqrt(centre_x * centre_x + centre_y * centre_y + axial_distance * axial_distance), 1e-6);
    const std::size_t rays = hits.x.size();
    std::vector<double> length(rays, image_index * radius);
    for (std::size_t k = 0; k < rays; ++k) {
        if (!hits.alive[k]) {
            length[k] = nan_value();
            continue;
        }
        // Backward distance t along the ray from its point on the last
        // surface (off the vertex plane where that surface is curved) to
        // the sphere: |(dx, dy, dz) - t (l, m, n)|^2 = R^2.
        const double dx = hits.x[k] - centre_x, dy = hits.y[k] - centre_y, dz = hits.z[k] - centre_z;
        const double l = hits.l[k], m = hits.m[k], n = hits.n[k];
        const double a = l * l + m * m + n * n;
        const double b = -2.0 * (l * dx + m * dy + n * dz);
        const double c = dx * dx + dy * dy + dz * dz - radius * radius;
        const double disc = b * b - 4.0 * a * c;
        if (disc < 0.0) continue;
        // The nearer root is tried first and the farther one when the nearer lies ahead of the
        // ray. If both roots are negative, the default length stays.
        double t = (-b - std::sqrt(disc)) / (2.0 * a);
        if (t < 0.0) t = (std::sqrt(disc) - b) / (2.0 * a);
        if (std::isfinite(t) && t >= 0.0) length[k] = image_index * t;
    }
    return length;
}

WavefrontMap compute_wavefront_map(const System& system, std::size_t n, double pupil_radius,
                                   double field_angle_deg, double wavelength_um) {
    WavefrontMap map;
    map.grid_size = n;
    map.wavelength = wavelength_um;
    map.opd.assign(n * n, nan_value());
    map.x_norm.resize(n);
    for (std::size_t j = 0; j < n; ++j)
        map.x_norm[j] = -1.0 + 2.0 * static_cast<double>(j) / static_cast<double>(std::max<std::size_t>(n, 2) - 1);
    map.y_norm = map.x_norm;

    // Grid bundle: parallel rays over the square, those outside the unit
    // circle traced as dead rays.
    const double theta = field_angle_deg * kDegToRad;
    const double sin_t = std::sin(theta), cos_t = std::cos(theta);
    RayBundle grid;
    for (auto* a : {&grid.x, &grid.y, &grid.z, &grid.l, &grid.m, &grid.n, &grid.wavelength}) a->resize(n * n);
    grid.alive.resize(n * n);
    std::vector<bool> inside(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t k = i * n + j;
            const double u = map.x_norm[j], v = map.y_norm[i];
            inside[k] = u * u + v * v <= 1.0;
            grid.x[k] = pupil_radius * u;
            grid.y[k] = pupil_radius * v;
            grid.z[k] = 0.0;
            grid.l[k] = 0.0;
            // Directions lie in the y-z plane, tilted by the field angle.
            grid.m[k] = sin_t;
            grid.n[k] = cos_t;
            grid.wavelength[k] = wavelength_um;
            grid.alive[k] = inside[k] ? 1 : 0;
        }

    // The grid on the entrance pupil; the chief ray aimed at the stop centre.
    const std::size_t stop = stop_surface(system);
    const FieldLaunch launch =
        FieldLaunch::at_angle(entrance_pupil(system, stop, wavelength_um), field_angle_deg, wavelength_um);
    launch.move_onto_pupil(grid);
    ChiefRay aimed = aim_chief_ray(system, launch, stop);
    map.failure = aimed.failure;
    map.failed_surface = aimed.failed_surface;
    RayBundle chief;
    launch.add_ray(chief, aimed.px, aimed.py);
    const TraceResult chief_trace = std::move(aimed.trace);
    const std::vector<double> chief_path = opl_from_trace(system, chief, chief_trace, field_angle_deg);
    // When the chief ray fails, every opd stays NaN, so the statistics become NaN and the fit
    // returns zeros.
    const bool chief_valid = aimed.ok() && std::isfinite(chief_path[0]);

    if (chief_valid) {
        const TraceResult trace = trace_system(system, grid);
        const std::vector<double> path = opl_from_trace(system, grid, trace, field_angle_deg);
        const std::vector<double> index = system.gap_indices(wavelength_um);
        const double image_index = index.empty() ? 1.0 : index.back();

        // Reference sphere centred on the chief ray's image point (on a
        // curved image surface, off its vertex plane by the sag there),
        // through the axial point of the stop: its axial distance runs from
        // the stop to that point, the image surface's own thickness included.
        const SurfaceHits& chief_last = chief_trace.back();
        const double xc = chief_last.x[0], yc = chief_last.y[0], zc = chief_last.z[0];
        // Thicknesses 5, 3, 10, 0 with the stop at surface 1 give before_stop = 5 and z_ref = 18 -
        // 5 = 13, plus zc. With no stop surface, z_ref is the total thickness plus zc.
        double z_ref = 0.0, before_stop = 0.0;
        bool stop_seen = false;
        for (const auto& props : system.props) {
            if (props.is_stop) stop_seen = true;
            if (!stop_seen) before_stop += props.thickness;
            z_ref += props.thickness;
        }
        if (stop_seen) z_ref -= before_stop;
        z_ref += zc;

        const std::vector<double> grid_back = reference_sphere_backtrack(trace.back(), xc, yc, zc, z_ref, image_index);
        const double chief_back = reference_sphere_backtrack(chief_last, xc, yc, zc, z_ref, image_index)[0];
        // The chief ray's path up to the reference sphere, which every grid ray is compared with.
        const double chief_total = chief_path[0] - chief_back;
        const double wave_mm = wavelength_um * 0.001;
        const SurfaceHits& last = trace.back();
        for (std::size_t k = 0; k < n * n; ++k) {
            if (!inside[k] || !std::isfinite(path[k]) || !last.alive[k]) continue;
            // Chief minus ray path, each measured to the sphere, divided by the wavelength
            // converted from um to mm, so the map is in waves and is positive where a ray's path
            // is shorter than the chief ray's.
            map.opd[k] = (chief_total - (path[k] - grid_back[k])) / wave_mm;
        }
    }

    // Statistics over the finite values; none gives NaN (no wavefront to measure).
    double sum = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::size_t count = 0;
    for (double v : map.opd) {
        if (!std::isfinite(v)) continue;
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++count;
    }
    if (count > 0) {
        const double mean = sum / static_cast<double>(count);
        double squares = 0.0;
        for (double v : map.opd)
            if (std::isfinite(v)) squares += (v - mean) * (v - mean);
        // Population RMS about the mean, so piston does not count.
        map.opd_rms = std::sqrt(squares / static_cast<double>(count));
        map.opd_pv = hi - lo;
        // Marechal estimate.
        const double phase_rms = kTwoPi * map.opd_rms;
        // exp(-(2 pi sigma)^2): sigma = 0.05 waves gives a phase of 0.314 rad and a Strehl of
        // about 0.906. The clamp keeps the result at or below 1.
        map.strehl = std::min(std::exp(-phase_rms * phase_rms), 1.0);
    } else {
        map.opd_rms = map.opd_pv = map.strehl = nan_value();
    }

    // The fit skips the NaN entries of the map, and a map with fewer usable points than terms
    // yields zero coefficients.
    ZernikeResult fit = fit_zernike(map.opd, map.x_norm, map.y_norm);
    map.zernike_coefficients = std::move(fit.coefficients);
    map.zernike_names = std::move(fit.names);
    return map;
}

double image_cone_f_number(const System& system, double wavelength_um, double pupil_radius,
                           std::optional<double> object_distance, double object_na) {
    RayBundle marginal;
    const double dirs[4][2] = {{0.0, 1.0}, {0.0, -1.0}, {1.0, 0.0}, {-1.0, 0.0}};
    for (const auto& [px, py] : dirs) {
        // With a finite object, each ray passes through the axis at z = -object_distance and
        // leaves at a sine of object_na in one of four directions. Without one, the rays are
        // parallel at the pupil radius.
        if (object_distance) {
            const double sx = object_na * px, sy = object_na * py;
            // Clamped at zero so the square root stays real when object_na reaches 1.
            const double sz = std::sqrt(std::max(1.0 - sx * sx - sy * sy, 0.0));
            marginal.push_back(*object_distance * sx / sz, *object_distance * sy / sz, 0.0, sx, sy, sz,
                               wavelength_um);
        } else {
            marginal.push_back(pupil_radius * px, pupil_radius * py, 0.0, 0.0, 0.0, 1.0, wavelength_um);
        }
    }
    const TraceResult trace = trace_system(system, marginal);
    if (trace.empty()) return nan_value();
    const SurfaceHits& last = trace.back();
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < last.size(); ++k) {
        if (!last.alive[k]) continue;
        const double norm = std::sqrt(last.l[k] * last.l[k] + last.m[k] * last.m[k] + last.n[k] * last.n[k]);
        // The sine of the angle to the axis, with the direction normalised first.
        const double sine = std::sqrt(last.l[k] * last.l[k] + last.m[k] * last.m[k]) / norm;
        if (!std::isfinite(sine)) continue;
        sum += sine;
        ++count;
    }
    const std::vector<double> index = system.gap_indices(wavelength_um);
    const double image_index = index.empty() ? 1.0 : index.back();
    const double na = count > 0 ? image_index * sum / static_cast<double>(count) : 0.0;
    // This also rejects a NaN. A mean sine of 0.1 with image index 1 gives NA 0.1 and F/5.
    if (!(na > 1e-9)) return nan_value();
    return 1.0 / (2.0 * na);
}

}  // namespace app_lib::prismor
