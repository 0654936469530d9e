#include "optim/spot_merit.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/setup.hpp"

namespace app_lib::optim {

double residual_pupil_radius(const std::vector<JsSurface>& rows) { return analysis::stop_radius(rows); }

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

Centroid alive_centroid(const prismor::SurfaceHits& image) {
    Centroid c;
    double sx = 0.0, sy = 0.0;
    const std::size_t n = std::min({image.x.size(), image.y.size(), image.alive.size()});
    for (std::size_t k = 0; k < n; ++k) {
        if (!image.alive[k]) continue;
        sx += image.x[k];
        sy += image.y[k];
        ++c.count;
    }
    if (c.count > 0) {
        c.x = sx / static_cast<double>(c.count);
        c.y = sy / static_cast<double>(c.count);
    }
    return c;
}

}  // namespace

void append_spot_residuals(const prismor::SurfaceHits& image, std::vector<double>& out) {
    const Centroid c = alive_centroid(image);
    const std::size_t n = image.size();
    const std::size_t start = out.size();
    out.resize(start + 2 * n);
    double* r = out.data() + start;
    for (std::size_t k = 0; k < n; ++k) {
        const bool alive = image.alive[k] != 0;
        r[2 * k] = alive ? image.x[k] - c.x : kLostRayResidual;
        r[2 * k + 1] = alive ? image.y[k] - c.y : kLostRayResidual;
    }
}

double geometric_spot_radius(const prismor::SurfaceHits& image) {
    const Centroid c = alive_centroid(image);
    if (c.count == 0) return kLostFieldRadius;
    double largest = 0.0;
    const std::size_t n = std::min({image.x.size(), image.y.size(), image.alive.size()});
    for (std::size_t k = 0; k < n; ++k) {
        if (!image.alive[k]) continue;
        const double dx = image.x[k] - c.x, dy = image.y[k] - c.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > largest) largest = d;
    }
    return largest;
}

double residual_rms(std::span<const double> residuals) {
    double sum = 0.0;
    for (double r : residuals) sum += r * r;
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(residuals.size(), 1)));
}

}  // namespace app_lib::optim
