/*
 * Tests the updater against a loopback HTTP server. check_update fetches a JSON manifest and
 * caches it for an hour; download_only writes an installer into ~/Downloads under a name of its
 * own; install_downloaded checks it against the configured Ed25519 public key and passes its path
 * to an open tool. The Updater fixture points HOME at a per-test temporary directory, redirects
 * update_settings to the local server, a version of 0.2.0, a clock the test moves, its own key and
 * a stub hand-off script, and restores the settings afterwards. Each test therefore starts with no
 * cache and no downloads.
 */
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/router.hpp"
#include "update/installer.hpp"
#include "update/update_check.hpp"

namespace app_lib::update {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback update server whose answers the test sets; it counts requests.
class UpdateServer {
public:
    // Registers every route before binding, then waits until the server thread is running so the
    // first request cannot arrive too early.
    UpdateServer() {
        server_.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the lock and for every status, so the tests can tell a real fetch
            // from an answer served from the cache.
            ++manifest_hits;
            std::lock_guard<std::mutex> lock(mutex_);
            res.status = manifest_status;
            res.set_content(manifest, manifest_status == 200 ? "application/json" : "text/html");
        });
        server_.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            // matches[1] is the path captured after /files/; names not set with set_file answer
            // with an HTML 404.
            auto it = files.find(req.matches[1]);
            if (it == files.end()) {
                res.status = 404;
                res.set_content("<html>not found</html>", "text/html");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Promises more bytes than it sends, then closes: a transfer cut halfway.
        server_.Get("/cut.bin", [](const httplib::Request&, httplib::Response& res) {
            // Announces 1000 bytes, writes 4 on the first call and returns false on the next, so
            // the client gets a body shorter than its declared length.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         sink.write("half", 4);
                                         return true;
                                     });
        });
        // Sends n bytes without announcing a length (chunked).
        server_.Get(R"(/stream/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoul(req.matches[1]);
            res.set_chunked_content_provider("application/octet-stream",
                                             [n, sent = std::size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                                 // Writes chunks of at most 4096 bytes until n have
                                                 // been sent: for n = 9999 that is 4096, 4096 and
                                                 // 1807, then done.
                                                 const std::string chunk(std::min<std::size_t>(n - sent, 4096), 'x');
                                                 sent += chunk.size();
                                                 if (!chunk.empty()) sink.write(chunk.data(), chunk.size());
                                                 if (sent >= n) sink.done();
                                                 return true;
                                             });
        });
        // Takes a free port on the loopback address, so parallel tests do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateServer() {
        // stop must come first; the listening thread only returns after it, and join would
        // otherwise block.
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Takes the lock because the handlers read these fields on the server thread.
    void set_manifest(std::string text, int status = 200) {
        std::lock_guard<std::mutex> lock(mutex_);
        manifest = std::move(text);
        manifest_status = status;
    }
    void set_file(const std::string& name, std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        files[name] = std::move(bytes);
    }

    // Atomic because the server thread increments it while the test reads it.
    std::atomic<int> manifest_hits{0};

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string manifest = "{}";
    int manifest_status = 200;
    std::map<std::string, std::string> files;
};

