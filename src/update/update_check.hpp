// The update check: the maker's manifest, read at most once an hour through
// the external "curl" tool, compared with this program's version, with a
// cache file that keeps the last answer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::update {

// Where and how the updater reaches the outside world. Tests replace these.
struct UpdateSettings {
    std::string origin;         // scheme and host, no trailing slash
    std::string curl_tool;      // "curl"
    std::string open_tool;      // hands a verified installer to the system
    std::string own_version;    // this program's version
    std::array<unsigned char, 32> public_key{};  // Ed25519 key that signs installers
    std::function<double()> now;  // Unix seconds with fraction
    std::uint64_t max_installer_bytes = 1ull << 30;  // a larger download is refused
};
UpdateSettings& update_settings();

struct Manifest {
    std::string version;
    double release_date = 0;
    std::string download_url;
    std::string mac_url;
    std::string windows_url;
    std::string linux_url;
    std::string notes;
};

struct UpdateCache {
    std::string latest_version;
    double release_date_unix = 0;
    std::string download_url;
    std::string notes;
    double last_checked = 0;
    std::string downloaded_path;
};

struct UpdateCheckResult {
    bool has_update = false;
    std::string latest_version;
    double release_date_unix = 0;
    std::string download_url;
    bool is_forced = false;
    double days_remaining = 99;
    std::string notes;
    bool pre_downloaded = false;
};

// The user's home: HOME, or the password database's entry for this user.
std::filesystem::path home_directory();
std::filesystem::path update_cache_path();
std::optional<UpdateCache> load_cache();
void save_cache(const UpdateCache& cache);

// A manifest from the tool's output, or nullopt when it is not one.
std::optional<Manifest> parse_manifest(std::string_view text);
// The installer URL a manifest names, made absolute against the origin.
std::string resolve_installer_url(const Manifest& m, const std::string& origin);

std::array<std::uint32_t, 3> parts(std::string_view version);
bool is_newer(std::string_view latest, std::string_view current);

UpdateCheckResult no_update_result();
UpdateCheckResult check_update();

}  // namespace app_lib::update
