/*
 * Tests the start-up helpers of the desktop program. choose_entry reads the argument list to pick
 * either the window or the demo-data batch run, and create_context returns the fixed window
 * configuration. resource_dir finds the program's folder, and glass_dir_in accepts a glass folder
 * only when it is a directory inside the given path. Each helper is a free function tested on its
 * own, with no shared state.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app_start.hpp"

namespace app_lib {
namespace {

TEST(ChooseEntry, OnlyTheExactSwitchAsFirstArgumentSelectsTheBatch) {
    struct Case {
        std::vector<std::string_view> argv;
        bool batch;
        std::string dir;
    } cases[] = {
        {{"brindaso", "--compute-demo-data"}, true, "../ui/demo-data"},
        {{"brindaso", "--compute-demo-data", "out"}, true, "out"},
        {{"brindaso", "--compute-demo-data", "out", "more", "args"}, true, "out"},
        {{"brindaso"}, false, ""},
        {{"brindaso", "x", "--compute-demo-data"}, false, ""},
        {{"brindaso", "--COMPUTE-DEMO-DATA"}, false, ""},
        {{"brindaso", "--compute-demo-data=out"}, false, ""},
        {{"brindaso", "--compute-demo-dat"}, false, ""},
    };
    // Only argv[1] equal byte for byte to --compute-demo-data selects the batch. The output folder
    // is argv[2] when present, otherwise ../ui/demo-data, and later arguments are ignored. A
    // non-batch choice leaves output_dir empty.
    for (const Case& c : cases) {
        EntryChoice e = choose_entry(c.argv);
        EXPECT_EQ(e.batch, c.batch) << c.argv.size();
        EXPECT_EQ(e.output_dir, c.dir);
    }
}

TEST(AppConfig, HoldsTheWindowOfTheProduct) {
    std::optional<AppConfig> c = create_context();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->product_name, "Brindaso");
    EXPECT_EQ(c->version, "0.2.0");
    EXPECT_EQ(c->window_label, "main");
    EXPECT_EQ(c->window_title, "Brindaso");
    EXPECT_EQ(c->page, "index.html");
    EXPECT_EQ(c->width, 1400);
    EXPECT_EQ(c->height, 900);
}

TEST(ResourceDir, IsTheExecutablesFolder) {
    std::optional<std::filesystem::path> dir = resource_dir();
    ASSERT_TRUE(dir);
    // The folder must hold an entry named bridge_tests, the test program itself, so this passes
    // only when run from a binary of that name.
    EXPECT_TRUE(std::filesystem::exists(*dir / "bridge_tests"));
}

TEST(SetupHook, TakesOnlyAGlassDirectoryBesideTheProgram) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart. Folder a gets a plain file named glass, folder b a
    // real glass directory, and root itself has no glass entry.
    fs::path root = fs::temp_directory_path() / ("brindaso-hook-" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b" / "glass");
    std::ofstream(root / "a" / "glass") << "not a folder";
    EXPECT_EQ(glass_dir_in(std::nullopt), std::nullopt);
    EXPECT_EQ(glass_dir_in(root / "missing"), std::nullopt);
    EXPECT_EQ(glass_dir_in(root), std::nullopt);
    EXPECT_EQ(glass_dir_in(root / "a"), std::nullopt);
    EXPECT_EQ(glass_dir_in(root / "b"), root / "b" / "glass");
    fs::remove_all(root);
}

}  // namespace
}  // namespace app_lib
