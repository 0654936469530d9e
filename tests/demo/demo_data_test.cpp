// The demo-data batch: file contents, console lines, failures.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/json_codec.hpp"
#include "demo/demo_data.hpp"
#include "glass_lookup.hpp"
#include "prismor/catalog.hpp"

namespace fs = std::filesystem;
using app_lib::compute_demo_data;
using app_lib::demo_presets;

namespace {

// Reads a whole file as bytes, for exact comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

app_lib::json::Json load(const fs::path& p) { return app_lib::json::Json::parse(slurp(p)); }

// There is one scratch root per process id, so test processes running at once don't clash.
fs::path scratch_root() { return fs::temp_directory_path() / ("brindaso-demo-" + std::to_string(::getpid())); }

// Removes this process's scratch directories when the tests end.
struct ScratchCleanup : ::testing::Environment {
    void TearDown() override { fs::remove_all(scratch_root()); }
};
// Registered during static initialization, so the cleanup runs once after all tests. googletest
// takes ownership of the environment, and the pointer is kept only to force that call.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

fs::path fresh_dir(const std::string& name) {
    fs::path dir = scratch_root() / name;
    // Clears whatever an earlier run left but does not create the directory; the caller or the
    // batch does that.
    fs::remove_all(dir);
    return dir;
}

// One batch run shared by the content tests.
struct Batch {
    // The output sits two levels below a fresh directory, so the batch must create the missing
    // parents itself.
    fs::path dir = fresh_dir("shared") / "nested" / "out";
    std::string console;
    std::string error;
    int status = -1;
    Batch() {
        std::ostringstream out;
        // The batch writes progress to the stream and its failure text to error; a status of 0
        // means success.
        status = compute_demo_data(dir.string(), out, &error);
        console = out.str();
    }
};

const Batch& batch() {
    // Built on first use and then shared, so the batch runs once however many content tests read
    // it.
    static const Batch b;
    return b;
}

// These are the eleven files each design's directory must hold, no more and no fewer.
const char* const kFiles[] = {"trace_prescription.json", "paraxial_analysis.json", "spot_diagram.json",
                              "ray_fan.json",            "wavefront_map.json",     "chromatic_aberration.json",
                              "seidel_aberrations.json", "distortion_curve.json",  "vignetting_map.json",
                              "through_focus_mtf.json",  "_meta.json"};

}  // namespace

TEST(DemoGlass, EveryGlassOfTheDesignsResolvesInTheBuiltInDatabase) {
    // The fallback catalog must be the glass database of the source tree.
    EXPECT_EQ(fs::weakly_canonical(app_lib::fallback_catalog_dir()),
              fs::weakly_canonical(fs::path(BRINDASO_SOURCE_DIR) / "database" / "glass"));
    app_lib::prismor::GlassCatalog catalog(app_lib::fallback_catalog_dir());
    std::set<std::string> seen;
    for (const auto& design : demo_presets()) {
        for (const auto& row : design.rows) {
            // Rows without glass are skipped and each name is looked up once; thirteen distinct
            // names occur across all designs.
            if (row.glass.empty() || !seen.insert(row.glass).second) continue;
            auto glass = catalog.get(row.glass);
            EXPECT_TRUE(bool(glass)) << design.name << ": " << row.glass << ": " << glass.error;
        }
    }
    EXPECT_EQ(seen.size(), 13u);
}

TEST(DemoBatch, WritesElevenFilesPerDesignIntoNewNestedDirectory) {
    const Batch& b = batch();
    ASSERT_EQ(b.status, 0) << b.error;
    ASSERT_EQ(demo_presets().size(), 6u);
    for (const auto& design : demo_presets()) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(b.dir / design.name)) names.insert(e.path().filename().string());
        // The set comparison fails on an extra file as well as on a missing one.
        EXPECT_EQ(names, std::set<std::string>(std::begin(kFiles), std::end(kFiles))) << design.name;
    }
}

TEST(DemoBatch, CookeTripletFirstOrderAndMeta) {
    const fs::path dir = batch().dir / "cooke-triplet";
    auto para = load(dir / "paraxial_analysis.json");
    EXPECT_NEAR(para["efl"].get<double>(), 50.0000, 1e-4);
    EXPECT_NEAR(para["bfl"].get<double>(), 42.4151, 1e-4);
    EXPECT_NEAR(para["fno"].get<double>(), 5.0000, 1e-4);

    const std::string meta = slurp(dir / "_meta.json");
    // fno is dumped by the same JSON writer, so its digits match the file byte for byte.
    const std::string fno = app_lib::json::dump(para["fno"]);
    // Keys come in the order fields, fno, primaryWavelength, wavelengths. Field angles print with
    // a decimal point and wavelengths as whole numbers.
    EXPECT_EQ(meta, "{\"fields\":[0.0,14.0,20.0],\"fno\":" + fno +
                        ",\"primaryWavelength\":1,\"wavelengths\":[480,550,650]}");
    const std::string tessar = slurp(batch().dir / "tessar" / "_meta.json");
    EXPECT_TRUE(tessar.starts_with("{\"fields\":[0.0,10.0,20.5],\"fno\":")) << tessar;
    EXPECT_TRUE(tessar.ends_with(",\"primaryWavelength\":1,\"wavelengths\":[486,588,656]}")) << tessar;
}

