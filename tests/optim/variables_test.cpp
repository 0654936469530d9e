/*
 * Tests how optimisation variables are read from and written into lens rows, how a value is
 * clamped to its bounds, and how a variable is decoded from JSON. read_variable_values returns one
 * value per variable, taken from the row the variable names. opt_apply pairs variables with values
 * and returns changed copies of the rows, leaving its input as it was. The expectations pin the
 * edge cases: mis-cased or unknown parameter names, row indices past the end, malformed asphere
 * indices, and mismatched counts of variables and values.
 */
#include "optim/variables.hpp"

#include <gtest/gtest.h>

#include "lens_fixtures.hpp"

namespace app_lib {
namespace {

using optim::testing::lens_row;

// The bounds are wide enough that no value written below falls outside them.
JsOptVar var(std::uint64_t row, const char* param) { return JsOptVar{row, param, -1e12, 1e12}; }

TEST(OptimizationVariables, ReadAndWriteEveryParameter) {
    std::vector<JsSurface> rows{lens_row(std::nullopt, 5.0, "N-BK7", 10.0), lens_row(40.0, 2.0, "", 10.0),
                                lens_row(std::nullopt, 0.0, "", 10.0, false, true)};
    rows[1].k = -0.5;
    rows[1].asphere_coeffs = {1e-5};

    const std::vector<JsOptVar> vars{var(0, "radius"),    var(1, "radius"),     var(1, "thickness"),
                                     var(1, "conic"),     var(1, "asphere_0"),  var(1, "asphere_3"),
                                     var(1, "Radius"),    var(50, "thickness"), var(1, "asphere_")};
    // A flat row (no radius) reads as 1e10. An asphere index past the list reads 0, and so does
    // "Radius". Row 50 reads the last row's thickness of 0. "asphere_" with no digits reads
    // coefficient 0 (1e-5).
    EXPECT_EQ(read_variable_values(rows, vars),
              (std::vector<double>{1e10, 40.0, 2.0, -0.5, 1e-5, 0.0, 0.0, 0.0, 1e-5}));

    // Each case writes one value into row 0 and gives the radius, thickness and coefficient list
    // expected afterwards. Radii of 1e10 and -2e9 leave the row flat while 5e8 is stored. Both -3
    // and 0.0005 become a thickness of 0.001. "+1" writes index 1, while "-1", "x" and an
    // overflowing index all write index 0, padding with zeros. "Radius" writes nothing.
    struct Case {
        JsOptVar v;
        double x;
        std::optional<double> radius;  // row's radius after the write
        double thick;
        std::vector<double> coeffs;
    } cases[] = {
        {var(0, "radius"), 1e10, std::nullopt, 5.0, {}},
        {var(0, "radius"), -2e9, std::nullopt, 5.0, {}},
        {var(0, "radius"), 5e8, 5e8, 5.0, {}},
        {var(0, "thickness"), -3.0, std::nullopt, 0.001, {}},
        {var(0, "thickness"), 0.0005, std::nullopt, 0.001, {}},
        {var(0, "asphere_3"), 7.0, std::nullopt, 5.0, {0, 0, 0, 7.0}},
        {var(0, "asphere_+1"), 7.0, std::nullopt, 5.0, {0, 7.0}},
        {var(0, "asphere_-1"), 7.0, std::nullopt, 5.0, {7.0}},
        {var(0, "asphere_x"), 7.0, std::nullopt, 5.0, {7.0}},
        {var(0, "asphere_99999999999999999999"), 7.0, std::nullopt, 5.0, {7.0}},
        {var(0, "Radius"), 3.0, std::nullopt, 5.0, {}},
    };
    for (const Case& c : cases) {
        // Every case starts from the unchanged rows, so writes never accumulate across cases.
        const auto out = opt_apply(rows, {c.v}, std::vector<double>{c.x});
        EXPECT_EQ(out[0].radius, c.radius) << c.v.param << " " << c.x;
        EXPECT_EQ(out[0].thick, c.thick) << c.v.param << " " << c.x;
        EXPECT_EQ(out[0].asphere_coeffs, c.coeffs) << c.v.param << " " << c.x;
    }
    // Extending an existing list keeps its entries.
    const auto ext = opt_apply(rows, {var(1, "asphere_3")}, std::vector<double>{2.0});
    // Row 1 held {1e-5}; writing index 3 pads indices 1 and 2 with zeros.
    EXPECT_EQ(ext[1].asphere_coeffs, (std::vector<double>{1e-5, 0, 0, 2.0}));
    // Past the end names the image row; the input rows stay as they were.
    const auto last = opt_apply(rows, {var(50, "thickness")}, std::vector<double>{3.0});
    // Index 50 is taken as row 2, the last row.
    EXPECT_EQ(last[2].thick, 3.0);
    EXPECT_EQ(rows[2].thick, 0.0);
    // Two variables and one value: only the first is written; later wins.
    const auto partial = opt_apply(rows, {var(0, "thickness"), var(1, "thickness")}, std::vector<double>{9.0});
    // Extra variables with no value are skipped, so row 1 keeps 2.0.
    EXPECT_EQ(partial[0].thick, 9.0);
    EXPECT_EQ(partial[1].thick, 2.0);
    const auto later = opt_apply(rows, {var(0, "thickness"), var(0, "thickness")}, std::vector<double>{9.0, 4.0});
    EXPECT_EQ(later[0].thick, 4.0);
    // No rows: nothing to read or write.
    EXPECT_EQ(read_variable_values({}, {var(0, "radius")}), std::vector<double>{0.0});
    EXPECT_TRUE(opt_apply({}, {var(0, "radius")}, std::vector<double>{1.0}).empty());
}

TEST(OptimizationVariables, BoundRuleAndDecoding) {
    // With inverted bounds (10, 5) the upper bound wins. A NaN lands on the smaller bound
    // whichever order the bounds come in.
    EXPECT_EQ(optim::clamp_to_bounds(7, 10, 5), 5);
    EXPECT_EQ(optim::clamp_to_bounds(3, 0, 10), 3);
    EXPECT_EQ(optim::clamp_to_bounds(std::nan(""), 2, 10), 2);
    EXPECT_EQ(optim::clamp_to_bounds(std::nan(""), 10, 2), 2);

    // Returns the DecodeError message, or an empty string when decoding succeeds.
    auto error = [](const char* text) -> std::string {
        try {
            json::Decoder<JsOptVar>::decode(*json::parse(text));
        } catch (const json::DecodeError& e) {
            return e.what();
        }
        return "";
    };
    // The array form decodes positionally: index, param, min, max.
    const JsOptVar v = json::Decoder<JsOptVar>::decode(*json::parse(R"([2, "conic", -10, 10])"));
    EXPECT_EQ(v.surface_idx, 2u);
    EXPECT_EQ(v.param, "conic");
    EXPECT_EQ(v.min, -10.0);
    // An unknown extra field ("x") is accepted.
    EXPECT_EQ(error(R"({"surface_idx": 1, "param": "radius", "min": 1, "max": 2, "x": 0})"), "");
    EXPECT_EQ(error(R"({"surface_idx": 1, "param": "radius", "min": 1})"), "missing field `max`");
    EXPECT_EQ(error(R"({"surface_idx": 1, "param": "radius", "min": null, "max": 2})"),
              "invalid type: null, expected f64");
    // A three-element array is rejected with the expected element count.
    EXPECT_EQ(error(R"([1, "radius", 1])"), "invalid length 3, expected struct JsOptVar with 4 elements");
    EXPECT_EQ(error(R"({"surface_idx": -1, "param": "radius", "min": 1, "max": 2})"),
              "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace app_lib
