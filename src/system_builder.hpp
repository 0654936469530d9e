// From prescription rows to the lens model, and the index of every gap
// straight from the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "js_surface.hpp"
#include "prismor/system.hpp"

namespace app_lib {

struct BuiltSystem {
    prismor::System system;
    std::vector<double> vertex_z;  // z of every vertex, mm: 0, thick0, thick0 + thick1, ...
};

// Never fails: unknown types are spheres, unresolved glasses are air.
BuiltSystem build_system_from_surfaces(const std::vector<JsSurface>& rows);

// The lens model of the rows last given, kept from call to call: rows that
// equal the last ones (bit for bit in every number) keep their shape and
// glass look-up, so an optimizer changing a few rows rebuilds only those.
// The model equals build_system_from_surfaces(rows).system.
class SystemCache {
public:
    const prismor::System& build(const std::vector<JsSurface>& rows);

private:
    std::vector<JsSurface> rows_;  // the rows `system_` was built from
    prismor::System system_;
};

// rows + 1 entries: 1.0 for object space, then gap_index_after of each row.
std::vector<double> gap_indices_for_wl(const std::vector<JsSurface>& rows, double wavelength_um);

// The same entries signed by the direction of travel: a mirror row reverses
// the sign of the index after it (n' = -n, the reflection as a refraction),
// any other row takes the sign of the gap before it. Without mirrors the
// list is gap_indices_for_wl's.
std::vector<double> signed_gap_indices_for_wl(const std::vector<JsSurface>& rows, double wavelength_um);

// Index after the row: 1.0 for "", "air", "mirror" (any case) and for names
// that do not resolve; else the Sellmeier index at the wavelength.
double gap_index_after(const JsSurface& row, double wavelength_um);

// A glass that gives no real, positive index at a wavelength: every ray and
// every first-order number through it is then undefined.
struct GlassIndexFailure {
    std::string message;  // "glass X has no real index at 587.6 nm (surface 3)"
    int surface;          // the row number: index into rows + 1
};

// The first such row, the image row left out (its medium is never entered),
// or none when every glass has an index there.
std::optional<GlassIndexFailure> glass_index_failure(const std::vector<JsSurface>& rows, double wavelength_um);

// An odd-asphere term's power as the surface is built with it: rounded half
// away from zero, saturated into u32, negative and NaN powers 0.
std::uint32_t term_power(double p);

// The glass string names a reflector: "mirror" in any ASCII letter case.
bool is_mirror_glass(std::string_view glass);

}  // namespace app_lib