// The call arguments show in the replies: counts, grid sizes, wavelengths.
TEST(DemoBatch, FilesCarryTheBatchArguments) {
    const fs::path dir = batch().dir / "tessar";
    auto trace = load(dir / "trace_prescription.json");
    // Every count below comes from the batch's arguments. There are three fields up to 20.5°, nine
    // rays per field and 41 pupil points per fan. The wavefront grid has 32 points at the primary
    // wavelength. Distortion and vignetting use 21 field angles, and through-focus uses 21 defocus
    // steps from −0.2 to 0.2 mm at 50 cycles/mm.
    ASSERT_EQ(trace["fields"].size(), 3u);
    EXPECT_EQ(trace["fields"][2]["angle"].get<double>(), 20.5);
    EXPECT_EQ(trace["fields"][0]["rays"].size(), 9u);

    auto spot = load(dir / "spot_diagram.json");
    ASSERT_EQ(spot["fields"].size(), 3u);
    EXPECT_EQ(spot["fields"][0]["per_wavelength"].size(), 3u);
    EXPECT_EQ(spot["fields"][0]["per_wavelength"][1]["wavelength"].get<double>(), 0.58756);

    auto fan = load(dir / "ray_fan.json");
    EXPECT_EQ(fan["fields"][1]["per_wavelength"][2]["tan_pupil"].size(), 41u);

    auto maps = load(dir / "wavefront_map.json");
    ASSERT_TRUE(maps.is_array());
    ASSERT_EQ(maps.size(), 3u);
    for (const auto& m : maps) {
        EXPECT_EQ(m["grid_size"].get<int>(), 32);
        EXPECT_EQ(m["wavelength"].get<double>(), 0.58756);
    }

    auto chroma = load(dir / "chromatic_aberration.json");
    EXPECT_EQ(chroma["field_angles_deg"].size(), 3u);

    auto dist = load(dir / "distortion_curve.json");
    ASSERT_EQ(dist["field_angles_deg"].size(), 21u);
    // The angle scan ends exactly at the largest field, 20.5°.
    EXPECT_DOUBLE_EQ(dist["field_angles_deg"][20].get<double>(), 20.5);

    auto vig = load(dir / "vignetting_map.json");
    ASSERT_EQ(vig["field_angles_deg"].size(), 21u);
    EXPECT_DOUBLE_EQ(vig["field_angles_deg"][20].get<double>(), 20.5);

    auto focus = load(dir / "through_focus_mtf.json");
    ASSERT_EQ(focus["defocus_mm"].size(), 21u);
    EXPECT_EQ(focus["frequency"].get<double>(), 50.0);
    EXPECT_NEAR(focus["defocus_mm"][0].get<double>(), -0.2, 1e-12);
    EXPECT_NEAR(focus["defocus_mm"][20].get<double>(), 0.2, 1e-12);
}

TEST(DemoBatch, ConsoleLinesOfOneDesignAndTheEnd) {
    const std::string& c = batch().console;
    const std::string rule(50, '=');
    // The whole first design block must match: the banner, one line per written file, and a
    // progress line per field before the wavefront file.
    const std::string cooke = "\n" + rule + "\nComputing: cooke-triplet\n" + rule +
                              "\n"
                              "  -> trace_prescription.json\n"
                              "  -> paraxial_analysis.json\n"
                              "  -> spot_diagram.json\n"
                              "  -> ray_fan.json\n"
                              "  wavefront_map field 0\u00b0...\n"
                              "  wavefront_map field 14\u00b0...\n"
                              "  wavefront_map field 20\u00b0...\n"
                              "  -> wavefront_map.json\n"
                              "  -> chromatic_aberration.json\n"
                              "  -> seidel_aberrations.json\n"
                              "  -> distortion_curve.json\n"
                              "  -> vignetting_map.json\n"
                              "  -> through_focus_mtf.json\n"
                              "  -> _meta.json\n"
                              "\n" + rule + "\nComputing: tessar\n";
    EXPECT_EQ(c.substr(0, cooke.size()), cooke);
    // Field angles print in shortest form: 20.5 and 0.7 keep their decimals, while 0, 1 and 10
    // show none.
    EXPECT_NE(c.find("  wavefront_map field 0\u00b0...\n  wavefront_map field 10\u00b0...\n"
                     "  wavefront_map field 20.5\u00b0...\n"),
              std::string::npos);
    EXPECT_NE(c.find("  wavefront_map field 0.7\u00b0...\n  wavefront_map field 1\u00b0...\n"), std::string::npos);
    // After the last design come two empty lines, then the closing message.
    const std::string end = "  -> _meta.json\n\n\nAll presets computed successfully.\n";
    ASSERT_GE(c.size(), end.size());
    EXPECT_EQ(c.substr(c.size() - end.size()), end);
}