struct KeyPair {
    EVP_PKEY* key = nullptr;
    KeyPair() {
        // Makes a fresh Ed25519 key pair for each fixture, so signatures made with any other key
        // fail to verify.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    // Exports the 32 raw public-key bytes, the form the settings take.
    std::array<unsigned char, 32> public_key() const {
        std::array<unsigned char, 32> out{};
        size_t len = out.size();
        EVP_PKEY_get_raw_public_key(key, out.data(), &len);
        return out;
    }
    std::string sign(const std::string& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        size_t len = sizeof sig;
        // Ed25519 signs the message in one pass, which is why no digest is passed and DigestSign
        // gets the whole data; the result is 64 bytes.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), len);
    }
};

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id and test name, so concurrent runs and tests each get their own home.
        home_ = fs::temp_directory_path() / ("brindaso-update-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(home_);
        // Saved before any change, so TearDown can put the process-wide settings back.
        saved_ = update_settings();
        // The updater resolves its cache and Downloads paths from HOME, which keeps every file it
        // writes inside home_.
        setenv("HOME", home_.c_str(), 1);
        UpdateSettings& s = update_settings();
        s.origin = server_.origin();
        s.own_version = "0.2.0";
        // The updater reads time through this lambda, so a test moves time by changing clock_.
        s.now = [this] { return clock_; };
        s.public_key = keys_.public_key();
        // The hand-off tool: a stub that records what it was given.
        stub_log_ = home_ / "handoff.log";
        const fs::path stub = home_ / "handoff.sh";
        // The stub appends its first argument to the log, which records the path handed to it.
        std::ofstream(stub) << "#!/bin/sh\necho \"$1\" >> '" << stub_log_.string() << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
        s.open_tool = stub.string();
    }
    void TearDown() override {
        // Restored before the directory is removed.
        update_settings() = saved_;
        fs::remove_all(home_);
    }
    // Waits briefly for the detached stub to write its log.
    std::string handoff_log() {
        // Polls up to 100 times 20 ms, since the stub is started in the background.
        for (int i = 0; i < 100 && !fs::exists(stub_log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return slurp(stub_log_);
    }

    UpdateServer server_;
    KeyPair keys_;
    fs::path home_, stub_log_;
    UpdateSettings saved_;
    // Equals the release_date in the manifests, so days_remaining starts at exactly 7.
    double clock_ = 1.7e9;
};

TEST(UpdateVersions, PartsAndOrdering) {
    struct Case {
        const char* latest;
        bool newer;
    } cases[] = {{"1.2.3-beta", true}, {"0.2.0", false}, {"0.2", false}, {"0.10.0", true},
                 {"0.2.1", true},       {"0.1.9", false}, {"+0.3", true},  {"x.9", true}, {"x.1", false}};
    // Versions compare numerically by their parts: 0.10.0 beats 0.2.0, "0.2" equals 0.2.0, and
    // "x.9" is newer while "x.1" is not.
    for (const Case& c : cases) EXPECT_EQ(is_newer(c.latest, "0.2.0"), c.newer) << c.latest;
    EXPECT_EQ(parts("1.2.3-beta"), (std::array<std::uint32_t, 3>{1, 2, 0}));
    EXPECT_EQ(parts("1.2.3.4"), (std::array<std::uint32_t, 3>{1, 2, 0}));
    // A part too large for 32 bits reads as 0.
    EXPECT_EQ(parts("4294967296.1"), (std::array<std::uint32_t, 3>{0, 1, 0}));
}

TEST_F(Updater, ManifestOutcomes) {
    struct Case {
        std::string body;
        int status;
        bool has_update;
        const char* version;
    } cases[] = {
        {R"({"version": "0.3.0", "release_date": 1.7e9, "linux_url": "/dl/b.AppImage", "notes": "n"})", 200, true, "0.3.0"},
        {R"({"version": "0.2.0", "release_date": 1})", 200, false, "0.2.0"},
        {R"({"version": "0.1.0", "release_date": 1})", 200, false, "0.2.0"},
        {R"({"version": "0.3.0", )", 200, false, "0.2.0"},
        {R"({"release_date": 1})", 200, false, "0.2.0"},
        {R"({"version": "0.3.0", "version": "0.4.0", "release_date": 1})", 200, false, "0.2.0"},
        {R"({"version": "0.3.0", "release_date": null})", 200, false, "0.2.0"},
        {"<html>404</html>", 404, false, "0.2.0"},
    };
    for (const Case& c : cases) {
        // Removing the cache each time makes every case a real fetch.
        fs::remove_all(home_ / ".config");
        server_.set_manifest(c.body, c.status);
        UpdateCheckResult r = check_update();
        EXPECT_EQ(r.has_update, c.has_update) << c.body;
        // When there is no update, latest_version stays the own version, whether the manifest is
        // older, malformed, has a duplicate key or a null date, or the fetch failed.
        EXPECT_EQ(r.latest_version, c.version) << c.body;
    }
    server_.set_manifest(cases[0].body);
    fs::remove_all(home_ / ".config");
    UpdateCheckResult r = check_update();
    // A relative linux_url is resolved against the server origin.
    EXPECT_EQ(r.download_url, server_.origin() + "/dl/b.AppImage");
    EXPECT_EQ(r.notes, "n");
    EXPECT_DOUBLE_EQ(r.days_remaining, 7.0);
    EXPECT_FALSE(r.is_forced);
}

TEST_F(Updater, CacheAnswersWithinTheHourAndFailuresRetry) {
    server_.set_manifest("broken", 500);
    check_update();
    check_update();
    // A failed fetch writes no cache, so the next call fetches again.
    EXPECT_EQ(server_.manifest_hits, 2);  // an empty cache fetches again every time

    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9, "download_url": "ftp://x/y"})");
    EXPECT_TRUE(check_update().has_update);
    clock_ += 3599;
    UpdateCheckResult cached = check_update();
    EXPECT_EQ(server_.manifest_hits, 3);
    EXPECT_EQ(cached.download_url, "ftp://x/y");  // another scheme is used as it is
    // Served from the cache 3599 s later without a request; days_remaining counts down from 7 by
    // elapsed seconds over 86400.
    EXPECT_NEAR(cached.days_remaining, 7.0 - 3599.0 / 86400, 1e-9);

