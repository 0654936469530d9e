// The glass record and its dispersion formulas: the refractive index at a
// wavelength, the Abbe number, and the reduction of any glass to the
// three-term Sellmeier form the tracer evaluates. Wavelengths in um.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "prismor/sellmeier.hpp"

namespace app_lib::prismor {

// The Fraunhofer lines the Abbe number is defined on (um).
inline constexpr double kLineD = 0.58756;
inline constexpr double kLineF = 0.48613;
inline constexpr double kLineC = 0.65627;
inline constexpr double kLineF2 = 0.2363223769;  // F line squared (um^2)
inline constexpr double kLineC2 = 0.4306903129;  // C line squared (um^2)

// n^2 = 1 + B1 l^2/(l^2 - C1) + B2 l^2/(l^2 - C2) + B3 l^2/(l^2 - C3),
// stored interleaved as the glass makers' catalogues write it.
struct SellmeierFormula {
    double B1 = 0, C1 = 0, B2 = 0, C2 = 0, B3 = 0, C3 = 0;
};

// n^2 = a + sum coefficient * l^exponent, with l (not l^2) raised to a
// general, possibly negative or fractional, power.
struct PolynomialFormula {
    double a = 1.0;
    std::vector<std::pair<double, double>> terms;  // (coefficient, exponent)
};

using DispersionFormula = std::variant<SellmeierFormula, PolynomialFormula>;

// The guarded index: sqrt(n^2) when n^2 > 0, otherwise 1.0 (a NaN n^2, as
// 0/0 at a resonance with a zero strength gives, also falls back to 1.0).
double refractive_index(const DispersionFormula& formula, double wavelength_um);

// (nd - 1) / (nF - nC), or exactly 999 for a glass without usable dispersion.
double abbe_number(double nd, double nf, double nc);

struct Glass {
    DispersionFormula formula;
    std::optional<double> nd;
    std::optional<double> vd;
    std::string name;
    std::string catalog;  // "builtin", or the maker folder it was read from
    double wl_min_um = 0.3;
    double wl_max_um = 2.5;

    // A built-in glass from Sellmeier coefficients in the interleaved order,
    // with nd and vd computed from them.
    static Glass sellmeier(std::string name, double b1, double c1, double b2, double c2, double b3,
                           double c3);

    // The stored Abbe number, or the one computed from the formula.
    double compute_vd() const;

    // The tracer's coefficients: a Sellmeier glass field for field; a
    // polynomial glass as a one-term Sellmeier fitted through F and C.
    SellmeierCoeffs to_sellmeier() const;

    double refractive_index(double wavelength_um) const {
        return prismor::refractive_index(formula, wavelength_um);
    }
};

}  // namespace app_lib::prismor
