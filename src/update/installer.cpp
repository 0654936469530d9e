#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "update/process.hpp"
#include "update/update_check.hpp"
#include "utf8.hpp"

namespace app_lib::update {

namespace {

// An http(s) URL with no control characters, or none at all.
bool acceptable_url(std::string_view url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    for (char c : url) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// Reads a regular file without following a link at its name.
std::optional<std::string> read_no_follow(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return data;
}

// The most a detached signature file may hold (it holds 64 bytes).
constexpr std::uint64_t kMaxSignatureBytes = 4096;

// Fetches url into a fresh temporary file beside target and renames it onto
// target on success, so a failed attempt never touches an earlier download.
// A transfer larger than max_bytes fails, whether the server announces its
// size (curl refuses it before it starts) or not (it is stopped once it
// passes the limit). Answers nothing, or the failure text.
std::optional<std::string> fetch_to(const std::string& url, const std::string& target, std::uint64_t max_bytes) {
    std::string tmp = target + ".part.XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::string("Download failed: ") + std::strerror(errno);
    ToolRun run = run_tool({update_settings().curl_tool, "-sS", "-L", "--fail", "--proto", "=http,https",
                            "--globoff", "--max-time", "120", "--retry", "2", "--max-filesize",
                            std::to_string(max_bytes), "-o", "-", "--", url},
                           fd, max_bytes);
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!run.started) {
        unlink(tmp.c_str());
        return "curl error: " + run.start_error;
    }
    // curl's status 63: the announced size is above --max-filesize.
    if (run.output_too_large || run.exit_status == 63) {
        unlink(tmp.c_str());
        return "Download failed: the file is larger than the limit of " + std::to_string(max_bytes) + " bytes";
    }
    if (run.exit_status != 0) {
        unlink(tmp.c_str());
        return "Download failed: " + replace_invalid_utf8(run.err);
    }
    if (!synced || rename(tmp.c_str(), target.c_str()) != 0) {
        std::string why = std::strerror(errno);
        unlink(tmp.c_str());
        return "Download failed: " + why;
    }
    return std::nullopt;
}

// Whether name is one installer_file_name gives, or its signature or a
// partial download of it: "Brindaso_update" and then only safe characters.
bool is_our_installer_name(std::string_view name) {
    static constexpr std::string_view kStem = "Brindaso_update";
    if (name.substr(0, kStem.size()) != kStem) return false;
    for (char c : name.substr(kStem.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Removes the installers (with their signatures) that earlier downloads left
// in dir, keeping the one just saved at target. Failures are ignored.
void remove_older_installers(const std::string& dir, const std::string& target) {
    const std::string keep = std::filesystem::path(target).filename().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == keep || name == keep + ".sig" || !is_our_installer_name(name)) continue;
        if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
        std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

std::string signature_url(std::string_view url) {
    // The signature sits beside the file the path names; a query (a mirror's
    // token, say) applies to it as well, a fragment never reaches the server.
    const std::size_t query = url.find_first_of("?#");
    if (query == std::string_view::npos) return std::string(url) + ".sig";
    std::string out(url.substr(0, query));
    out += ".sig";
    if (url[query] == '?') out.append(url.substr(query, url.find('#', query) - query));
    return out;
}

std::string downloads_directory() {
    std::filesystem::path home = home_directory();
    return (home / "Downloads").string();
}

std::string installer_file_name(std::string_view url, std::string_view version) {
    auto safe = [](std::string_view s) {
        std::string out;
        for (char c : s) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '-' || c == '_';
            out.push_back(ok ? c : '_');
        }
        return out;
    };
    std::string name = "Brindaso_update";
    if (!version.empty()) {
        name += '_';
        name += safe(version);
    }
    // The extension of the URL's last path segment, when it is a plain one.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < last.size() && last.size() - dot <= 11) {
        std::string_view ext = last.substr(dot + 1);
        bool plain = true;
        for (char c : ext) plain = plain && std::isalnum(static_cast<unsigned char>(c));
        if (plain) {
            name += '.';
            name.append(ext);
        }
    }
    // Never a name that could climb out of the folder.
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    return name.empty() ? "Brindaso_update" : name;
}

std::variant<std::string, std::string> download_only(const std::string& url) {
    using Result = std::variant<std::string, std::string>;
    if (!acceptable_url(url)) return Result(std::in_place_index<1>, "No download URL");
    const std::string dir = downloads_directory();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    UpdateCache cache = load_cache().value_or(UpdateCache{});
    const std::string target = (std::filesystem::path(dir) / installer_file_name(url, cache.latest_version)).string();
    if (auto failure = fetch_to(url, target, update_settings().max_installer_bytes)) {
        return Result(std::in_place_index<1>, *failure);
    }
    // The detached signature; when the server has none, the installer is kept
    // but will not be handed on.
    const std::string sig_path = target + ".sig";
    if (fetch_to(signature_url(url), sig_path, kMaxSignatureBytes)) unlink(sig_path.c_str());
    remove_older_installers(dir, target);
    cache = load_cache().value_or(UpdateCache{});
    cache.downloaded_path = target;
    save_cache(cache);
    return Result(std::in_place_index<0>, target);
}

bool verify_signature(std::string_view data, std::string_view sig, const unsigned char (&key)[32]) {
    if (sig.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32);
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::optional<std::string> install_downloaded() {
    UpdateCache cache = load_cache().value_or(UpdateCache{});
    const std::string& path = cache.downloaded_path;
    if (path.empty()) return std::string("No installer downloaded");
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::string("Installer file not found");
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        return std::string("Installer could not be verified: it is not a regular file");
    }
    std::optional<std::string> data = read_no_follow(path);
    if (!data) return std::string("Installer could not be verified: it cannot be read");
    std::optional<std::string> sig = read_no_follow(path + ".sig");
    if (!sig) return std::string("Installer could not be verified: it has no signature");
    unsigned char key[32];
    std::memcpy(key, update_settings().public_key.data(), 32);
    if (!verify_signature(*data, *sig, key)) {
        return std::string("Installer could not be verified: its signature does not match the maker's key");
    }
    if (auto failure = start_detached({update_settings().open_tool, path})) return "open failed: " + *failure;
    return std::nullopt;
}

}  // namespace app_lib::update