    // Seven days after release exactly: not yet forced; one second later forced.
    clock_ = 1.7e9 + 7 * 86400;
    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9})");
    UpdateCheckResult due = check_update();
    // More than an hour since the last check, so this fetches (hit 4); at exactly seven days the
    // update is due but not yet forced.
    EXPECT_EQ(server_.manifest_hits, 4);
    EXPECT_DOUBLE_EQ(due.days_remaining, 0.0);
    EXPECT_FALSE(due.is_forced);
    clock_ += 1;
    // Within the hour this comes from the cache, yet is_forced follows the clock.
    EXPECT_TRUE(check_update().is_forced);
    clock_ = 1.7e9 + 1e9;
    // Unclamped this would be 7 - 1e9/86400, about -11567 days; the result is held at -999.
    EXPECT_DOUBLE_EQ(check_update().days_remaining, -999.0);

    // A failed fetch falls back to the cache.
    server_.set_manifest("<html/>", 404);
    clock_ += 7200;
    // Two hours on, the fetch is tried, gets a 404, and the cached update is returned instead.
    EXPECT_TRUE(check_update().has_update);

    std::optional<UpdateCache> c = load_cache();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->latest_version, "0.3.0");
    // A cache file lacking a key counts as none.
    std::ofstream(update_cache_path()) << R"({"latest_version": "0.3.0"})";
    // A cache file missing any expected key loads as no cache.
    EXPECT_FALSE(load_cache());
}

TEST_F(Updater, CacheIsNeverReadThroughALink) {
    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9})");
    fs::create_directories(update_cache_path().parent_path());
    const fs::path planted = home_ / "planted.json";
    std::ofstream(planted) << R"({"latest_version": "9.9.9", "release_date_unix": 0, "download_url": "",
        "notes": "", "last_checked": 1.7e9, "downloaded_path": ""})";
    fs::create_symlink(planted, update_cache_path());
    // The cache path is a symlink to a planted file, and load_cache refuses to read it.
    EXPECT_FALSE(load_cache());
    EXPECT_EQ(check_update().latest_version, "0.3.0");
    EXPECT_FALSE(fs::is_symlink(update_cache_path()));  // the save replaced the link itself
    // The planted file is unchanged: the save replaced the link instead of writing through it.
    EXPECT_NE(slurp(planted).find("9.9.9"), std::string::npos);
}

