/*
 * Checks how a JsSurface row is read from and written to JSON. A row decodes from an object, where
 * keys that are not required take defaults and unknown keys are ignored, or from a positional
 * array. Bad input must fail with the decoder's exact messages. Writing a row emits all fifteen
 * keys in a fixed order, and the result decodes back to the same row.
 */
#include "js_surface.hpp"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

// Decodes one row from JSON text; the error text when it fails.
std::string decode_error(std::string_view text) {
    const auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    try {
        json::Decoder<JsSurface>::decode(*value);
    } catch (const json::DecodeError& e) {
        return e.what();
    }
    return "";
}

// Lets any DecodeError escape, so gtest reports it as a failure of the calling test.
JsSurface decode(std::string_view text) { return json::Decoder<JsSurface>::decode(*json::parse(text)); }

TEST(JsSurface, ObjectDefaultsAndExtraKeys) {
    // zernikeCoeffs is not a row field and is skipped; every field not given keeps its default,
    // such as type "Standard" and an absent radius.
    const JsSurface r = decode(R"({"thick": 5, "glass": "N-BK7", "sd": 10, "zernikeCoeffs": [1, 2]})");
    EXPECT_EQ(r.type, "Standard");
    EXPECT_FALSE(r.radius.has_value());
    EXPECT_EQ(r.thick, 5.0);
    EXPECT_EQ(r.glass, "N-BK7");
    EXPECT_EQ(r.sd, 10.0);
    EXPECT_FALSE(r.is_img || r.is_sto);
    EXPECT_TRUE(r.asphere_coeffs.empty() && r.odd_coeffs.empty());
    EXPECT_FALSE(r.radius_x || r.radius_y);

    // Every key is present here. radiusY given as null decodes to an absent optional, and
    // oddCoeffs is a list of number pairs.
    const JsSurface full = decode(
        R"({"type":"OddAsphere","radius":-20.5,"thick":1,"glass":"","sd":3,"isImg":true,"isSto":true,"k":-1,)"
        R"("asphereCoeffs":[1e-5,2],"coneAngle":5,"radiusX":7,"radiusY":null,"kX":0.5,"kY":-0.5,"oddCoeffs":[[3,0.1],[1,2]]})");
    EXPECT_EQ(full.type, "OddAsphere");
    EXPECT_EQ(full.radius, -20.5);
    EXPECT_TRUE(full.is_img && full.is_sto);
    EXPECT_EQ(full.asphere_coeffs, (std::vector<double>{1e-5, 2}));
    EXPECT_EQ(full.radius_x, 7.0);
    EXPECT_FALSE(full.radius_y.has_value());
    ASSERT_EQ(full.odd_coeffs.size(), 2u);
    EXPECT_EQ(full.odd_coeffs[0][0], 3.0);
    EXPECT_EQ(full.odd_coeffs[1][1], 2.0);
}

TEST(JsSurface, ArrayForm) {
    // Five elements cover type, radius, thick, glass and sd; the later positions keep their
    // defaults.
    const JsSurface r = decode(R"(["Conic", null, 2, "F2", 4])");
    EXPECT_EQ(r.type, "Conic");
    EXPECT_FALSE(r.radius.has_value());
    EXPECT_EQ(r.sd, 4.0);
    // Zero-based positions five to seven are isImg, isSto and k.
    const JsSurface s = decode(R"(["Standard", 10, 2, "", 4, false, true, -0.5])");
    EXPECT_TRUE(s.is_sto);
    EXPECT_EQ(s.k, -0.5);
}

TEST(JsSurface, DecodeErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The empty object reports thick, the first missing required key. A four-element array stops
    // before sd, and sixteen elements is one more than the fifteen fields.
    const Case cases[] = {
        {R"({"glass": "", "sd": 1})", "missing field `thick`"},
        {R"({"thick": 1, "sd": 1})", "missing field `glass`"},
        {R"({"thick": 1, "glass": ""})", "missing field `sd`"},
        {R"({})", "missing field `thick`"},
        {R"({"thick": 1, "thick": 2, "glass": "", "sd": 1})", "duplicate field `thick`"},
        {R"({"thick": 1, "glass": "", "sd": "x"})", "invalid type: string \"x\", expected f64"},
        {R"({"thick": null, "glass": "", "sd": 1})", "invalid type: null, expected f64"},
        {R"({"type": null, "thick": 1, "glass": "", "sd": 1})", "invalid type: null, expected a string"},
        {R"({"thick": 1, "glass": "", "sd": 1, "isSto": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"(5)", "invalid type: integer `5`, expected struct JsSurface"},
        {R"(["Standard", null, 1, ""])", "invalid length 4, expected struct JsSurface with 15 elements"},
        {R"(["Standard", null, 1, "", 1, false, false, 0, [], 0, null, null, 0, 0, [], 9])",
         "invalid length 16, expected fewer elements in array"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

TEST(JsSurface, WrittenFormHasAllFifteenKeysInOrder) {
    JsSurface r;
    r.thick = 2;
    r.glass = "mirror";
    r.sd = 3.5;
    r.odd_coeffs = {{3, 0.25}};
    // Defaults are written out too: absent radii become null and whole doubles get a .0 fraction.
    json::Json j = r;
    EXPECT_EQ(json::dump(j),
              R"({"type":"Standard","radius":null,"thick":2.0,"glass":"mirror","sd":3.5,"isImg":false,)"
              R"("isSto":false,"k":0.0,"asphereCoeffs":[],"coneAngle":0.0,"radiusX":null,"radiusY":null,)"
              R"("kX":0.0,"kY":0.0,"oddCoeffs":[[3.0,0.25]]})");
    // And it reads back as the same row.
    const JsSurface back = json::Decoder<JsSurface>::decode(j);
    EXPECT_EQ(back.glass, "mirror");
    EXPECT_EQ(back.odd_coeffs, r.odd_coeffs);
}

}  // namespace
}  // namespace app_lib
