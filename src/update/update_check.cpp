/*
 * Decides whether a newer release exists, using a JSON cache in the user's config folder so the
 * server is asked at most once an hour. Settings for the origin, tool names, own version, public
 * key and clock come from a lazily built static, and an environment variable can override the
 * origin. check_update loads the cache and, when it is stale or has no version, fetches and
 * decodes the manifest with curl and saves a refreshed cache. It then compares dotted versions and
 * works out how many of seven days since the release date remain. The cache is read without
 * following a link and written through a temporary file that is renamed over it.
 */
#include "update/update_check.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/json_codec.hpp"
#include "update/process.hpp"
#include "utf8.hpp"

#ifndef BRINDASO_UPDATE_ORIGIN
// Each default applies only when the build does not define the macro.
#define BRINDASO_UPDATE_ORIGIN "https://www.brindaso.com"
#endif
#ifndef BRINDASO_UPDATE_PUBKEY
#define BRINDASO_UPDATE_PUBKEY ""
#endif
#ifndef BRINDASO_VERSION
#define BRINDASO_VERSION "0.0.0"
#endif

namespace app_lib::json {
using update::Manifest;
using update::UpdateCache;
// Only version and release_date must be present in a manifest; the URLs and notes are optional.
template <>
struct RecordTraits<Manifest> {
    static const RecordSpec<Manifest>& spec() {
        static const RecordSpec<Manifest> s{
            "Manifest",
            {field("version", &Manifest::version, Presence::Required),
             field("release_date", &Manifest::release_date, Presence::Required),
             field("download_url", &Manifest::download_url, Presence::Default),
             field("mac_url", &Manifest::mac_url, Presence::Default),
             field("windows_url", &Manifest::windows_url, Presence::Default),
             field("linux_url", &Manifest::linux_url, Presence::Default),
             field("notes", &Manifest::notes, Presence::Default)}};
        return s;
    }
};
// cache_json writes all six of these names, so a cache saved by this code carries every Required
// field.
template <>
struct RecordTraits<UpdateCache> {
    static const RecordSpec<UpdateCache>& spec() {
        static const RecordSpec<UpdateCache> s{
            "UpdateCache",
            {field("latest_version", &UpdateCache::latest_version, Presence::Required),
             field("release_date_unix", &UpdateCache::release_date_unix, Presence::Required),
             field("download_url", &UpdateCache::download_url, Presence::Required),
             field("notes", &UpdateCache::notes, Presence::Required),
             field("last_checked", &UpdateCache::last_checked, Presence::Required),
             field("downloaded_path", &UpdateCache::downloaded_path, Presence::Required)}};
        return s;
    }
};
}  // namespace app_lib::json

