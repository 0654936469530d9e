/*
 * Tests the step that turns surface rows into a traced model. It covers which shape kind each type
 * name yields, the per-surface records and vertex positions, the cache that rebuilds only changed
 * rows, and the gap indices. Rows come from the row helper with a semi-diameter of 5. Shapes are
 * read back by downcasting, so a wrong kind shows up as a null pointer.
 */
#include "system_builder.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <typeinfo>

#include <gtest/gtest.h>

#include "glass_lookup.hpp"
#include "prismor/surfaces.hpp"

namespace app_lib {
namespace {

// Builds one prescription row from a type, radius, thickness and glass name. Every row gets
// semi-diameter 5 unless a test overrides sd afterwards.
JsSurface row(std::string type, std::optional<double> radius, double thick, std::string glass) {
    JsSurface r;
    r.type = std::move(type);
    r.radius = radius;
    r.thick = thick;
    r.glass = std::move(glass);
    r.sd = 5;
    return r;
}

template <class Kind>
const Kind* shape_as(const BuiltSystem& b, std::size_t i) {
    // at() throws on a bad index, and dynamic_cast gives null for a shape of another kind, so
    // ASSERT_TRUE on the result is the kind check.
    return dynamic_cast<const Kind*>(b.system.shapes.at(i).get());
}

TEST(SystemBuilder, ShapesByTypeName) {
    JsSurface odd = row("OddAsphere", 30.0, 1, "");
    // Each pair is read as power then coefficient. Powers round to nearest with halves going away
    // from zero (2.5 to 3, 3.49 to 3), negative and NaN powers become 0, and 1e12 saturates at
    // 4294967295, as the checks below show.
    odd.odd_coeffs = {{2.5, 1.0}, {3.49, 2.0}, {-1.0, 3.0}, {NAN, 4.0}, {1e12, 5.0}};
    JsSurface cyl = row("Cylindrical", 30.0, 1, "");
    cyl.radius_y = 50.0;
    cyl.k_y = -1;
    JsSurface axicon = row("Axicon", 30.0, 1, "");
    axicon.cone_angle = 5;
    JsSurface conic = row("conic", 30.0, 1, "");  // lower case: a sphere
    conic.k = -1;
    const auto b = build_system_from_surfaces({row("Mirror", -100.0, 1, "MIRROR"), row("Zernike", 40.0, 1, "N-BK7"),
                                               conic, row("Standard", 2e10, 1, ""), row("Conic", 2e10, 1, ""), odd,
                                               cyl, axicon, row("Standard", std::nullopt, 0, "")});
    ASSERT_EQ(b.system.shapes.size(), 9u);
    ASSERT_EQ(b.system.props.size(), 9u);

    ASSERT_TRUE(shape_as<prismor::StandardSurface>(b, 0));
    EXPECT_EQ(shape_as<prismor::StandardSurface>(b, 0)->radius, -100.0);
    EXPECT_TRUE(b.system.props[0].is_mirror);
    EXPECT_FALSE(b.system.props[0].medium.has_value());
    ASSERT_TRUE(shape_as<prismor::StandardSurface>(b, 1));
    EXPECT_FALSE(b.system.props[1].is_mirror);
    EXPECT_TRUE(b.system.props[1].medium.has_value());
    ASSERT_TRUE(shape_as<prismor::StandardSurface>(b, 2));
    EXPECT_TRUE(std::isinf(shape_as<prismor::StandardSurface>(b, 3)->radius));  // beyond 1e10: flat
    ASSERT_TRUE(shape_as<prismor::ConicSurface>(b, 4));
    EXPECT_EQ(shape_as<prismor::ConicSurface>(b, 4)->radius, 2e10);            // a conic keeps it
    // A positive sag at 1000 from a 2e10 radius shows that the conic shape really uses the huge
    // radius instead of a flat one.
    EXPECT_GT(shape_as<prismor::ConicSurface>(b, 4)->sag(1000, 0), 0.0);

    const auto* o = shape_as<prismor::OddAsphereSurface>(b, 5);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->terms.size(), 5u);
    EXPECT_EQ(o->terms[0].power, 3u);
    EXPECT_EQ(o->terms[1].power, 3u);
    EXPECT_EQ(o->terms[2].power, 0u);
    EXPECT_EQ(o->terms[3].power, 0u);
    EXPECT_EQ(o->terms[4].power, 4294967295u);
    EXPECT_EQ(o->terms[1].coefficient, 2.0);

