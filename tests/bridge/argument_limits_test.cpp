// Stated limits on list lengths and values with no physical meaning: each is
// refused with the "invalid args" text naming its argument, before any work.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "bridge/router.hpp"

namespace app_lib {
namespace {

using json::Json;

// A plano-convex singlet: stop on the first surface, image 95 mm behind.
Json singlet() {
    // Three rows in the object form of the page's JSON, small enough that a valid call is answered
    // quickly. The builders below embed it and then change one key at a time.
    return Json::parse(R"([
        {"radius": 50, "thick": 5, "glass": "N-BK7", "sd": 10, "isSto": true},
        {"radius": -50, "thick": 95, "glass": "", "sd": 10},
        {"radius": null, "thick": 0, "glass": "", "sd": 10, "isImg": true}])");
}

// A JSON array of n copies of value, used to reach or pass a list limit: repeated(0.55, 100000) is
// the oversized wavelength list.
Json repeated(const Json& value, std::size_t n) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) out.push_back(value);
    return out;
}

// n - 1 flat rows of thickness 1 followed by one image row, so rows(1000) has exactly 1000
// entries. n must be at least 1.
Json rows(std::size_t n) {
    Json out = repeated(Json::parse(R"({"radius": null, "thick": 1, "glass": "", "sd": 10})"), n - 1);
    out.push_back(Json::parse(R"({"radius": null, "thick": 0, "glass": "", "sd": 10, "isImg": true})"));
    return out;
}

// args with key set to value.
Json with(Json args, const std::string& key, Json value) {
    // args is taken by value, so the helper returns an edited copy. Nesting, as in
    // with(with(spot(), ...), ...), changes two keys.
    args[key] = std::move(value);
    return args;
}

// Each builder gives a complete, valid argument object for one command. The cases then replace a
// single key, so any refusal can only come from that key.
Json spot() {
    return {{"surfaces", singlet()}, {"fields", {0.0}}, {"wavelengths", {0.5876}}, {"nRays", 6}};
}
Json seidel() { return {{"surfaces", singlet()}, {"fieldAngle", 10.0}, {"wavelength", 0.5876}}; }
Json distortion() { return {{"surfaces", singlet()}, {"maxField", 10.0}, {"wavelength", 0.5876}, {"nPoints", 5}}; }
Json wavefront() {
    return {{"surfaces", singlet()}, {"fieldAngle", 0.0}, {"wavelength", 0.5876}, {"gridSize", 16}, {"fNumber", 5.0}};
}
Json prescription() {
    return {{"surfaces", singlet()}, {"fields", {0.0}}, {"wavelength", 0.5876}, {"nRays", 3}};
}
Json tmm() {
    return {{"layers", Json::array()}, {"wlMinNm", 400.0}, {"wlMaxNm", 700.0}, {"nPoints", 10}, {"nSubstrate", 1.52}};
}
Json layer(double thickness) { return {{"material", "MgF2"}, {"thickness_nm", thickness}}; }