namespace app_lib::update {

namespace {

// Only a 64-character string is parsed, two hex digits per byte in order; any other length returns
// the array as initialised.
std::array<unsigned char, 32> key_from_hex(std::string_view hex) {
    std::array<unsigned char, 32> key{};
    if (hex.size() != 64) return key;
    for (std::size_t i = 0; i < 32; ++i) {
        key[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return key;
}

// Seconds since the epoch as a double with nanosecond resolution; a clock before the epoch reads
// as 0.
double system_now() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0.0;
    return static_cast<double>(duration_cast<nanoseconds>(since).count()) / 1e9;
}

std::string cache_json(const UpdateCache& c) {
    json::Json j = json::Json::object();
    j["latest_version"] = c.latest_version;
    j["release_date_unix"] = c.release_date_unix;
    j["download_url"] = c.download_url;
    j["notes"] = c.notes;
    j["last_checked"] = c.last_checked;
    j["downloaded_path"] = c.downloaded_path;
    // Indent of 2; the replace handler substitutes invalid UTF-8 instead of throwing.
    return j.dump(2, ' ', false, json::Json::error_handler_t::replace);
}

bool starts_with_http(std::string_view url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

UpdateSettings& update_settings() {
    // Built once on the first call; callers get a mutable reference, so changes to it last for the
    // whole process.
    static UpdateSettings settings = [] {
        UpdateSettings s;
        const char* origin = std::getenv("BRINDASO_UPDATE_ORIGIN");
        s.origin = origin && *origin ? origin : BRINDASO_UPDATE_ORIGIN;
        while (!s.origin.empty() && s.origin.back() == '/') s.origin.pop_back();
        s.curl_tool = "curl";
        s.open_tool = "xdg-open";
        s.own_version = BRINDASO_VERSION;
        s.public_key = key_from_hex(BRINDASO_UPDATE_PUBKEY);
        s.now = system_now;
        return s;
    }();
    return settings;
}

std::filesystem::path home_directory() {
    const char* home = std::getenv("HOME");
    // HOME is used only when it is set, non-empty and valid UTF-8. Otherwise the password entry of
    // the real user id is used, and an empty path results when neither gives one.
    if (home && *home && is_valid_utf8(home)) return home;
    // Never a shared folder such as /tmp, where another user could plant files.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return std::filesystem::path();
}

std::filesystem::path update_cache_path() {
    std::filesystem::path home = home_directory();
    // With no home there is no cache: load_cache and save_cache both stop on the empty path.
    if (home.empty()) return std::filesystem::path();
    return home / ".config" / "velmora_lab" / "update_cache.json";
}

std::optional<UpdateCache> load_cache() {
    const std::filesystem::path path = update_cache_path();
    if (path.empty()) return std::nullopt;
    // O_NOFOLLOW makes the open fail when the cache name is a symbolic link, so it loads as no
    // cache.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    // Unparsable text, or a record that fails to decode, gives no cache, and check_update then
    // starts from an empty one.
    std::optional<json::Json> j = json::parse(text);
    if (!j) return std::nullopt;
    try {
        return json::Decoder<UpdateCache>::decode(*j);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

void save_cache(const UpdateCache& cache) {
    const std::filesystem::path path = update_cache_path();
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Write beside the file and rename over it: the rename replaces a planted
    // link itself instead of writing through it.
    std::string tmp = path.string() + ".XXXXXX";
    // mkstemp creates a unique file beside the cache, readable only by its owner.
    int fd = mkstemp(tmp.data());
    if (fd < 0) return;
    const std::string text = cache_json(cache);
    // A short write or a failed fsync removes the temporary file and leaves the previous cache in
    // place.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (fsync(fd) == 0) && ok;
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

std::optional<Manifest> parse_manifest(std::string_view text) {
    std::optional<json::Json> j = json::parse(text);
    if (!j) return std::nullopt;
    try {
        return json::Decoder<Manifest>::decode(*j);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// linux_url wins when it is set. An http(s) URL is used as is, and a path starting with / is
// joined to the origin. Anything else, empty included, passes through unchanged, and
// acceptable_url in the installer refuses it.
std::string resolve_installer_url(const Manifest& m, const std::string& origin) {
    const std::string& url = !m.linux_url.empty() ? m.linux_url : m.download_url;
    if (starts_with_http(url)) return url;
    if (!url.empty() && url[0] == '/') return origin + url;
    return url;
}

// Splits on the first two dots into three numbers, and the third piece takes the rest. A piece
// with a non-digit, a value past UINT32_MAX, or nothing after an optional leading + becomes 0. For
// example, "1.12.3-beta" gives {1, 12, 0} and "2.5" gives {2, 5, 0}.
std::array<std::uint32_t, 3> parts(std::string_view version) {
    std::array<std::uint32_t, 3> out{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? version.find('.') : std::string_view::npos;
        std::string_view piece = version.substr(0, dot);
        std::string_view digits = piece;
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        std::uint64_t v = 0;
        bool ok = !digits.empty();
        for (char c : digits) {
            if (c < '0' || c > '9' || (v = v * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) {
                ok = false;
                break;
            }
        }
        out[i] = ok ? static_cast<std::uint32_t>(v) : 0;
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return out;
}

// Arrays compare lexicographically, first on the first number, then the second, then the third;
// equal versions are not newer.
bool is_newer(std::string_view latest, std::string_view current) { return parts(latest) > parts(current); }

UpdateCheckResult no_update_result() {
    UpdateCheckResult r;
    // Reports this build's own version as the latest when there is no update.
    r.latest_version = update_settings().own_version;
    return r;
}

UpdateCheckResult check_update() {
    UpdateSettings& settings = update_settings();
    UpdateCache cache = load_cache().value_or(UpdateCache{});
    const double now = settings.now();

    // Fetches only when no version is cached or the last successful check is 3600 seconds or more
    // in the past.
    if (!(now - cache.last_checked < 3600.0 && !cache.latest_version.empty())) {
        ToolRun run = run_tool({settings.curl_tool, "-s", "-L", "--fail", "--proto", "=http,https", "--globoff",
                                "--max-time", "10", "--", settings.origin + "/updates/latest.json"});
        std::optional<Manifest> manifest;
        // A failed run, non-UTF-8 output or an undecodable manifest leaves the cache as it was,
        // last_checked included, so the next call tries again.
        if (run.started && run.exit_status == 0 && is_valid_utf8(run.out)) manifest = parse_manifest(run.out);
        if (manifest) {
            UpdateCache fresh = cache;
            fresh.latest_version = manifest->version;
            fresh.download_url = resolve_installer_url(*manifest, settings.origin);
            fresh.notes = manifest->notes;
            fresh.release_date_unix = manifest->release_date;
            fresh.last_checked = settings.now();
            // A new version voids the recorded download, while the same version keeps it.
            if (fresh.latest_version != cache.latest_version) fresh.downloaded_path.clear();
            save_cache(fresh);
            cache = std::move(fresh);
        }
    }

    if (cache.latest_version.empty() || !is_newer(cache.latest_version, settings.own_version)) {
        return no_update_result();
    }
    // Days left of the seven after release. Released 3 days ago gives 4; released 10 days ago
    // gives -3, which marks the update forced. days_remaining is floored at -999.
    const double d = 7.0 - (settings.now() - cache.release_date_unix) / 86400.0;
    UpdateCheckResult r;
    r.has_update = true;
    r.latest_version = cache.latest_version;
    r.release_date_unix = cache.release_date_unix;
    r.download_url = cache.download_url;
    r.is_forced = d < 0;
    r.days_remaining = std::max(d, -999.0);
    r.notes = cache.notes;
    std::error_code ec;
    // pre_downloaded needs the recorded file to still exist, and an error from exists counts as
    // absent.
    r.pre_downloaded = !cache.downloaded_path.empty() && std::filesystem::exists(cache.downloaded_path, ec);
    return r;
}

}  // namespace app_lib::update
