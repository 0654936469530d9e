#include "analysis/seidel.hpp"

#include <cmath>

#include "analysis/setup.hpp"
#include "bridge/commands.hpp"
#include "prismor/ray.hpp"
#include "system_builder.hpp"

namespace app_lib::analysis {

namespace {

constexpr double kLineF = 0.48613;  // um
constexpr double kLineC = 0.65627;  // um

double row_curvature(const JsSurface& row) {
    if (!row.radius || !std::isfinite(*row.radius) || !(std::fabs(*row.radius) > 1e-10)) return 0.0;
    return 1.0 / *row.radius;
}

// The r^4 coefficient of the row's sag beyond that of its base sphere
// (c^3 r^4 / 8): k c^3 / 8 from the conic and the r^4 term of the
// polynomial. Its third-order effect is that of a thin aspheric plate on
// the surface.
double fourth_order_departure(const JsSurface& row, double c) {
    const bool conic = row.type == "Conic", odd = row.type == "OddAsphere";
    if (!conic && !odd) return 0.0;
    double b = row.k * c * c * c / 8.0;
    if (conic && !row.asphere_coeffs.empty()) b += row.asphere_coeffs.front();
    if (odd) {
        for (const auto& [power, coefficient] : row.odd_coeffs) {
            if (term_power(power) == 4) b += coefficient;
        }
    }
    return b;
}

// A thickness of 1e7 mm or more (or NaN) carries a paraxial ray unchanged.
bool transfers(double thickness) { return thickness < 1e7; }

}  // namespace

SeidelResult seidel_aberrations(const std::vector<JsSurface>& rows, double field_angle_deg,
                                double wavelength_um) {
    SeidelResult out{0, 0, 0, 0, 0, 0, 0, 0, {}};
    const std::size_t count = rows.size();
    if (count < 2) return out;

    // Signed indices: a mirror is the refraction n' = -n, and the formulas
    // below hold for it as they stand.
    const std::vector<double> n = signed_gap_indices_for_wl(rows, wavelength_um);
    const std::vector<double> n_f = signed_gap_indices_for_wl(rows, kLineF);
    const std::vector<double> n_c = signed_gap_indices_for_wl(rows, kLineC);
    std::vector<double> c(count);
    for (std::size_t j = 0; j < count; ++j) c[j] = row_curvature(rows[j]);

    const std::size_t stop = stop_surface_index(rows);
    const double h = stop_radius(rows);

    // Marginal ray from a collimated beam of radius h: height at the stop.
    double y_stop = 0.0;
    {
        double y = h, u = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            if (j == stop) y_stop = y;
            u = (n[j] * u - y * (n[j + 1] - n[j]) * c[j]) / n[j + 1];
            if (j + 1 < count && transfers(rows[j].thick)) y += u * rows[j].thick;
        }
    }

    // Chief ray through the stop centre, traced back to object space.
    const double theta = field_angle_deg * prismor::kDegToRad;
    double y_bar = 0.0;
    double u_bar = std::fabs(y_stop) > 1e-10 ? theta * h / (n[stop + 1] * y_stop) : theta;
    for (std::size_t j = stop + 1; j-- > 0;) {
        u_bar = (n[j + 1] * u_bar + y_bar * (n[j + 1] - n[j]) * c[j]) / n[j];
        if (j > 0 && transfers(rows[j - 1].thick)) y_bar -= rows[j - 1].thick * u_bar;
    }
    const double lagrange = -n[0] * h * u_bar;
    const double h2 = lagrange * lagrange;

    // Surface contributions (Welford's form).
    double y = h, u = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const double n0 = n[j], n1 = n[j + 1];
        const double a = n0 * (u + y * c[j]);
        const double a_bar = n0 * (u_bar + y_bar * c[j]);
        const double u1 = (n0 * u - y * (n1 - n0) * c[j]) / n1;
        const double u_bar1 = (n0 * u_bar - y_bar * (n1 - n0) * c[j]) / n1;
        const double d_u_n = u1 / n1 - u / n0;
        const double d_inv_n = 1.0 / n1 - 1.0 / n0;

        SeidelSurface s;
        s.si = -a * a * y * d_u_n;
        s.sii = -a * a_bar * y * d_u_n;
        s.siii = -a_bar * a_bar * y * d_u_n;
        s.siv = -h2 * c[j] * d_inv_n;
        s.sv = std::fabs(a) > 1e-15
                   ? -(a_bar / a) * (h2 * c[j] * d_inv_n + a_bar * a_bar * y * d_u_n)
                   : 0.0;
        // An aspheric departure b r^4 adds 8 b (n' - n) y^4 to SI, and the
        // same times (y_bar / y), its square and its cube to SII, SIII and SV.
        if (const double b = fourth_order_departure(rows[j], c[j]); b != 0.0) {
            const double plate = 8.0 * b * (n1 - n0);
            const double y2 = y * y;
            s.si += plate * y2 * y2;
            s.sii += plate * y2 * y * y_bar;
            s.siii += plate * y2 * y_bar * y_bar;
            s.sv += plate * y * y_bar * y_bar * y_bar;
        }
        s.label = std::to_string(j + 1);
        s.label.insert(s.label.begin(), 'S');
        if (std::fabs(n1 - n0) > 1e-10) {
            // Change of dispersion over index across the surface.
            const double d_disp = (n_f[j + 1] - n_c[j + 1]) / n1 - (n_f[j] - n_c[j]) / n0;
            out.cl += a * y * d_disp;
            out.ct += a_bar * y * d_disp;
        }
        out.si += s.si;
        out.sii += s.sii;
        out.siii += s.siii;
        out.siv += s.siv;
        out.sv += s.sv;
        out.per_surface.push_back(std::move(s));

        u = u1;
        u_bar = u_bar1;
        if (j + 1 < count && transfers(rows[j].thick)) {
            y += u * rows[j].thick;
            y_bar += u_bar * rows[j].thick;
        }
    }
    out.lagrange_invariant = lagrange;
    return out;
}

}  // namespace app_lib::analysis

namespace app_lib::commands {

Reply seidel_aberrations(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto field_angle = args.req<double>("fieldAngle");
    const auto wavelength = args.req<double>("wavelength");
    return reply_value(analysis::seidel_aberrations(surfaces, field_angle, wavelength));
}

}  // namespace app_lib::commands
