/*
 * Tests the optimiser's merit operands on the Cooke triplet and on small hand-built systems. It
 * covers the value each kind yields, how target, weight, power and direction turn a value into
 * merit, and the residual vector whose squares sum to that merit. It also covers the choice of the
 * primary wavelength and the decoding of JsOperand from a JSON object or a positional array.
 */
#include "optim/operands.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "lens_fixtures.hpp"
#include "optim/spot_merit.hpp"
#include "paraxial.hpp"
#include "system_builder.hpp"

namespace app_lib {
namespace {

using optim::testing::cooke_triplet;
using optim::testing::kCookeFields;
using optim::testing::lens_row;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Unless set, an operand has target 0, weight 1, power 2 and direction "both".
JsOperand operand(const char* kind, double target = 0.0, double weight = 1.0, std::uint32_t power = 2,
                  const char* direction = "both") {
    JsOperand op;
    op.kind = kind;
    op.target = target;
    op.weight = weight;
    op.power = power;
    op.direction = direction;
    return op;
}

JsOperand on_row(JsOperand op, std::uint64_t row) {
    op.surface_idx = row;
    return op;
}

JsOperand on_field(JsOperand op, std::uint64_t field) {
    op.field_idx = field;
    return op;
}

// One refracting surface into N-BK7 and a flat image row in air: efl = R/(n − 1).
std::vector<JsSurface> single_surface_with_efl(double efl, double wavelength) {
    // The one-row call serves only to read N-BK7's index at this wavelength. A radius of efl·(n −
    // 1) then gives the requested paraxial efl.
    const double n = gap_index_after(lens_row(1.0, 0, "N-BK7", 1), wavelength);
    return {lens_row(efl * (n - 1.0), 100.0, "N-BK7", 10.0, true),
            lens_row(std::nullopt, 0.0, "", 10.0, false, true)};
}

// All 41 rays are lost, and each lost ray gives two residuals of 5.0. The spot merit and
// `geo_spot` therefore both come out as 5.0.
TEST(MeritOperands, LostRaysCostFiveMillimetres) {
    // The 0.5 mm aperture 20 mm behind the stop blocks the whole 30° field.
    const std::vector<JsSurface> rows{lens_row(std::nullopt, 20.0, "", 5.0, true),
                                      lens_row(std::nullopt, 10.0, "", 0.5),
                                      lens_row(std::nullopt, 0.0, "", 10.0, false, true)};
    const std::vector<double> fields{30.0};
    const std::vector<double> r = opt_residuals(rows, fields, 0.55);
    ASSERT_EQ(r.size(), 82u);  // 41 rays, two residuals each
    for (double v : r) EXPECT_EQ(v, 5.0);
    EXPECT_EQ(opt_merit(rows, fields, {}, 0.55), 5.0);
    EXPECT_EQ(eval_operand_value(rows, fields, operand("geo_spot"), 0.55), 5.0);
}

// Here efl = 102, and merit = weight·|v − t|^power. Against target 100 that gives 2·2² = 8. "min"
// penalises only values below the target, so it gives 0 against 100 and 1·2² = 4 against 104.
// "max" penalises only values above the target. Power 0 leaves just the weight, 3. An unknown
// kind, including "EFL", counts as value 0.
TEST(MeritOperands, DirectionsAndPowers) {
    const auto rows = single_surface_with_efl(102.0, 0.55);
    const std::vector<double> fields{0.0};
    EXPECT_NEAR(eval_operand_value(rows, fields, operand("efl"), 0.55), 102.0, 1e-9);
    struct Case {
        JsOperand op;
        double merit;
    } cases[] = {
        {operand("efl", 100, 2, 2), 8.0},
        {operand("efl", 100, 2, 2, "min"), 0.0},
        {operand("efl", 100, 2, 2, "max"), 8.0},
        {operand("efl", 100, 1, 1), 2.0},
        {operand("efl", 100, 1, 4), 16.0},
        {operand("efl", 100, 3, 0), 3.0},
        {operand("efl", 104, 1, 2, "min"), 4.0},
        {operand("no_such_kind", 3, 2, 2), 18.0},  // value 0: weight·|target|^p
        {operand("EFL", 3, 1, 2), 9.0},            // kinds match exactly
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(opt_merit(rows, fields, {c.op}, 0.55), c.merit, 1e-9) << c.op.kind << " " << c.op.direction;
    }
}

// The checks tie each kind to the paraxial trace. fno is |efl| / (2·stop sd), with the stop sd of
// 5, so it is |efl| / 10. na is 5 / |efl|. total_track sums all thicknesses. axial_color is the
// bfl at 0.48613 µm minus the bfl at 0.65627 µm.
TEST(MeritOperands, ValuesOfEveryKind) {
    auto rows = cooke_triplet();
    const double wl = 0.55;
    const ParaxialMarginal p = trace_paraxial_marginal(rows, wl);
    auto value = [&](const JsOperand& op) { return eval_operand_value(rows, kCookeFields, op, wl); };

    EXPECT_EQ(value(operand("efl")), p.efl);
    EXPECT_EQ(value(operand("bfl")), p.bfl);
    EXPECT_DOUBLE_EQ(value(operand("fno")), std::abs(p.efl) / 10.0);
    EXPECT_DOUBLE_EQ(value(operand("na")), 5.0 / std::abs(p.efl));
    EXPECT_DOUBLE_EQ(value(operand("total_track")), 3.259 + 6.008 + 1.0 + 4.75 + 2.952 + 42.415);
    EXPECT_EQ(value(operand("axial_color")),
              trace_paraxial_marginal(rows, 0.48613).bfl - trace_paraxial_marginal(rows, 0.65627).bfl);
    EXPECT_EQ(value(on_row(operand("air_gap"), 1)), 6.008);
    // Row 2 carries glass, so its air gap is 0. With no row given, the operand reads row 0, and an
    // index past the end reads the flat image row, whose thickness is 0.
    EXPECT_EQ(value(on_row(operand("air_gap"), 2)), 0.0);  // F2
    EXPECT_EQ(value(on_row(operand("center_thickness"), 4)), 2.952);
    EXPECT_EQ(value(operand("center_thickness")), 3.259);               // no row: row 0
    EXPECT_EQ(value(on_row(operand("center_thickness"), 99)), 0.0);    // past the end: image row
    // Edge thickness subtracts the signed sag at the semi-diameter.
    const double sag0 = 22.0136 - std::sqrt(22.0136 * 22.0136 - 7.5 * 7.5);
    // sag0 = 22.0136 − √(22.0136² − 7.5²) ≈ 1.317, so the edge thickness is about 3.259 − 1.317 ≈
    // 1.942. On row 2 the radius is negative, the sag is negative, and the edge comes out thicker
    // than the centre.
    EXPECT_NEAR(value(operand("edge_thickness")), 3.259 - sag0, 1e-12);
    const double sag2 = -22.2133 + std::sqrt(22.2133 * 22.2133 - 5.5 * 5.5);  // negative
    EXPECT_NEAR(value(on_row(operand("edge_thickness"), 2)), 1.0 - sag2, 1e-12);
    EXPECT_GT(value(on_row(operand("edge_thickness"), 2)), 1.0);
    EXPECT_EQ(value(on_row(operand("edge_thickness"), 6)), 0.0);  // flat image row

    // Spot operands: a field index outside the list is 0 for rms_spot and all
    // fields for geo_spot.
    const double rms_all = optim::residual_rms(opt_residuals(rows, kCookeFields, wl));
    EXPECT_EQ(value(operand("rms_spot")), rms_all);
    // A field index outside the list makes rms_spot 0, while geo_spot falls back to the largest
    // spot over all fields.
    EXPECT_EQ(value(on_field(operand("rms_spot"), 5)), 0.0);
    const double geo_all = value(operand("geo_spot"));
    double geo_max = 0.0;
    for (std::uint64_t f = 0; f < 3; ++f) geo_max = std::max(geo_max, value(on_field(operand("geo_spot"), f)));
    EXPECT_EQ(value(on_field(operand("geo_spot"), 5)), geo_all);
    EXPECT_EQ(geo_all, geo_max);
    EXPECT_EQ(value(operand("rms_spot")), std::sqrt(opt_merit(rows, kCookeFields, {operand("rms_spot")}, wl)));

    // Stop row with sd 0: f-number infinite; no stop row: |efl| / 2.
    rows[3].sd = 0.0;
    EXPECT_EQ(value(operand("fno")), kInf);
    rows[3].is_sto = false;
    EXPECT_DOUBLE_EQ(value(operand("fno")), std::abs(trace_paraxial_marginal(rows, wl).efl) / 2.0);
    EXPECT_DOUBLE_EQ(value(operand("na")), 1.0 / std::abs(trace_paraxial_marginal(rows, wl).efl));

    // A row whose glass is "AIR" counts as an air gap. With R = 0.5 and sd 1, the radius is not
    // larger than the semi-diameter, so no sag is taken and the edge thickness equals the centre
    // thickness.
    JsSurface glass_row = lens_row(std::nullopt, 4.0, "AIR", 1.0);
    EXPECT_EQ(eval_operand_value({glass_row}, {}, operand("air_gap"), wl), 4.0);
    glass_row.radius = 0.5;  // |R| <= sd: no sag taken
    EXPECT_EQ(eval_operand_value({glass_row}, {}, operand("edge_thickness"), wl), 4.0);
}

// The value is NaN here. A one-sided operand then costs infinity, a two-sided operand passes the
// NaN through, and weight 0 gives 0.
TEST(MeritOperands, OneSidedOperandWithoutValueIsViolated) {
    // A per-row kind on no rows has no value.
    const std::vector<JsSurface> none;
    EXPECT_TRUE(std::isnan(eval_operand_value(none, {}, operand("center_thickness"), 0.55)));
    EXPECT_EQ(opt_merit(none, {}, {operand("center_thickness", 1, 1, 2, "min")}, 0.55), kInf);
    EXPECT_EQ(opt_merit(none, {}, {operand("center_thickness", 1, 1, 2, "max")}, 0.55), kInf);
    EXPECT_TRUE(std::isnan(opt_merit(none, {}, {operand("center_thickness", 1)}, 0.55)));
    // A weight of 0 switches the operand off whatever its value.
    EXPECT_EQ(opt_merit(none, {}, {operand("center_thickness", 1, 0, 2, "min")}, 0.55), 0.0);
}

// The residual count is 246 = 3 fields × 82 for the all-field rms_spot, plus 82 for the
// single-field rms_spot, plus one each for the five scalar operands. The squares must sum to
// `opt_merit` to within relative 1e-12.
TEST(MeritOperands, ResidualsSumToTheMerit) {
    const auto rows = cooke_triplet();
    std::vector<JsOperand> ops{operand("rms_spot"),
                               on_field(operand("rms_spot", 0.01, 2, 1), 1),
                               operand("efl", 52, 3),
                               on_row(operand("center_thickness", 5, 1, 2, "min"), 2),
                               on_row(operand("edge_thickness", 1, 0.5, 4), 4),
                               operand("axial_color", 0, 10, 2, "max"),
                               operand("unknown", 2)};
    std::vector<double> r;
    MeritEvaluation(rows, kCookeFields, 0.55).residuals(ops, r);
    double sum = 0.0;
    for (double v : r) sum += v * v;
    const double merit = opt_merit(rows, kCookeFields, ops, 0.55);
    EXPECT_NEAR(sum, merit, 1e-12 * merit);
    EXPECT_EQ(r.size(), 246u + 82u + 5u);

    // The sign follows v − t, so scalar residuals are smooth through the target.
    MeritEvaluation(rows, kCookeFields, 0.55).residuals({operand("efl", 60)}, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0], trace_paraxial_marginal(rows, 0.55).efl - 60, 1e-12);

