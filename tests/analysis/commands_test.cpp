// The analysis commands end to end through the bridge.
#include <gtest/gtest.h>

#include <string>

#include "bridge/router.hpp"
#include "start_design.hpp"

namespace app_lib {
namespace {

// Each call routes one command by name through the bridge with a fresh NullAppHandle and returns
// the raw Reply.
Reply call(std::string_view name, const std::string& args) {
    NullAppHandle app;
    return invoke(name, std::string_view(args), app);
}

// The start design as a JSON array, spliced into each argument object as its surfaces value.
std::string rows() { return testing::start_design_json(); }

TEST(AnalysisCommands, RepliesCarryRecordKeysInOrder) {
    const struct {
        const char* name;
        std::string args;
        std::vector<std::string> keys;
    } cases[] = {
        {"paraxial_analysis", R"({"surfaces":)" + rows() + R"(,"wavelength":0.5876})",
         {"efl", "bfl", "fno", "na", "total_length", "entrance_pupil_radius", "entrance_pupil_diam", "failure",
          "failed_surface"}},
        {"spot_diagram", R"({"surfaces":)" + rows() + R"(,"fields":[0,14],"wavelengths":[0.5876],"nRays":6,"fieldType":null,"objectDist":null,"objectNa":null,"sampling":"hexapolar"})",
         {"fields"}},
        {"ray_fan", R"({"surfaces":)" + rows() + R"(,"fields":[0,20],"wavelengths":[0.5876],"nRays":41})", {"fields"}},
        {"find_best_focus_rms", R"({"surfaces":)" + rows() + R"(,"fields":[0],"wavelengths":[0.5876],"defocusRange":2.0,"centerThick":null,"nRings":6,"fieldType":"angle"})",
         {"best_thick", "best_defocus", "best_rms_mm"}},
        {"trace_prescription", R"({"surfaces":)" + rows() + R"(,"fields":[0],"wavelength":0.5876,"nRays":9})",
         {"fields", "surface_z", "n_surfaces", "message"}},
        {"trace_test", "{}", {"n_rays", "n_surfaces", "surfaces", "message"}},
        {"trace_with_field", R"({"fieldAngle":14,"nRays":100})", {"n_rays", "n_surfaces", "surfaces", "message"}},
        {"chromatic_aberration", R"({"surfaces":)" + rows() + R"(,"fields":[0,20],"nRays":60})",
         {"focal_shift_wavelengths", "focal_shift_mm", "focus_f_mm", "focus_c_mm", "axial_color_mm",
          "secondary_spectrum_mm", "field_angles_deg", "lateral_color_um", "failure", "failed_surface"}},
        {"seidel_aberrations", R"({"surfaces":)" + rows() + R"(,"fieldAngle":20,"wavelength":0.5876})",
         {"si", "sii", "siii", "siv", "sv", "cl", "ct", "lagrange_invariant", "per_surface"}},
        {"distortion_curve", R"({"surfaces":)" + rows() + R"(,"maxField":20,"wavelength":0.5876,"nPoints":21})",
         {"field_angles_deg", "actual_heights_mm", "ideal_heights_mm", "distortion_pct", "efl_mm", "failure",
          "failed_surface"}},
        {"vignetting_map", R"({"surfaces":)" + rows() + R"(,"maxField":20,"wavelength":0.5876,"nRays":200,"nFieldSamples":21})",
         {"field_angles_deg", "transmission", "n_rays_ref"}},
    };
    // Comparing whole key vectors catches a missing, extra or reordered key; the expected lists
    // are not alphabetical, so the parsed object must keep the reply's order.
    for (const auto& c : cases) {
        const Reply r = call(c.name, c.args);
        // ASSERT ends the test at the first failing command and prints the reply text as the
        // reason.
        ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
        const json::Json j = *json::parse(r.text);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

// Checks that numbers, nulls and empty results keep their meaning once a reply is serialized and
// parsed again.
TEST(AnalysisCommands, ValuesSurviveTheWire) {
    const json::Json para = *json::parse(
        call("paraxial_analysis", R"({"surfaces":)" + rows() + R"(,"wavelength":0.5876})").text);
    // The start design's effective focal length must come through the JSON round trip within 1e-5.
    EXPECT_NEAR(para["efl"].get<double>(), 50.021896, 1e-5);
    const json::Json spot = *json::parse(
        call("spot_diagram", R"({"surfaces":)" + rows() + R"(,"fields":[0,85],"wavelengths":[0.5876],"nRays":6,"fieldType":"OBJECT_HEIGHT","objectDist":1000,"objectNa":0.004})").text);
    // Object-height mode (case-insensitive word): 7 rays, field value echoed.
    EXPECT_EQ(spot["fields"][0]["per_wavelength"][0]["n_valid"], 7);
    EXPECT_EQ(spot["fields"][1]["field_angle"], 85.0);
    const json::Json lost = *json::parse(
        call("spot_diagram", R"({"surfaces":)" + rows() + R"(,"fields":[85],"wavelengths":[0.5876],"nRays":6})").text);
    // Without a fieldType, 85 is an angle at which every ray is lost: the RMS radius arrives as
    // null while the centroid still arrives as 0.
    EXPECT_TRUE(lost["fields"][0]["per_wavelength"][0]["rms_radius"].is_null());
    EXPECT_EQ(lost["fields"][0]["per_wavelength"][0]["centroid_x"], 0.0);
    const json::Json empty = *json::parse(
        call("trace_prescription", R"({"surfaces":[],"fields":[0,1],"wavelength":0.55,"nRays":9})").text);
    // An empty design is compared as exact text, so this checks the key order, the empty fields
    // array despite two requested fields, and the message.
    EXPECT_EQ(empty.dump(), R"({"fields":[],"surface_z":[],"n_surfaces":0,"message":"No surfaces"})");
}

TEST(AnalysisCommands, UndecodableArgumentsAreRejected) {
    // The object is left open and has no nRays, so each case appends its own ending.
    const std::string fan = R"({"surfaces":)" + rows() + R"(,"fields":[0],"wavelengths":[0.55])";
    const struct {
        const char* name;
        std::string args;
        std::string reason;
    } cases[] = {
        {"ray_fan", fan + R"(,"nRays":6.5})", "invalid type: floating point `6.5`, expected usize"},
        {"ray_fan", fan + R"(,"nRays":-1})", "invalid value: integer `-1`, expected usize"},
        {"ray_fan", fan + "}", "missing required key nRays"},
        {"ray_fan", R"({"surfaces":[{"thick":1,"glass":""}],"fields":[0],"wavelengths":[0.55],"nRays":6})",
         "missing field `sd`"},
        {"spot_diagram", fan + R"(,"nRays":6,"sampling":3})", "invalid type: integer `3`, expected a string"},
        {"find_best_focus_rms", fan + R"(,"nRings":6})", "defocusRange"},
        {"seidel_aberrations", R"({"surfaces":)" + rows() + R"(,"fieldAngle":"x","wavelength":0.55})",
         "invalid type: string \"x\", expected f64"},
    };
    // Every rejection must start with the invalid args prefix, name the command and contain the
    // decoder's reason as a substring; for find_best_focus_rms only the missing key's name is
    // checked.
    for (const auto& c : cases) {
        const Reply r = call(c.name, c.args);
        EXPECT_FALSE(r.ok) << c.name << " " << c.args;
        // rfind from position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(r.text.rfind("invalid args `", 0), 0u) << r.text;
        EXPECT_NE(r.text.find(std::string("for command `") + c.name + "`"), std::string::npos) << r.text;
        EXPECT_NE(r.text.find(c.reason), std::string::npos) << r.text;
    }
}

}  // namespace
}  // namespace app_lib