    const auto* c = shape_as<prismor::CylindricalSurface>(b, 6);
    ASSERT_TRUE(c);
    // The row's radius of 30 does not reach radius_x, which stays flat; only radius_y and k_y
    // shape the curved section.
    EXPECT_TRUE(std::isinf(c->radius_x));
    EXPECT_EQ(c->radius_y, 50.0);
    EXPECT_EQ(c->k_y, -1.0);
    ASSERT_TRUE(shape_as<prismor::AxiconSurface>(b, 7));
    EXPECT_EQ(shape_as<prismor::AxiconSurface>(b, 7)->angle_deg, 5.0);
    EXPECT_TRUE(std::isinf(shape_as<prismor::StandardSurface>(b, 8)->radius));
}

TEST(SystemBuilder, RecordsAndVertexPositions) {
    JsSurface stop = row("Standard", 10.0, 10, "Mirror ");  // trailing blank: not a mirror
    stop.is_sto = true;
    stop.sd = 2.5;
    const auto b = build_system_from_surfaces({row("Standard", 10.0, 5, "air"), stop, row("Standard", 10.0, 2, "")});
    // Each vertex sits at the running sum of the thicknesses before it: 0, then 5, then 5 + 10 =
    // 15. The last row's thickness places nothing.
    EXPECT_EQ(b.vertex_z, (std::vector<double>{0, 5, 15}));
    const prismor::SurfaceProps& p = b.system.props[1];
    EXPECT_FALSE(p.is_mirror);
    // A glass name that is neither a known glass nor the exact mirror word gives no medium, the
    // same as air at row 0.
    EXPECT_FALSE(p.medium.has_value());
    EXPECT_TRUE(p.is_stop);
    EXPECT_EQ(p.thickness, 10.0);
    EXPECT_EQ(p.semi_diameter, 2.5);
    // Position offsets stay zero when a row sets none.
    EXPECT_EQ(p.decenter_x + p.decenter_y + p.tilt_x + p.tilt_y, 0.0);
    EXPECT_FALSE(b.system.props[0].medium.has_value());

    const auto empty = build_system_from_surfaces({});
    EXPECT_TRUE(empty.system.shapes.empty() && empty.vertex_z.empty());
}

// The same shape kind with the same sag, and the same record.
void expect_same_model(const prismor::System& kept, const prismor::System& fresh) {
    ASSERT_EQ(kept.size(), fresh.size());
    ASSERT_EQ(kept.shapes.size(), fresh.shapes.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE("surface " + std::to_string(i));
        const prismor::Surface& a = *kept.shapes[i];
        const prismor::Surface& b = *fresh.shapes[i];
        EXPECT_EQ(typeid(a), typeid(b));
        for (double r : {0.0, 1.0, 2.5, 4.0}) {
            // Bit patterns are compared instead of values, so NaN sags match NaN and +0 differs
            // from -0. Every point lies inside the semi-diameter of 5.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.sag(r, 0.5 * r)), std::bit_cast<std::uint64_t>(b.sag(r, 0.5 * r)));
        }
        const prismor::SurfaceProps &p = kept.props[i], &q = fresh.props[i];
        EXPECT_EQ(p.is_mirror, q.is_mirror);
        ASSERT_EQ(p.medium.has_value(), q.medium.has_value());
        if (p.medium) {
            EXPECT_EQ(p.medium->index(0.55), q.medium->index(0.55));
        }
        EXPECT_EQ(p.thickness, q.thickness);
        EXPECT_EQ(p.semi_diameter, q.semi_diameter);
        EXPECT_EQ(p.is_stop, q.is_stop);
    }
}

// Every edit an optimizer or the page makes, one after another: the kept
// model always equals a fresh build, and rows left alone keep their shape.
TEST(SystemBuilder, KeptModelEqualsAFreshBuild) {
    std::vector<JsSurface> rows{row("Standard", 30.0, 4, "N-BK7"), row("Standard", -30.0, 20, ""),
                                row("Standard", std::nullopt, 0, "")};
    SystemCache cache;
    using Edit = std::function<void(std::vector<JsSurface>&)>;
    const std::vector<std::pair<const char*, Edit>> edits{
        {"first build", [](auto&) {}},
        {"radius", [](auto& r) { r[0].radius = 31.0; }},
        {"thickness", [](auto& r) { r[1].thick = 21.0; }},
        {"zero radius", [](auto& r) { r[2].radius = 0.0; }},
        {"negative zero radius", [](auto& r) { r[2].radius = -0.0; }},
        {"flat again", [](auto& r) { r[2].radius.reset(); }},
        {"conic", [](auto& r) { r[0].type = "Conic"; r[0].k = -0.5; }},
        {"asphere term", [](auto& r) { r[0].asphere_coeffs = {1e-5}; }},
        {"asphere term changed", [](auto& r) { r[0].asphere_coeffs[0] = 2e-5; }},
        {"odd asphere", [](auto& r) { r[1].type = "OddAsphere"; r[1].odd_coeffs = {{3.0, 1e-4}}; }},
        {"odd term changed", [](auto& r) { r[1].odd_coeffs[0][1] = 2e-4; }},
        {"glass", [](auto& r) { r[1].glass = "F2"; }},
        {"mirror", [](auto& r) { r[0].glass = "mirror"; }},
        {"glass again", [](auto& r) { r[0].glass = "N-BK7"; }},
        {"stop and sd", [](auto& r) { r[1].is_sto = true; r[1].sd = 3.0; }},
        {"row added", [](auto& r) { r.insert(r.begin() + 1, row("Standard", 50.0, 2, "F2")); }},
        {"row removed", [](auto& r) { r.erase(r.begin()); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // previous is a copy taken before the edit, because kept refers into the cache and changes
        // with the next build.
        const std::vector<JsSurface> before = rows;
        const prismor::System previous = cache.build(rows);
        edit(rows);
        const prismor::System& kept = cache.build(rows);
        expect_same_model(kept, build_system_from_surfaces(rows).system);
        // Inserting or removing a row shifts the indices, so shape identity is checked only when
        // the row count stays the same.
        if (rows.size() != before.size()) continue;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A row whose shape inputs are unchanged must hand back the very same shape pointer,
            // so glass, thickness, stop and sd edits must keep every shape object. The sign check
            // is needed because 0.0 == -0.0 compares true, yet the negative-zero edit may rebuild.
            if (rows[i].type == before[i].type && rows[i].radius == before[i].radius && rows[i].k == before[i].k &&
                rows[i].asphere_coeffs == before[i].asphere_coeffs && rows[i].odd_coeffs == before[i].odd_coeffs &&
                std::signbit(rows[i].radius.value_or(1.0)) == std::signbit(before[i].radius.value_or(1.0))) {
                EXPECT_EQ(kept.shapes[i], previous.shapes[i]) << "row " << i << " rebuilt";
            }
        }
    }
}

TEST(SystemBuilder, GapIndices) {
    // The list has one more entry than there are rows, the first being the space before surface 0;
    // with no rows it is just {1.0}.
    EXPECT_EQ(gap_indices_for_wl({}, 0.55), (std::vector<double>{1.0}));
    EXPECT_EQ(gap_indices_for_wl({row("Standard", 1.0, 1, "Air")}, 0.55), (std::vector<double>{1.0, 1.0}));
    // An unknown glass and a mirror both give index 1.0, like air.
    EXPECT_EQ(gap_indices_for_wl({row("Standard", 1.0, 1, "NoSuchGlass")}, 0.55), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(gap_indices_for_wl({row("Standard", 1.0, 1, "mIrRoR")}, 0.55), (std::vector<double>{1.0, 1.0}));

    const std::vector<JsSurface> rows = {row("Standard", 20.0, 3, "N-SK16"), row("Standard", -20.0, 40, ""),
                                         row("Standard", 10.0, 1, "F2")};
    const auto from_rows = gap_indices_for_wl(rows, 0.5876);
    const auto from_model = build_system_from_surfaces(rows).system.gap_indices(0.5876);
    // The row-based shortcut must agree to the bit with the built model's gap_indices.
    EXPECT_EQ(from_rows, from_model);
    ASSERT_EQ(from_rows.size(), 4u);
    EXPECT_NEAR(from_rows[1], 1.6204, 5e-4);  // N-SK16 at the d line
    EXPECT_EQ(from_rows[2], 1.0);
    EXPECT_NEAR(from_rows[3], 1.62, 5e-3);    // F2
    EXPECT_EQ(from_rows[1], lookup_glass("N-SK16")->index(0.5876));
}

}  // namespace
}  // namespace app_lib
