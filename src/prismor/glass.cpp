/*
 * Evaluates a glass's dispersion formula at a wavelength and derives its Abbe number.
 * refractive_index picks the matching squared_index overload through std::visit. Glass::sellmeier
 * and compute_vd build on it, and to_sellmeier reduces a polynomial glass to one Sellmeier term
 * fitted through the F and C lines.
 */
#include "prismor/glass.hpp"

#include <algorithm>
#include <cmath>

namespace app_lib::prismor {

namespace {

double squared_index(const SellmeierFormula& s, double wl) {
    const double l2 = wl * wl;
    return 1.0 + s.B1 * l2 / (l2 - s.C1) + s.B2 * l2 / (l2 - s.C2) + s.B3 * l2 / (l2 - s.C3);
}

double squared_index(const PolynomialFormula& p, double wl) {
    double n2 = p.a;
    // The exponent applies to wl, not wl squared: the term (c, -2) adds c / wl^2.
    for (const auto& [coefficient, exponent] : p.terms) n2 += coefficient * std::pow(wl, exponent);
    return n2;
}

}  // namespace

double refractive_index(const DispersionFormula& formula, double wavelength_um) {
    const double n2 = std::visit([&](const auto& f) { return squared_index(f, wavelength_um); }, formula);
    return n2 > 0.0 ? std::sqrt(n2) : 1.0;
}

double abbe_number(double nd, double nf, double nc) {
    const double dispersion = nf - nc;
    // An F-C difference within 1e-9 of zero returns the 999 sentinel rather than dividing.
    return std::abs(dispersion) > 1e-9 ? (nd - 1.0) / dispersion : 999.0;
}

Glass Glass::sellmeier(std::string name, double b1, double c1, double b2, double c2, double b3,
                       double c3) {
    Glass g;
    g.formula = SellmeierFormula{b1, c1, b2, c2, b3, c3};
    const double nd = prismor::refractive_index(g.formula, kLineD);
    g.nd = nd;
    g.vd = abbe_number(nd, prismor::refractive_index(g.formula, kLineF),
                       prismor::refractive_index(g.formula, kLineC));
    g.name = std::move(name);
    g.catalog = "builtin";
    return g;
}

double Glass::compute_vd() const {
    // A stored vd is returned as it is, without being checked against the formula.
    if (vd) return *vd;
    return abbe_number(refractive_index(kLineD), refractive_index(kLineF), refractive_index(kLineC));
}

SellmeierCoeffs Glass::to_sellmeier() const {
    if (const auto* s = std::get_if<SellmeierFormula>(&formula)) {
        return SellmeierCoeffs{s->B1, s->B2, s->B3, s->C1, s->C2, s->C3};
    }
    // Solve n^2 - 1 = B l^2 / (l^2 - C) at the F and C lines for B and C.
    const double nf = refractive_index(kLineF);
    const double nc = refractive_index(kLineC);
    const double nd = refractive_index(kLineD);
    const double df = nf * nf - 1.0;
    const double dc = nc * nc - 1.0;
    // Equating B from both lines gives C = (df - dc) F2 C2 / (df C2 - dc F2), and den is that
    // denominator.
    const double den = df * kLineC2 - dc * kLineF2;
    SellmeierCoeffs out;  // unused terms: b = 0, c = 1
    if (std::abs(den) > 1e-12) {
        const double c = (df - dc) * kLineF2 * kLineC2 / den;
        out.b1 = std::max((kLineC2 - c) * dc / kLineC2, 0.1);
        out.c1 = std::max(c, 1e-10);
    } else {
        // With C near zero the term is about B, so n^2 stays near nd^2 at every wavelength.
        out.b1 = nd * nd - 1.0;
        out.c1 = 1e-10;
    }
    return out;
}

}  // namespace app_lib::prismor
