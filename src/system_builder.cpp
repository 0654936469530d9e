// The system builder: prescription rows to shapes and surface records.
#include "system_builder.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "glass_lookup.hpp"
#include "prismor/surfaces.hpp"

namespace app_lib {
namespace {

// A missing radius reads as this infinity, which the shape classes take as a flat surface.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the letters A to Z are folded; every other byte, including non-ASCII, must match exactly,
// and strings of different lengths never match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return true;
}

// Type names are matched exactly, case included, so "conic" falls through to the sphere.
std::shared_ptr<const prismor::Surface> make_shape(const JsSurface& row) {
    using namespace prismor;
    const double radius = row.radius.value_or(kInf);
    if (row.type == "Conic") return std::make_shared<ConicSurface>(row.asphere_coeffs, radius, row.k);
    if (row.type == "OddAsphere") {
        std::vector<OddTerm> terms;
        terms.reserve(row.odd_coeffs.size());
        // Each power goes through term_power here, so a record's fractional or negative power is
        // built as the rounded, saturated value.
        for (const auto& [power, coefficient] : row.odd_coeffs) terms.push_back({term_power(power), coefficient});
        return std::make_shared<OddAsphereSurface>(std::move(terms), radius, row.k);
    }
    if (row.type == "Cylindrical") {
        return std::make_shared<CylindricalSurface>(row.radius_x.value_or(kInf), row.radius_y.value_or(kInf),
                                                    row.k_x, row.k_y);
    }
    if (row.type == "Axicon") return std::make_shared<AxiconSurface>(row.cone_angle);
    // Every other name is a sphere; radii beyond 1e10 are flat.
    const double r = (std::isfinite(radius) && std::fabs(radius) <= 1e10) ? radius : kInf;
    return std::make_shared<StandardSurface>(r);
}

// The record's numbers that come from the row itself, not from its glass.
void set_row_numbers(prismor::SurfaceProps& p, const JsSurface& row) {
    p.thickness = row.thick;
    p.semi_diameter = row.sd;
    p.is_stop = row.is_sto;
}

prismor::SurfaceProps surface_props(const JsSurface& row) {
    prismor::SurfaceProps p;
    // A mirror gets no glass look-up; its medium is left as the default.
    p.is_mirror = is_mirror_glass(row.glass);
    if (!p.is_mirror) p.medium = lookup_glass(row.glass);
    set_row_numbers(p, row);
    return p;
}

// Bit patterns, not ==, so a change from 0.0 to -0.0 counts as a change, and the same NaN counts
// as unchanged, letting NaN rows stay cached.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // Raw bytes are compared, with the same sign-of-zero and NaN behaviour as the scalar case; the
    // empty check keeps memcmp away from a possibly null data pointer.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Everything make_shape reads.
bool same_shape(const JsSurface& a, const JsSurface& b) {
    return a.type == b.type && same_bits(a.radius, b.radius) && same_bits(a.k, b.k) &&
           same_bits(a.asphere_coeffs, b.asphere_coeffs) && same_bits(a.cone_angle, b.cone_angle) &&
           same_bits(a.radius_x, b.radius_x) && same_bits(a.radius_y, b.radius_y) && same_bits(a.k_x, b.k_x) &&
           same_bits(a.k_y, b.k_y) && same_bits(a.odd_coeffs, b.odd_coeffs);
}

}  // namespace

// A different row count rebuilds everything, which also keeps rows_ and system_ the same length so
// the indexed loop below stays in range.
const prismor::System& SystemCache::build(const std::vector<JsSurface>& rows) {
    if (rows.size() != rows_.size()) {
        system_ = build_system_from_surfaces(rows).system;
        rows_ = rows;
        return system_;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const JsSurface& row = rows[i];
        JsSurface& kept = rows_[i];
        prismor::SurfaceProps& p = system_.props[i];
        if (!same_shape(row, kept)) system_.shapes[i] = make_shape(row);
        // A new glass string redoes the look-up and, through surface_props, the row numbers too;
        // the same glass only refreshes thickness, semi-diameter and stop.
        if (row.glass != kept.glass) p = surface_props(row);
        else set_row_numbers(p, row);
        kept = row;  // same sizes mostly: assigned without allocating
    }
    return system_;
}

std::uint32_t term_power(double p) {
    // The negated test also sends NaN to 0, alongside zero and negative powers.
    if (!(p > 0.0)) return 0;
    const double r = std::round(p);
    // Saturating before the cast keeps it defined: 2.5 rounds to 3, and 5e9 gives the u32 maximum.
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

bool is_mirror_glass(std::string_view glass) { return equals_ignoring_ascii_case(glass, "mirror"); }

BuiltSystem build_system_from_surfaces(const std::vector<JsSurface>& rows) {
    BuiltSystem out;
    out.vertex_z.reserve(rows.size());
    out.system.shapes.reserve(rows.size());
    out.system.props.reserve(rows.size());
    // Each vertex sits at the sum of the thicknesses before it: thicknesses 5 and 3 give 0, 5, 8.
    double z = 0.0;
    for (const JsSurface& row : rows) {
        out.vertex_z.push_back(z);
        z += row.thick;
        out.system.append(make_shape(row), surface_props(row));
    }
    return out;
}

double gap_index_after(const JsSurface& row, double wavelength_um) {
    const std::string_view g = row.glass;
    if (g.empty() || equals_ignoring_ascii_case(g, "air") || is_mirror_glass(g)) return 1.0;
    const auto coeffs = lookup_glass(g);
    return coeffs ? coeffs->index(wavelength_um) : 1.0;
}

std::vector<double> gap_indices_for_wl(const std::vector<JsSurface>& rows, double wavelength_um) {
    std::vector<double> out;
    out.reserve(rows.size() + 1);
    out.push_back(1.0);
    for (const JsSurface& row : rows) out.push_back(gap_index_after(row, wavelength_um));
    return out;
}

std::vector<double> signed_gap_indices_for_wl(const std::vector<JsSurface>& rows, double wavelength_um) {
    std::vector<double> out;
    out.reserve(rows.size() + 1);
    out.push_back(1.0);
    for (const JsSurface& row : rows) {
        const double before = out.back();
        if (is_mirror_glass(row.glass)) {
            // A mirror negates the index before it: air then a mirror gives 1, -1, and a 1.5 glass
            // after that gives -1.5.
            out.push_back(-before);
        } else {
            const double n = gap_index_after(row, wavelength_um);
            out.push_back(before < 0.0 ? -n : n);
        }
    }
    return out;
}

std::optional<GlassIndexFailure> glass_index_failure(const std::vector<JsSurface>& rows, double wavelength_um) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only a last row flagged as the image is skipped; an image flag elsewhere is still
        // checked.
        if (rows[i].is_img && i + 1 == rows.size()) break;
        const double n = gap_index_after(rows[i], wavelength_um);
        // NaN, infinite, zero and negative indices all fail here.
        if (std::isfinite(n) && n > 0.0) continue;
        char wavelength[32];
        // Micrometres are printed as nanometres: 0.5876 becomes "587.6".
        std::snprintf(wavelength, sizeof wavelength, "%g", wavelength_um * 1000.0);
        // Reported 1-based, so row 2 is "surface 3".
        const int surface = static_cast<int>(i) + 1;
        return GlassIndexFailure{"glass " + rows[i].glass + " has no real index at " + wavelength +
                                     " nm (surface " + std::to_string(surface) + ")",
                                 surface};
    }
    return std::nullopt;
}

}  // namespace app_lib
