/*
 * Checks that trace_prescription traces a fan of rays across each requested field angle through
 * lens rows, reporting each ray's heights and per-surface validity, the surfaces' axial positions
 * and a timing message. It also checks how paraxial_entrance_pupil_radius sizes the beam and what
 * the built-in triplet commands report. Timed messages are checked only by their fixed prefix and
 * suffix, because the milliseconds vary from run to run.
 */
#include "analysis/prescription_trace.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/test_lens.hpp"
#include "start_design.hpp"

namespace app_lib::analysis {
namespace {

using testing::row;

TEST(PrescriptionTrace, FansPerFieldWithPathsAndMessage) {
    const auto rows = testing::start_design();
    // The arguments are rows, field angles in degrees, wavelength in micrometres, requested rays
    // per fan and the default field mode.
    const PrescriptionTraceResult r = trace_prescription(rows, {0.0, 14.0, 20.0}, 0.5876, 9, FieldMode{});
    ASSERT_EQ(r.fields.size(), 3u);
    EXPECT_EQ(r.n_surfaces, 7u);
    // Each z is the running sum of the thicknesses before that surface, starting at 0, so the last
    // row's own thickness never enters.
    EXPECT_EQ(r.surface_z, (std::vector<double>{0, 3.259, 3.259 + 6.008, 3.259 + 6.008 + 1.0,
                                                3.259 + 6.008 + 1.0 + 4.75,
                                                3.259 + 6.008 + 1.0 + 4.75 + 2.952,
                                                3.259 + 6.008 + 1.0 + 4.75 + 2.952 + 42.415}));
    ASSERT_EQ(r.fields[2].rays.size(), 9u);
    EXPECT_EQ(r.fields[2].angle, 20.0);
    // Pupil coordinates are evenly spaced over -1..1: with 9 rays the step is 2/8 = 0.25, giving
    // -1 then -0.75.
    EXPECT_EQ(r.fields[0].rays[0].pupil_u, -1.0);
    EXPECT_EQ(r.fields[0].rays[1].pupil_u, -0.75);
    EXPECT_EQ(r.fields[0].rays[0].y.size(), 7u);
    // Ray 4 is the middle of 9, at pupil coordinate 0.
    EXPECT_EQ(r.fields[0].rays[4].y[0], 0.0);  // fan centred on the axis at surface 0
    EXPECT_EQ(r.message.rfind("Traced 9 rays x 3 fields through 7 surfaces in ", 0), 0u) << r.message;
    EXPECT_EQ(r.message.substr(r.message.size() - 2), "ms");

    const PrescriptionTraceResult one = trace_prescription(rows, {0.0}, 0.5876, 1, FieldMode{});
    // A request for a single ray is raised to three rays.
    EXPECT_EQ(one.fields[0].rays.size(), 3u);
    EXPECT_EQ(one.message.rfind("Traced 3 rays x 1 fields", 0), 0u) << one.message;
    // The request is capped at kMaxPrescriptionRays, and the message shows that cap as 10000.
    const PrescriptionTraceResult huge = trace_prescription(rows, {0.0}, 0.5876, 1u << 30, FieldMode{});
    EXPECT_EQ(huge.fields[0].rays.size(), kMaxPrescriptionRays);
    EXPECT_EQ(huge.message.rfind("Traced 10000 rays x 1 fields", 0), 0u) << huge.message;

    // With no rows, no field is traced even though two angles were asked for.
    const PrescriptionTraceResult none = trace_prescription({}, {0.0, 5.0}, 0.5876, 9, FieldMode{});
    EXPECT_TRUE(none.fields.empty());
    EXPECT_EQ(none.n_surfaces, 0u);
    EXPECT_EQ(none.message, "No surfaces");
}

TEST(PrescriptionTrace, LostRayFlagsFromItsSurfaceOn) {
    // Every row has a semi-diameter of 10 except row 3, which has 1, so the edge ray launched at
    // height 10 from the stop is lost there.
    const std::vector<JsSurface> rows = {row(std::nullopt, 1.0, "", 10.0, true), row(std::nullopt, 1.0, "", 10.0),
                                         row(std::nullopt, 1.0, "", 10.0), row(std::nullopt, 1.0, "", 1.0),
                                         row(std::nullopt, 0.0, "", 10.0, false, true)};
    const PrescriptionTraceResult r = trace_prescription(rows, {0.0}, 0.55, 3, FieldMode{});
    // Once a ray is lost it stays invalid on all later surfaces; the centre ray passes the narrow
    // row.
    EXPECT_EQ(r.fields[0].rays[0].valid_at, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(r.fields[0].rays[1].valid_at, std::vector<bool>(5, true));
}

TEST(PrescriptionTrace, EntrancePupilRadius) {
    // Stop on row 0: its semi-diameter.
    EXPECT_EQ(paraxial_entrance_pupil_radius({row(50.0, 5.0, "N-BK7", 6.0, true), row(std::nullopt, 0, "", 9.0)}, 0.55), 6.0);
    // Start design: the stop behind converging elements sees a smaller beam.
    const double e = paraxial_entrance_pupil_radius(testing::start_design(), 0.5876);
    EXPECT_GT(e, 5.0);
    EXPECT_LE(e, 7.5);
    // No stop: row 0's semi-diameter, or the bounded fallback.
    EXPECT_EQ(paraxial_entrance_pupil_radius({row(50.0, 5.0, "", 4.0), row(std::nullopt, 0, "", 9.0)}, 0.55), 4.0);
    // A negative row-0 semi-diameter is not used; the 9.0 comes from the other row, while a 0.5
    // there gives 1.0 instead.
    EXPECT_EQ(paraxial_entrance_pupil_radius({row(50.0, 5.0, "", -4.0), row(std::nullopt, 0, "", 9.0)}, 0.55), 9.0);
    EXPECT_EQ(paraxial_entrance_pupil_radius({row(50.0, 5.0, "", 0.0), row(std::nullopt, 0, "", 0.5)}, 0.55), 1.0);
}

// The triplet has seven surfaces with the stop at index 3, and surface 1 carries no medium.
TEST(TestLens, BuiltInTripletCommands) {
    const prismor::System lens = build_cooke_triplet();
    ASSERT_EQ(lens.size(), 7u);
    EXPECT_TRUE(lens.props[3].is_stop);
    EXPECT_FALSE(lens.props[1].medium.has_value());

    const TraceResponse t = trace_test();
    EXPECT_EQ(t.n_rays, 113u);
    EXPECT_EQ(t.n_surfaces, 7u);
    ASSERT_EQ(t.surfaces.size(), 7u);
    EXPECT_EQ(t.surfaces[6].x.size(), 113u);
    EXPECT_EQ(t.message.rfind("Traced 113 rays through 7 surfaces in ", 0), 0u) << t.message;
    const std::string tail = "ms \u2014 113/113 valid";
    EXPECT_EQ(t.message.substr(t.message.size() - tail.size()), tail) << t.message;

    // A request for 100 rays at 14 degrees traces 61.
    const TraceResponse f = trace_with_field(14.0, 100);
    EXPECT_EQ(f.n_rays, 61u);
    EXPECT_EQ(f.message.rfind("Field 14.0\u00b0: 61 rays, 7 surfaces, ", 0), 0u) << f.message;
    EXPECT_NE(f.message.find("ms \u2014 "), std::string::npos);
    EXPECT_NE(f.message.find("/61 valid"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::analysis