    // With no operands: the plain spot residuals.
    MeritEvaluation(rows, kCookeFields, 0.55).residuals({}, r);
    EXPECT_EQ(r, opt_residuals(rows, kCookeFields, 0.55));
}

TEST(MeritOperands, OperandValuesAtThePrimaryWavelength) {
    const auto rows = cooke_triplet();
    const std::vector<double> wls{0.48, 0.55, 0.65};
    const std::vector<JsOperand> ops{operand("efl"), operand("fno")};
    // The index picks wls[index] as the wavelength. Index 3 is past the end, so the values are
    // taken at 0.5876 µm instead.
    const auto at_primary = get_operand_values(rows, kCookeFields, wls, 1, ops);
    ASSERT_EQ(at_primary.size(), 2u);
    EXPECT_EQ(at_primary[0], trace_paraxial_marginal(rows, 0.55).efl);
    const auto outside = get_operand_values(rows, kCookeFields, wls, 3, ops);
    EXPECT_EQ(outside[0], trace_paraxial_marginal(rows, 0.5876).efl);
    EXPECT_NE(outside[0], at_primary[0]);
    EXPECT_TRUE(get_operand_values(rows, kCookeFields, wls, 0, {}).empty());
}

TEST(MeritOperands, Decoding) {
    // Objects may omit fields, which take their defaults, may give null for the optional indices,
    // and may carry unknown fields, which are ignored. Arrays are positional: kind, field_idx,
    // surface_idx, target, weight, power, direction.
    auto decode = [](const char* text) {
        return json::Decoder<JsOperand>::decode(*json::parse(text));
    };
    auto error = [&](const char* text) -> std::string {
        try {
            decode(text);
        } catch (const json::DecodeError& e) {
            return e.what();
        }
        return "";
    };
    const JsOperand d = decode(R"({"kind": "efl", "field_idx": null, "extra": 1})");
    EXPECT_EQ(d.kind, "efl");
    EXPECT_FALSE(d.field_idx);
    EXPECT_FALSE(d.surface_idx);
    EXPECT_EQ(d.target, 0.0);
    EXPECT_EQ(d.weight, 1.0);
    EXPECT_EQ(d.power, 2u);
    EXPECT_EQ(d.direction, "both");
    // Decoded, this gives field none, surface 3, target 0.5, weight 2, power 1 and direction
    // "min". A shorter array such as ["geo_spot", 2] leaves the rest at their defaults.
    const JsOperand a = decode(R"(["air_gap", null, 3, 0.5, 2, 1, "min"])");
    EXPECT_EQ(a.surface_idx, 3u);
    EXPECT_EQ(a.target, 0.5);
    EXPECT_EQ(a.power, 1u);
    EXPECT_EQ(a.direction, "min");
    EXPECT_EQ(decode(R"(["geo_spot", 2])").field_idx, 2u);

    // Each malformed input must raise DecodeError with exactly this text: a missing kind, a
    // repeated key, null for a number, an empty array or one of eight elements, or a bare integer.
    EXPECT_EQ(error(R"({"target": 1})"), "missing field `kind`");
    EXPECT_EQ(error(R"({"kind": "efl", "kind": "bfl"})"), "duplicate field `kind`");
    EXPECT_EQ(error(R"({"kind": "efl", "target": null})"), "invalid type: null, expected f64");
    EXPECT_EQ(error(R"([])"), "invalid length 0, expected struct JsOperand with 7 elements");
    EXPECT_EQ(error(R"(["a", null, null, 0, 1, 2, "both", 8])"), "invalid length 8, expected fewer elements in array");
    EXPECT_EQ(error(R"(7)"), "invalid type: integer `7`, expected struct JsOperand");
}

}  // namespace
}  // namespace app_lib
