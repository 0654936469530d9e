#include "paraxial.hpp"

#include "system_builder.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace app_lib {
namespace {

JsSurface row(std::optional<double> radius, double thick, std::string glass, double sd, bool is_img = false) {
    JsSurface r;
    r.radius = radius;
    r.thick = thick;
    r.glass = std::move(glass);
    r.sd = sd;
    r.is_img = is_img;
    return r;
}


// The default Cooke triplet (object row left out).
std::vector<JsSurface> cooke_triplet() {
    std::vector<JsSurface> rows = {
        row(22.0136, 3.259, "N-SK16", 7.5),   row(-435.7604, 6.008, "", 7.5),
        row(-22.2133, 1.000, "F2", 5.5),      row(20.2919, 4.750, "", 5.0),
        row(79.6836, 2.952, "N-SK16", 5.5),   row(-18.3953, 42.415, "", 8.0),
        row(std::nullopt, 0.0, "", 22.0, true),
    };
    rows[3].is_sto = true;
    return rows;
}

TEST(ParaxialMarginal, FlatRowsAreAfocal) {
    const auto r = trace_paraxial_marginal({row(std::nullopt, 5, "N-BK7", 10), row(std::nullopt, 5, "", 10),
                                            row(std::nullopt, 0, "", 10, true)},
                                           0.5876);
    EXPECT_TRUE(std::isinf(r.efl) && r.efl > 0);
    EXPECT_TRUE(std::isinf(r.bfl) && r.bfl > 0);
    EXPECT_EQ(r.u_final, 0.0);
    const auto none = trace_paraxial_marginal({}, 0.5876);
    EXPECT_TRUE(std::isinf(none.efl));
    EXPECT_EQ(none.u_final, 0.0);
}

TEST(ParaxialMarginal, SingleSurfaceAndImageRow) {
    const double n = gap_index_after(row(50.0, 10, "N-BK7", 10), 0.55);
    ASSERT_GT(n, 1.5);
    const auto one = trace_paraxial_marginal({row(50.0, 10, "N-BK7", 10)}, 0.55);
    EXPECT_DOUBLE_EQ(one.u_final, -0.1 * ((n - 1.0) / 50.0) / n);  // y0 = 0.01 * sd
    EXPECT_NEAR(one.efl, n * 50.0 / (n - 1.0), 1e-9);
    EXPECT_NEAR(one.bfl, n * 50.0 / (n - 1.0), 1e-9);

    // The image row adds no power; the back focus is taken in the glass gap.
    const auto imaged = trace_paraxial_marginal({row(50.0, 10, "N-BK7", 10), row(std::nullopt, 0, "", 10, true)}, 0.55);
    EXPECT_DOUBLE_EQ(imaged.u_final, -0.1 * ((n - 1.0) / 50.0));
    EXPECT_NEAR(imaged.efl, 50.0 / (n - 1.0), 1e-9);
    EXPECT_NEAR(imaged.bfl, n * 50.0 / (n - 1.0), 1e-9);

    // Without "isImg" the back focal distance is taken at the last row itself.
    const auto unflagged = trace_paraxial_marginal({row(50.0, 10, "N-BK7", 10), row(std::nullopt, 0, "", 10)}, 0.55);
    EXPECT_NEAR(unflagged.efl, 50.0 / (n - 1.0), 1e-9);
    EXPECT_NEAR(unflagged.bfl, 50.0 / (n - 1.0) - 10.0 / n, 1e-9);
}

// The image lies in the medium before the image row: a glass or a curvature
// on that row changes no first-order number. Checked against the thick-lens
// formulas, 1/f = (n - 1)/R for one surface and
// 1/f = (n - 1) (1/R1 - 1/R2 + (n - 1) t / (n R1 R2)) for a lens in air.
TEST(ParaxialMarginal, ImageRowMediumDoesNotEnter) {
    const double n = gap_index_after(row(50.0, 100, "N-BK7", 10), 0.5875618);
    ASSERT_NEAR(n, 1.5168, 2e-5);
    const double surface_efl = 50.0 / (n - 1.0);  // 96.749 at nd = 1.5168
    const double r1 = 40.0, r2 = -60.0, t = 8.0;
    const double lens_efl = 1.0 / ((n - 1.0) * (1.0 / r1 - 1.0 / r2 + (n - 1.0) * t / (n * r1 * r2)));
    // Back focus of the lens from its second vertex: f (1 - (n - 1) t / (n R1)).
    const double lens_bfl = lens_efl * (1.0 - (n - 1.0) * t / (n * r1));
    struct Case {
        const char* image_glass;
        std::optional<double> image_radius;
    } images[] = {{"", std::nullopt}, {"N-BK7", std::nullopt}, {"F2", -30.0}, {"", 25.0}, {"mirror", std::nullopt}};
    for (const Case& c : images) {
        const JsSurface image = row(c.image_radius, 0, c.image_glass, 10, true);
        const auto one = trace_paraxial_marginal({row(50.0, 100, "N-BK7", 10), image}, 0.5875618);
        EXPECT_NEAR(one.efl, surface_efl, 1e-9) << c.image_glass;
        EXPECT_NEAR(one.bfl, n * surface_efl, 1e-9) << c.image_glass;  // 146.749, in the glass
        EXPECT_LT(one.u_final, 0.0);

        const auto lens = trace_paraxial_marginal({row(r1, t, "N-BK7", 10), row(r2, 50, "", 10), image}, 0.5875618);
        EXPECT_NEAR(lens.efl, lens_efl, 1e-9) << c.image_glass;
        EXPECT_NEAR(lens.bfl, lens_bfl, 1e-9) << c.image_glass;
    }
    EXPECT_NEAR(surface_efl, 96.749, 5e-3);
}

TEST(ParaxialMarginal, StartHeightAndFlatRadii) {
    const std::vector<JsSurface> zero_sd = {row(50.0, 10, "N-BK7", 0), row(std::nullopt, 0, "", 0, true)};
    const std::vector<JsSurface> wide = {row(50.0, 10, "N-BK7", 10), row(std::nullopt, 0, "", 10, true)};
    const auto a = trace_paraxial_marginal(zero_sd, 0.55);
    const auto b = trace_paraxial_marginal(wide, 0.55);
    EXPECT_NEAR(a.u_final / b.u_final, 1e-6 / 0.1, 1e-15);  // y0 = 1e-6 against 0.1
    EXPECT_NEAR(a.efl, b.efl, 1e-9);
    const auto tiny = trace_paraxial_marginal({row(1e-11, 10, "N-BK7", 10), row(std::nullopt, 0, "", 10, true)}, 0.55);
    EXPECT_TRUE(std::isinf(tiny.efl));
}

TEST(ParaxialMarginal, CookeTripletFocalData) {
    const auto r = trace_paraxial_marginal(cooke_triplet(), 0.5876);
    EXPECT_NEAR(r.efl, 50.021896, 1e-6);
    EXPECT_NEAR(r.bfl, 42.435614, 1e-6);
    EXPECT_LT(r.u_final, 0.0);
}

// Mirrors reflect paraxially: power -2n/R and a reversed index after them.
TEST(ParaxialMarginal, HubbleTwoMirrorTelescope) {
    std::vector<JsSurface> rows = {
        row(std::nullopt, 4910.01016, "", 1200.0),
        row(-11040.02286, -4910.01016, "MIRROR", 1200.0),
        row(-1349.31166, 6365.20955, "MIRROR", 178.0),
        row(-635.38227, 0.0, "", 300.0, true),
    };
    rows[1].type = rows[2].type = "Conic";
    rows[1].is_sto = true;
    rows[1].k = -1.001152;
    rows[2].k = -1.483014;
    const auto r = trace_paraxial_marginal(rows, 0.55);
    EXPECT_NEAR(r.efl, 57600.0, 0.1);
    EXPECT_NEAR(r.bfl, 6365.23, 0.005);
    EXPECT_LT(r.u_final, 0.0);
    EXPECT_NEAR(r.efl / 2400.0, 24.0, 1e-4);

    // A single concave mirror in air: focal length |R|/2; the back focus is
    // signed along z like the thicknesses, so it lies at -100 on the
    // reflected side.
    const auto mirror = trace_paraxial_marginal({row(-200.0, -100.0, "mirror", 10), row(std::nullopt, 0, "", 10, true)}, 0.55);
    EXPECT_NEAR(mirror.efl, 100.0, 1e-9);
    EXPECT_NEAR(mirror.bfl, -100.0, 1e-9);
    EXPECT_LT(mirror.u_final, 0.0);
}

}  // namespace
}  // namespace app_lib
