/*
 * Reduces the image-surface hits of each field to a spot merit. Each field's slice of a shared
 * trace goes through held_end and alive_centroid, so the residuals and the geometric radius of one
 * field are measured about the same centroid of its alive rays. merit_bundle fixes the polar
 * sampling and ray count that produce those hits.
 */
#include "optim/spot_merit.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/setup.hpp"

namespace app_lib::optim {

double residual_pupil_radius(const std::vector<JsSurface>& rows) { return analysis::stop_radius(rows); }

// Uses the first row flagged is_sto; when no row is a stop, including when there are no rows, the
// result is 1.0.
double stop_rule_pupil_radius(const std::vector<JsSurface>& rows) {
    for (const JsSurface& row : rows) {
        if (row.is_sto) return row.sd;
    }
    return 1.0;
}

prismor::RayBundle merit_bundle(double pupil_radius, double wavelength_um, double field_deg) {
    return prismor::create_pupil_rays_sampling("polar", kMeritRayCount, pupil_radius, wavelength_um, field_deg);
}

namespace {

struct Centroid {
    double x = 0.0, y = 0.0;
    std::size_t count = 0;
};

// The entries of the field that every array holds.
std::size_t held_end(const FieldHits& image) {
    const prismor::SurfaceHits& h = image.hits;
    const std::size_t size = std::min({h.x.size(), h.y.size(), h.alive.size()});
    return image.first >= size ? image.first : std::min(size, image.first + image.count);
}

Centroid alive_centroid(const FieldHits& image) {
    Centroid c;
    double sx = 0.0, sy = 0.0;
    const prismor::SurfaceHits& h = image.hits;
    const std::size_t end = held_end(image);
    for (std::size_t k = image.first; k < end; ++k) {
        if (!h.alive[k]) continue;
        sx += h.x[k];
        sy += h.y[k];
        ++c.count;
    }
    // With no alive ray the centroid stays at (0, 0) and count stays 0, which
    // geometric_spot_radius checks before using it.
    if (c.count > 0) {
        c.x = sx / static_cast<double>(c.count);
        c.y = sy / static_cast<double>(c.count);
    }
    return c;
}

}  // namespace

void append_spot_residuals(const FieldHits& image, std::vector<double>& out) {
    const Centroid c = alive_centroid(image);
    const prismor::SurfaceHits& h = image.hits;
    const std::size_t n = image.count;
    const std::size_t start = out.size();
    // The residuals are written after whatever is already in out, so several fields' residuals
    // concatenate into one vector: ray k's pair lands at start + 2k and start + 2k + 1.
    out.resize(start + 2 * n);
    double* r = out.data() + start;
    const double* x = h.x.data() + image.first;
    const double* y = h.y.data() + image.first;
    const std::uint8_t* alive = h.alive.data() + image.first;
    for (std::size_t k = 0; k < n; ++k) {
        const bool live = alive[k] != 0;
        r[2 * k] = live ? x[k] - c.x : kLostRayResidual;
        r[2 * k + 1] = live ? y[k] - c.y : kLostRayResidual;
    }
}

double geometric_spot_radius(const FieldHits& image) {
    const Centroid c = alive_centroid(image);
    if (c.count == 0) return kLostFieldRadius;
    double largest = 0.0;
    const prismor::SurfaceHits& h = image.hits;
    const std::size_t end = held_end(image);
    for (std::size_t k = image.first; k < end; ++k) {
        if (!h.alive[k]) continue;
        const double dx = h.x[k] - c.x, dy = h.y[k] - c.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        // A NaN distance fails this comparison and so never becomes the largest.
        if (d > largest) largest = d;
    }
    return largest;
}

double residual_rms(std::span<const double> residuals) {
    double sum = 0.0;
    for (double r : residuals) sum += r * r;
    // The max(size, 1) divisor makes an empty span give sqrt(0 / 1) rather than a division by
    // zero.
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(residuals.size(), 1)));
}

}  // namespace app_lib::optim
