// The tolerance merit: the RMS spot radius of a perturbed lens, averaged over
// wavelengths when asked, and refocused by a focus compensator when asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "js_surface.hpp"
#include "prismor/system.hpp"

namespace app_lib {

// One tolerance row as the page sends it.
struct JsTolSpec {
    std::uint64_t surface_idx = 0;
    std::string param;  // radius, thickness, index_n, decenter_x, decenter_y, tilt_x, tilt_y
    double delta = 0.0;
    std::string name;
    bool enabled = true;
};

// One applied perturbation; several on the same row and parameter add up.
struct TolPerturbation {
    std::string param;
    std::uint64_t surface_idx = 0;
    double value = 0.0;
};

struct TolOptions {
    bool polychromatic = false;
    bool focus_compensator = false;
};

// RMS spot radius (mm) over all fields of the perturbed lens at one
// wavelength, each field measured from its own centroid; +inf when no ray
// reaches the image.
double tol_rms_spot(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                    const std::vector<TolPerturbation>& perturbations, double wavelength_um);

double tol_merit(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                 const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                 const std::vector<TolPerturbation>& perturbations, TolOptions options);

// The lens the tolerance merit traces: the rows' own shapes with the
// perturbations applied (gaps of at least 0.001 mm).
prismor::System tol_perturbed_system(const std::vector<JsSurface>& rows,
                                     const std::vector<TolPerturbation>& perturbations);

// How many single-wavelength spot evaluations have run in this process.
std::uint64_t tol_rms_spot_evaluations();

// The tolerance row as active: enabled with a positive delta.
inline bool tol_spec_active(const JsTolSpec& s) { return s.enabled && s.delta > 0.0; }

namespace json {
template <>
struct RecordTraits<JsTolSpec> {
    static const RecordSpec<JsTolSpec>& spec();
};
}  // namespace json

}  // namespace app_lib
