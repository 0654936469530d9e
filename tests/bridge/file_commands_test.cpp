/*
 * Tests the file commands through invoke, each test in its own temporary folder. read_file answers
 * a file's bytes as a JSON string or an operating-system style error. write_file and write_bytes
 * replace a target whole and refuse relative paths, and quit_app sets the handle's exit status.
 * The FileCommands fixture creates and removes the folder and offers helpers to build paths, write
 * and read bytes and count entries. The write tests use the entry count to show that no temporary
 * file survives.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/router.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name make the folder unique. Removing it first clears anything
        // an earlier interrupted run left behind.
        dir = fs::temp_directory_path() / ("brindaso-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // One test makes the folder read-only, so owner rights are restored first to let
        // remove_all delete its contents.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }

    Reply call(std::string_view name, json::Json args) { return invoke(name, args, app); }
    // Joins name to the absolute temporary folder, since the commands refuse relative paths.
    std::string p(const char* name) const { return (dir / name).string(); }
    static std::string slurp(const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& f, std::string_view bytes) {
        std::ofstream(f, std::ios::binary) << bytes;
    }
    // Counts the entries directly in dir, to show that no temporary file was left behind.
    std::size_t entries() const { return std::distance(fs::directory_iterator(dir), {}); }

    fs::path dir;
    NullAppHandle app;
};

TEST_F(FileCommands, ReadAnswersTheBytesAsStoredOrTheSystemsError) {
    put(dir / "empty", "");
    // A byte-order mark and CRLF must come back unchanged, escaped inside the JSON string.
    put(dir / "bom", "\xEF\xBB\xBFline\r\nnext");
    struct Case {
        std::string path;
        bool ok;
        std::string text;
    } cases[] = {
        {p("empty"), true, "\"\""},
        {p("bom"), true, "\"\xEF\xBB\xBFline\\r\\nnext\""},
        {p("missing"), false, "No such file or directory (os error 2)"},
        {p("missing/deeper"), false, "No such file or directory (os error 2)"},
        {dir.string(), false, "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        // The errors carry the system's own wording and error number.
        Reply r = call("read_file", {{"path", c.path}});
        EXPECT_EQ(r.ok, c.ok) << c.path;
        EXPECT_EQ(r.text, c.text) << c.path;
    }
}

// Only regular files up to the limit are read; anything that would never end
// or never answer is refused at once.
TEST_F(FileCommands, ReadRefusesWhatIsNotARegularFileOfBoundedSize) {
    // A fifo would block a reader forever and /dev/zero never ends. The symlink case shows the
    // check applies to where a link leads.
    ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big", std::ios::binary);
    }
    // 256 << 20 is 268435456, the limit in the message, so this file is 268435457 bytes and must
    // be refused without being read.
    fs::resize_file(dir / "big", (256ull << 20) + 1);  // sparse: nothing is written
    fs::create_symlink("/dev/zero", dir / "zero-link");
    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {p("fifo"), "not a regular file: \"" + p("fifo") + "\""},
        {"/dev/zero", "not a regular file: \"/dev/zero\""},
        {p("zero-link"), "not a regular file: \"" + p("zero-link") + "\""},
        {p("big"), "file too large: 268435457 bytes, limit 268435456"},
        {"in.txt", "not an absolute path: \"in.txt\""},
        {"./in.txt", "not an absolute path: \"./in.txt\""},
        {"", "not an absolute path: \"\""},
    };
    for (const Case& c : cases) {
        Reply r = call("read_file", {{"path", c.path}});
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.text, c.text) << c.path;
    }
}

TEST_F(FileCommands, ReadRejectsEveryKindOfInvalidUtf8) {
    // Each string is a different malformed form, and all of them share one message.
    const char* bad[] = {"\xFF", "ab\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"};
    for (const char* bytes : bad) {
        put(dir / "bad", bytes);
        Reply r = call("read_file", {{"path", p("bad")}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "stream did not contain valid UTF-8");
    }
    // A valid string of multi-byte sequences must be accepted.
    put(dir / "good", "\xF0\x9F\x94\xAD \xE2\x80\x94 \xC3\xA9");
    EXPECT_TRUE(call("read_file", {{"path", p("good")}}).ok);
}

TEST_F(FileCommands, WritesReplaceTheWholeFileAndKeepItsPermissions) {
    put(dir / "f", "a much longer old content");
    ::chmod(p("f").c_str(), 0640);
    // The new content is shorter than the old, so any leftover tail would show. The 0640 mode set
    // above must still hold on the replaced file.
    Reply r = call("write_file", {{"path", p("f")}, {"content", "short \xC3\xA9"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(slurp(dir / "f"), "short \xC3\xA9");
    EXPECT_EQ(fs::status(dir / "f").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Bytes 0, 1 and 255 are written raw. An empty array then truncates the file to zero bytes but
    // keeps it.
    EXPECT_TRUE(call("write_bytes", {{"path", p("b")}, {"data", json::Json::array({0, 1, 255})}}).ok);
    EXPECT_EQ(slurp(dir / "b"), std::string("\x00\x01\xFF", 3));
    EXPECT_TRUE(call("write_bytes", {{"path", p("b")}, {"data", json::Json::array()}}).ok);
    EXPECT_TRUE(fs::exists(dir / "b"));
    EXPECT_EQ(fs::file_size(dir / "b"), 0u);
    EXPECT_EQ(entries(), 2u);  // no temporary file left
}

// A picture arrives as the text of a long array of byte values.
TEST_F(FileCommands, WriteBytesFromArgumentTextWritesEveryByte) {
    std::string bytes, list;
    // Each byte comes from its index: i = 0 gives 0, and i = 8 gives (1048 + 1) % 256 = 25. list
    // holds the same values as comma-separated decimal text.
    for (std::size_t i = 0; i < 300000; ++i) {
        bytes += static_cast<char>((i * 131 + i / 7) % 256);
        if (i) list += ',';
        list += std::to_string(static_cast<unsigned char>(bytes.back()));
    }
    // Builds the raw argument text that invoke decodes. dump() quotes and escapes the path.
    auto args = [&](const char* name, const std::string& data) {
        return "{\"path\": " + json::Json(p(name)).dump() + ", \"data\": [" + data + "]}";
    };
    Reply r = invoke("write_bytes", args("pic.png", list), app);
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(slurp(dir / "pic.png"), bytes);

    // One value out of range anywhere: nothing written, the usual message.
    put(dir / "kept", "old");
    // One 256 after 300000 valid values makes the whole call fail in decoding, so the existing
    // file keeps "old".
    r = invoke("write_bytes", args("kept", list + ",256"), app);
    EXPECT_EQ(r.text, "invalid args `data` for command `write_bytes`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(slurp(dir / "kept"), "old");
}

TEST_F(FileCommands, WriteThroughASymlinkKeepsTheLink) {
    put(dir / "target", "old");
    // Writing through the link must change the target and leave link a symlink, not a regular
    // file.
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(call("write_file", {{"path", p("link")}, {"content", "new"}}).ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "target"), "new");
}

TEST_F(FileCommands, FailedWritesLeaveTheOldFileAndNoTemporary) {
    // Into a missing folder: not created.
    Reply r = call("write_file", {{"path", p("nope/f")}, {"content", "x"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "No such file or directory (os error 2)");
    // The write must not create the missing folder.
    EXPECT_FALSE(fs::exists(dir / "nope"));

    // Onto a directory.
    fs::create_directory(dir / "sub");
    r = call("write_file", {{"path", p("sub")}, {"content", "x"}});
    EXPECT_EQ(r.text, "Is a directory (os error 21)");

    // Bad bytes fail in decoding before anything is touched.
    put(dir / "kept", "old");
    r = call("write_bytes", {{"path", p("kept")}, {"data", json::Json::array({1, 256})}});
    EXPECT_EQ(r.text, "invalid args `data` for command `write_bytes`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(slurp(dir / "kept"), "old");

    // A folder nobody may write into (root may write anywhere: skip then).
    if (::geteuid() != 0) {
        // With read and execute only, the folder can be listed but no file can be created in it.
        // Rights are restored before kept is read.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        r = call("write_file", {{"path", p("kept")}, {"content", "new"}});
        EXPECT_EQ(r.text, "Permission denied (os error 13)");
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(slurp(dir / "kept"), "old");
    }
    EXPECT_EQ(entries(), 2u);  // sub and kept
}

TEST_F(FileCommands, WritesRefuseRelativePaths) {
    const std::string cwd = fs::current_path();
    // Inside dir any relative write would land there, so entries() of 0 proves nothing was
    // written. The old working folder is restored before the checks.
    fs::current_path(dir);
    Reply a = call("write_file", {{"path", "rel.txt"}, {"content", "x"}});
    Reply b = call("write_bytes", {{"path", "sub/rel.bin"}, {"data", json::Json::array({1})}});
    fs::current_path(cwd);
    EXPECT_EQ(a.text, "not an absolute path: \"rel.txt\"");
    EXPECT_EQ(b.text, "not an absolute path: \"sub/rel.bin\"");
    EXPECT_FALSE(a.ok || b.ok);
    EXPECT_EQ(entries(), 0u);
}

// A write killed part-way leaves "<target>.tmp-XXXXXX"; the next write of the
// same target removes it, and nothing else: not another target's, not a
// name of another pattern, not one a live writer still holds.
TEST_F(FileCommands, NextWriteRemovesStaleTemporariesOfItsTarget) {
    // Only "f.tmp-" followed by six characters is a stale temporary of f. Three characters, a .bak
    // suffix, target g, a directory and a locked file must all stay.
    for (const char* name : {"f.tmp-Ab12Cd", "f.tmp-zzzzzz", "f.tmp-abc", "f.tmp-Ab12Cd.bak", "g.tmp-Ab12Cd",
                             "f.tmp-LIVE01"}) {
        put(dir / name, "partial");
    }
    fs::create_directory(dir / "f.tmp-DIR000");
    int live = ::open(p("f.tmp-LIVE01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // The exclusive flock stands for a live writer and is held until the write has returned.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    EXPECT_TRUE(call("write_file", {{"path", p("f")}, {"content", "whole"}}).ok);
    ::close(live);

    EXPECT_EQ(slurp(dir / "f"), "whole");
    EXPECT_FALSE(fs::exists(dir / "f.tmp-Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir / "f.tmp-zzzzzz"));
    for (const char* kept : {"f.tmp-abc", "f.tmp-Ab12Cd.bak", "g.tmp-Ab12Cd", "f.tmp-LIVE01", "f.tmp-DIR000"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
    // Six entries are left: f plus the five kept names.
    EXPECT_EQ(entries(), 6u);
}

TEST(QuitApp, AsksTheHostToExitWithStatusZero) {
    NullAppHandle app;
    Reply r = invoke("quit_app", json::Json::object(), app);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
    // NullAppHandle records the requested exit status, which must be 0.
    EXPECT_EQ(app.exit_status, 0);
}

}  // namespace
}  // namespace app_lib