// Builds the expected refusal text: refused("fields", "trace_prescription", "x") gives "invalid
// args `fields` for command `trace_prescription`: x".
std::string refused(const char* key, const char* command, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// Each case oversizes or misvalues one key and expects ok false with exactly that text. The limits
// seen are 100 wavelengths or fields, 1000 rows or layers, 65536 grid values and 100 coefficient
// terms per row. Coefficient refusals name the row index, for an object row and for a row given as
// a positional array alike.
TEST(ArgumentLimits, ListsLongerThanAnyDesignAreRefusedBeforeWork) {
    // Shared tail of the angle refusals. The bound is inclusive: 90 and -90 are answered in the
    // next test, while 90.5, -91, 180 and 1e308 are refused.
    const std::string angle = "expected a finite field angle with |angle| <= 90 degrees";
    // command names the router entry, args is the whole argument object, and text is the exact
    // refusal expected.
    struct Case {
        const char* command;
        Json args;
        std::string text;
    } cases[] = {
        {"spot_diagram", with(spot(), "wavelengths", repeated(0.55, 100000)),
         refused("wavelengths", "spot_diagram", "invalid length 100000, expected at most 100 wavelengths")},
        {"trace_prescription", with(prescription(), "fields", repeated(0.0, 101)),
         refused("fields", "trace_prescription", "invalid length 101, expected at most 100 fields")},
        {"wavefront_map", with(wavefront(), "surfaces", rows(14000)),
         refused("surfaces", "wavefront_map", "invalid length 14000, expected at most 1000 rows")},
        {"paraxial_analysis", {{"surfaces", rows(1001)}, {"wavelength", 0.55}},
         refused("surfaces", "paraxial_analysis", "invalid length 1001, expected at most 1000 rows")},
        {"huygens_psf",
         {{"opdGrid", repeated(0.0, 65537)}, {"gridSize", 8}, {"fNumber", 5.0}, {"eflMm", 50.0}, {"wavelength", 0.55}},
         refused("opdGrid", "huygens_psf", "invalid length 65537, expected at most 65536 grid values")},
        {"compute_coating_tmm", with(tmm(), "layers", repeated(layer(100), 1001)),
         refused("layers", "compute_coating_tmm", "invalid length 1001, expected at most 1000 layers")},
        {"paraxial_analysis",
         {{"surfaces", Json::array({{{"thick", 1}, {"glass", ""}, {"sd", 1}, {"asphereCoeffs", repeated(0.0, 101)}}})},
          {"wavelength", 0.55}},
         refused("surfaces", "paraxial_analysis",
                 "invalid length 101, expected at most 100 asphereCoeffs terms in row 0")},
        {"paraxial_analysis",
         {{"surfaces", Json::array({Json::array({"Standard", nullptr, 1, "", 1, false, false, 0, Json::array(), 0,
                                                 nullptr, nullptr, 0, 0, repeated({3, 0.0}, 101)})})},
          {"wavelength", 0.55}},
         refused("surfaces", "paraxial_analysis", "invalid length 101, expected at most 100 oddCoeffs terms in row 0")},
        // Nonsense physics, each named by its argument.
        {"paraxial_analysis", {{"surfaces", singlet()}, {"wavelength", -0.5}},
         refused("wavelength", "paraxial_analysis", "invalid value: floating point `-0.5`, expected a finite wavelength > 0")},
        {"paraxial_analysis", {{"surfaces", singlet()}, {"wavelength", 0}},
         refused("wavelength", "paraxial_analysis", "invalid value: integer `0`, expected a finite wavelength > 0")},
        {"spot_diagram", with(spot(), "wavelengths", {0.55, -1}),
         refused("wavelengths", "spot_diagram", "invalid value: integer `-1` at index 1, expected a finite wavelength > 0")},
        {"distortion_curve", with(distortion(), "maxField", 1e308),
         refused("maxField", "distortion_curve", "invalid value: floating point `1e+308`, " + angle)},
        {"seidel_aberrations", with(seidel(), "fieldAngle", 1e308),
         refused("fieldAngle", "seidel_aberrations", "invalid value: floating point `1e+308`, " + angle)},
        {"seidel_aberrations", with(seidel(), "fieldAngle", -91),
         refused("fieldAngle", "seidel_aberrations", "invalid value: integer `-91`, " + angle)},
        {"wavefront_map", with(wavefront(), "fieldAngle", 90.5),
         refused("fieldAngle", "wavefront_map", "invalid value: floating point `90.5`, " + angle)},
        {"vignetting_map", {{"surfaces", singlet()}, {"maxField", 180.0}, {"wavelength", 0.55}, {"nRays", 100},
                            {"nFieldSamples", 5}},
         refused("maxField", "vignetting_map", "invalid value: floating point `180.0`, " + angle)},
        {"compute_coating_tmm", with(tmm(), "layers", {layer(100), layer(-5)}),
         refused("layers", "compute_coating_tmm",
                 "invalid value: floating point `-5.0` at layer 1, expected a thickness_nm >= 0")},
        {"compute_coating_tmm", with(tmm(), "nSubstrate", -1.5),
         refused("nSubstrate", "compute_coating_tmm", "invalid value: floating point `-1.5`, expected a finite index > 0")},
        {"compute_coating_tmm", with(tmm(), "nSubstrate", 0),
         refused("nSubstrate", "compute_coating_tmm", "invalid value: floating point `0.0`, expected a finite index > 0")},
        {"compute_coating_tmm", with(tmm(), "wlMinNm", 0),
         refused("wlMinNm", "compute_coating_tmm", "invalid value: floating point `0.0`, expected a finite wavelength > 0")},
        {"compute_coating_tmm", with(tmm(), "wlMinNm", -400),
         refused("wlMinNm", "compute_coating_tmm",
                 "invalid value: floating point `-400.0`, expected a finite wavelength > 0")},
        {"compute_coating_tmm", with(tmm(), "wlMaxNm", 300),
         refused("wlMaxNm", "compute_coating_tmm",
                 "invalid value: floating point `300.0`, expected a finite wavelength above wlMinNm 400.0")},
        {"compute_coating_tmm", with(tmm(), "wlMaxNm", 400),
         refused("wlMaxNm", "compute_coating_tmm",
                 "invalid value: floating point `400.0`, expected a finite wavelength above wlMinNm 400.0")},
        // A value of the wrong kind keeps the decoder's own message.
        {"spot_diagram", with(spot(), "wavelengths", {"red", -1}),
         refused("wavelengths", "spot_diagram", "invalid type: string \"red\", expected f64")},
    };
    // One handle serves every case; invoke takes the command name, the argument object and this
    // handle.
    NullAppHandle app;
    for (const Case& c : cases) {
        // Timing each call shows the refusal happens in decoding. Tracing 14000 rows or 100000
        // wavelengths would far exceed the 2 s bound, and the bound leaves room for slow machines.
        const auto start = std::chrono::steady_clock::now();
        Reply r = invoke(c.command, c.args, app);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The text must match exactly, including how the value is printed. A wavelength of 0
        // appears as integer `0`, while nSubstrate 0 and wlMinNm 0 appear as floating point `0.0`,
        // and 1e308 as `1e+308`. For ["red", -1] the type message for "red" is the one reported,
        // not the range error for -1.
        EXPECT_FALSE(r.ok) << c.command;
        // wlMaxNm must lie strictly above wlMinNm: both 300 and 400 are refused against 400.
        EXPECT_EQ(r.text, c.text) << c.command;
        // Refused while decoding: far below the seconds the work would take.
        EXPECT_LT(seconds, 2.0) << c.text;
    }
}

// The limits themselves, and values short of them, are accepted; the
// commands' own clamps and defaults still apply where the Parts give them.
TEST(ArgumentLimits, ValuesWithinTheLimitsAndClampedValuesAreAnswered) {
    // Each case sits at a limit or just inside one, or relies on a command's own clamp or default,
    // and must be answered ok. rows(1000) and 100 fields pass where 1001 and 101 were refused.
    // maxField -5 and fNumber -1 fall back to defaults. Object-height fields of 120 pass because
    // the angle bound applies only to angles. A 0 nm layer, nPoints 100000 and the tiny range
    // 0.001 to 0.002 nm pass because only sign and order are checked.
    struct Case {
        const char* command;
        Json args;
    } cases[] = {
        {"paraxial_analysis", {{"surfaces", rows(1000)}, {"wavelength", 0.55}}},
        {"trace_prescription", with(with(prescription(), "fields", repeated(1.0, 100)), "nRays", 100)},
        {"trace_prescription", with(prescription(), "nRays", 20000)},  // its own clamp (10,000)
        {"trace_with_field", {{"fieldAngle", 0.0}, {"nRays", 1000000}}},  // its own clamp
        {"spot_diagram", with(spot(), "wavelengths", repeated(0.55, 100))},
        {"seidel_aberrations", with(seidel(), "fieldAngle", -89.9)},
        // The page's field editor goes up to 90 either way.
        {"seidel_aberrations", with(seidel(), "fieldAngle", 90)},
        {"distortion_curve", with(distortion(), "maxField", 90.0)},
        {"wavefront_map", with(wavefront(), "fieldAngle", -90.0)},
        {"distortion_curve", with(distortion(), "maxField", -5.0)},  // not > 0: the default field
        {"wavefront_map", with(wavefront(), "fNumber", -1.0)},       // not > 0: the default f-number
        // Object heights are no angles: fields beyond 90 in their units.
        {"spot_diagram", with(with(spot(), "fields", {120.0}), "fieldType", "object_height")},
        {"chromatic_aberration", {{"surfaces", singlet()}, {"fields", {0.0, 120.0}}, {"nRays", 30}}},
        {"compute_coating_tmm", with(with(tmm(), "layers", {layer(0), layer(100)}), "nPoints", 100000)},
        {"compute_coating_tmm", with(with(tmm(), "wlMinNm", 0.001), "wlMaxNm", 0.002)},
    };
    NullAppHandle app;
    for (const Case& c : cases) {
        Reply r = invoke(c.command, c.args, app);
        // The reply text is printed on failure, so an unexpected refusal shows which limit fired.
        EXPECT_TRUE(r.ok) << c.command << ": " << r.text;
    }
}

}  // namespace
}  // namespace app_lib