TEST_F(Updater, DownloadVerifyAndHandOff) {
    const std::string installer = "installer bytes v0.3.0";
    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9})");
    // Loads the manifest so downloads are named after version 0.3.0.
    check_update();
    server_.set_file("good.AppImage", installer);
    server_.set_file("good.AppImage.sig", keys_.sign(installer));
    server_.set_file("tampered.AppImage", installer + "!");
    server_.set_file("tampered.AppImage.sig", keys_.sign(installer));
    server_.set_file("unsigned.AppImage", installer);

    EXPECT_EQ(install_downloaded(), "No installer downloaded");
    // Every one of these is refused before any request: empty, starting with a dash, another
    // scheme, a line break, a file URL.
    for (const char* bad : {"", "-o/etc/x", "ftp://host/file", "http://a/b\nc", "file:///etc/passwd"}) {
        auto r = download_only(bad);
        ASSERT_EQ(r.index(), 1u) << bad;
        EXPECT_EQ(std::get<1>(r), "No download URL") << bad;
    }

    auto fetched = download_only(server_.origin() + "/files/good.AppImage");
    ASSERT_EQ(fetched.index(), 0u) << std::get<1>(fetched);
    const std::string path = std::get<0>(fetched);
    // The file is named from the manifest version and the URL's extension, not from the server's
    // file name.
    EXPECT_EQ(path, (home_ / "Downloads" / "Brindaso_update_0.3.0.AppImage").string());
    EXPECT_EQ(slurp(path), installer);
    EXPECT_TRUE(check_update().pre_downloaded);

    // A 404 and a transfer cut halfway fail and leave the good download named.
    for (const char* broken : {"/files/missing.AppImage", "/cut.bin"}) {
        auto r = download_only(server_.origin() + broken);
        ASSERT_EQ(r.index(), 1u) << broken;
        EXPECT_EQ(std::get<1>(r).rfind("Download failed: ", 0), 0u) << std::get<1>(r);
        // Each failed download leaves the cache pointing at the earlier good file, with its
        // contents intact.
        EXPECT_EQ(load_cache()->downloaded_path, path);
        EXPECT_EQ(slurp(path), installer);
    }
    for (const auto& e : fs::directory_iterator(home_ / "Downloads")) {
        // No temporary .part file is left behind by the failures.
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }

    for (const char* refused : {"tampered.AppImage", "unsigned.AppImage"}) {
        auto r = download_only(server_.origin() + "/files/" + refused);
        // The download itself succeeds for a bad or missing signature; only install_downloaded
        // refuses it.
        ASSERT_EQ(r.index(), 0u) << refused;
        std::optional<std::string> failure = install_downloaded();
        ASSERT_TRUE(failure) << refused;
        EXPECT_EQ(failure->rfind("Installer could not be verified", 0), 0u) << *failure;
    }
    // The hand-off stub was never run for a refused installer.
    EXPECT_FALSE(fs::exists(stub_log_));

    ASSERT_EQ(download_only(server_.origin() + "/files/good.AppImage").index(), 0u);
    EXPECT_EQ(install_downloaded(), std::nullopt);
    EXPECT_EQ(handoff_log(), path + "\n");

    fs::remove(path);
    EXPECT_EQ(install_downloaded(), "Installer file not found");
    // Once the file is gone, install reports it missing and pre_downloaded turns false.
    EXPECT_FALSE(check_update().pre_downloaded);
}

// A download past the size limit fails whether or not the server announces
// its size, and leaves the earlier installer as it was.
TEST_F(Updater, DownloadsAreCappedInSize) {
    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9})");
    check_update();
    // The limit is inclusive: exactly 10000 bytes pass, 10001 fail.
    update_settings().max_installer_bytes = 10000;
    server_.set_file("small.AppImage", std::string(10000, 's'));
    server_.set_file("big.AppImage", std::string(10001, 'b'));
    auto kept = download_only(server_.origin() + "/files/small.AppImage");
    ASSERT_EQ(kept.index(), 0u) << std::get<1>(kept);
    const std::string path = std::get<0>(kept);

    // One answer announces its length and one streams without it; both are stopped at the limit
    // and the earlier file is untouched.
    for (const char* big : {"/files/big.AppImage", "/stream/200000"}) {
        auto r = download_only(server_.origin() + big);
        ASSERT_EQ(r.index(), 1u) << big;
        EXPECT_EQ(std::get<1>(r), "Download failed: the file is larger than the limit of 10000 bytes") << big;
        EXPECT_EQ(slurp(path), std::string(10000, 's'));
        EXPECT_EQ(load_cache()->downloaded_path, path);
    }
    // Within the limit an unannounced length is fine.
    auto streamed = download_only(server_.origin() + "/stream/9999");
    ASSERT_EQ(streamed.index(), 0u) << std::get<1>(streamed);
    EXPECT_EQ(fs::file_size(std::get<0>(streamed)), 9999u);
    for (const auto& e : fs::directory_iterator(home_ / "Downloads")) {
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }
}