TEST(DemoBatch, SecondRunRewritesIdenticalFilesBarTheTraceTiming) {
    const Batch& first = batch();
    // Into the same directory: every file is replaced.
    std::ostringstream out;
    std::string error;
    // Running again into the filled directory must succeed and print exactly the same lines.
    ASSERT_EQ(compute_demo_data(first.dir.string(), out, &error), 0) << error;
    EXPECT_EQ(out.str(), first.console);
    const fs::path other = fresh_dir("second");
    ASSERT_EQ(compute_demo_data(other.string(), out, &error), 0) << error;
    for (const auto& design : demo_presets()) {
        for (const char* file : kFiles) {
            std::string a = slurp(first.dir / design.name / file);
            std::string b = slurp(other / design.name / file);
            // The trace message differs between runs in its timing part. Only its first 20
            // characters are compared, and then it is dropped; everything else must be identical.
            if (std::string(file) == "trace_prescription.json") {
                auto ja = app_lib::json::Json::parse(a), jb = app_lib::json::Json::parse(b);
                EXPECT_EQ(ja["message"].get<std::string>().substr(0, 20),
                          jb["message"].get<std::string>().substr(0, 20));
                ja.erase("message");
                jb.erase("message");
                EXPECT_EQ(ja, jb) << design.name;
            } else {
                EXPECT_EQ(a, b) << design.name << "/" << file;
            }
        }
    }
}

TEST(DemoBatchFailure, DirectoryThatCannotBeCreatedStopsAfterFirstBanner) {
    const fs::path base = fresh_dir("blocked");
    fs::create_directories(base);
    std::ofstream(base / "plain-file") << "x";
    std::ostringstream out;
    std::string error;
    // A plain file where a directory should be makes directory creation fail.
    EXPECT_NE(compute_demo_data((base / "plain-file" / "sub").string(), out, &error), 0);
    // The error text is the step name plus the system's message for the failure.
    EXPECT_EQ(error, "create output dir: Not a directory");
    const std::string rule(50, '=');
    // Output stops right after the first design's banner, because its directory is created only
    // after the banner is printed.
    EXPECT_EQ(out.str(), "\n" + rule + "\nComputing: cooke-triplet\n" + rule + "\n");
}

TEST(DemoBatchFailure, UnwritableFileReportsItsPathAndKeepsEarlierFiles) {
    const fs::path dir = fresh_dir("unwritable");
    // A directory occupying the second file's path makes that write fail after the first file has
    // been written.
    fs::create_directories(dir / "cooke-triplet" / "paraxial_analysis.json");
    std::ostringstream out;
    std::string error;
    EXPECT_NE(compute_demo_data(dir.string(), out, &error), 0);
    EXPECT_EQ(error, (dir / "cooke-triplet" / "paraxial_analysis.json").string() + ": Is a directory");
    EXPECT_TRUE(fs::is_regular_file(dir / "cooke-triplet" / "trace_prescription.json"));
    // The batch stops at the first failure, so the next design never starts.
    EXPECT_FALSE(fs::exists(dir / "tessar"));
    // 29 is the length of "  -> trace_prescription.json\n" (5 + 23 + 1), so the last console line
    // names the file written before the failure.
    EXPECT_EQ(out.str().substr(out.str().size() - 29), "  -> trace_prescription.json\n");
}

// Through the program entry: one line on standard error, status 101.
TEST(DemoBatchFailure, ProgramEndsWith101AndOneErrorLine) {
    // Finds the program next to the test binary through the Linux /proc link; builds without it
    // skip this test.
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "brindaso";
    if (!fs::exists(exe)) GTEST_SKIP() << "no brindaso program in this build";
    const fs::path base = fresh_dir("program");
    fs::create_directories(base);
    std::ofstream(base / "plain-file") << "x";
    const std::string cmd = exe.string() + " --compute-demo-data " + (base / "plain-file" / "sub").string() +
                            " >" + (base / "stdout").string() + " 2>" + (base / "stderr").string();
    // std::system returns a wait status, so the exit code is read with WIFEXITED and WEXITSTATUS.
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 101);
    EXPECT_EQ(slurp(base / "stderr"), "create output dir: Not a directory\n");
    const std::string rule(50, '=');
    // Standard output holds the same banner as the library call gives.
    EXPECT_EQ(slurp(base / "stdout"), "\n" + rule + "\nComputing: cooke-triplet\n" + rule + "\n");
}