// Each new download replaces the installers (and signatures) of earlier
// ones; files of other names in the folder stay.
TEST_F(Updater, OnlyTheNewestInstallerIsKept) {
    const fs::path downloads = home_ / "Downloads";
    fs::create_directories(downloads);
    std::ofstream(downloads / "holiday.jpg") << "mine";
    // Prepares a foreign file, a stale partial download and a symlink carrying the installer
    // prefix.
    std::ofstream(downloads / "Brindaso_update_0.1.0.AppImage.part.Ab12Cd") << "partial";
    fs::create_symlink("/etc/hostname", downloads / "Brindaso_update_link");
    server_.set_file("a.AppImage", "v3");
    server_.set_file("a.AppImage.sig", keys_.sign("v3"));
    server_.set_file("b.dmg", "v4");

    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9})");
    check_update();
    ASSERT_EQ(download_only(server_.origin() + "/files/a.AppImage").index(), 0u);
    EXPECT_TRUE(fs::exists(downloads / "Brindaso_update_0.3.0.AppImage.sig"));
    // Moving past the hour makes check_update fetch the 0.4.0 manifest.
    clock_ += 7200;
    server_.set_manifest(R"({"version": "0.4.0", "release_date": 1.71e9})");
    check_update();
    auto r = download_only(server_.origin() + "/files/b.dmg");
    ASSERT_EQ(r.index(), 0u);

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads)) names.insert(e.path().filename().string());
    // Only the newest installer remains; the old installer, its signature and the stale .part file
    // are gone, while the foreign file and the symlink stay.
    EXPECT_EQ(names, (std::set<std::string>{"holiday.jpg", "Brindaso_update_link", "Brindaso_update_0.4.0.dmg"}));
}

TEST(UpdateNames, SignatureSitsBesideThePathBeforeTheQuery) {
    struct Case {
        const char* url;
        const char* sig;
    } cases[] = {
        {"https://h/a/b.AppImage", "https://h/a/b.AppImage.sig"},
        {"https://h/a/b.AppImage?token=x&v=2", "https://h/a/b.AppImage.sig?token=x&v=2"},
        {"https://h/a/b.AppImage#part", "https://h/a/b.AppImage.sig"},
        {"https://h/a/b.AppImage?v=2#part", "https://h/a/b.AppImage.sig?v=2"},
        {"https://h/dir/", "https://h/dir/.sig"},
    };
    // .sig is appended to the path, before any query; a fragment is dropped, and a path ending in
    // a slash still gets it.
    for (const Case& c : cases) EXPECT_EQ(signature_url(c.url), c.sig) << c.url;
}

TEST(UpdateNames, InstallerFileNamesAreOurs) {
    // The name is the fixed prefix, an underscore, the version and the URL's last extension, with
    // any query dropped.
    EXPECT_EQ(installer_file_name("https://h/a/b.AppImage?x=1", "0.3.0"), "Brindaso_update_0.3.0.AppImage");
    EXPECT_EQ(installer_file_name("https://h/dir/", "1.0"), "Brindaso_update_1.0");
    // Slashes in the version become underscores, so the name cannot leave the Downloads folder.
    EXPECT_EQ(installer_file_name("https://h/..", "../../x"), "Brindaso_update_.._.._x");
    // An empty version drops the underscore, and only the last extension of tar.gz is kept.
    EXPECT_EQ(installer_file_name("https://h/f.tar.gz", ""), "Brindaso_update.gz");
}

TEST_F(Updater, CommandsThroughTheBridge) {
    server_.set_manifest(R"({"version": "0.3.0", "release_date": 1.7e9, "notes": "<b>x</b>"})");
    NullAppHandle app;
    Reply r = invoke("update_check", "{}", app);
    ASSERT_TRUE(r.ok);
    // The reply starts with its keys in this order and writes the release date as a floating-point
    // number.
    EXPECT_EQ(r.text.rfind(R"({"has_update":true,"latest_version":"0.3.0","release_date_unix":1700000000.0,)", 0), 0u)
        << r.text;
    EXPECT_EQ(invoke("update_install_downloaded", "{}", app).text, "No installer downloaded");
    EXPECT_EQ(invoke("update_download_only", R"({"downloadUrl": "-x"})", app).text, "No download URL");
    // A missing downloadUrl fails argument parsing, while a bad value reaches download_only and
    // gets its message.
    EXPECT_EQ(invoke("update_download_only", "{}", app).text,
              "invalid args `downloadUrl` for command `update_download_only`: command update_download_only "
              "missing required key downloadUrl");
}

}  // namespace
}  // namespace app_lib::update
