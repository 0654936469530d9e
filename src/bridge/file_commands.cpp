// The page's only access to the file system: read a whole file as UTF-8
// text, replace a whole file from text or bytes, and end the application.
//
// Paths must be absolute: the page's paths come from file dialogs, and a
// relative one would mean whatever folder the program happened to start in.
//
// Reads take regular files only, up to kMaxReadBytes: a device would never
// end and a FIFO nobody writes would hold every other command behind it.
//
// Writes are atomic: the bytes go to a temporary file beside the target,
// which is flushed to disk and then renamed over the target, so a failure
// leaves the old file as it was and no temporary file behind. A temporary
// left by a write that was killed part-way is removed the next time its
// target is written; each writer holds a lock on its own temporary so that
// one still being written is never taken for a stale one.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/commands.hpp"
#include "utf8.hpp"

namespace app_lib::commands {

namespace {

// The largest file read_file reads.
constexpr std::uint64_t kMaxReadBytes = 256ull << 20;

// The system's description of an error number, as "No such file or
// directory (os error 2)".
std::string os_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// An error text for a path the file commands refuse before touching it.
std::optional<std::string> refused_path(const std::string& path) {
    if (path.empty() || path.front() != '/') return "not an absolute path: \"" + path + "\"";
    return std::nullopt;
}

// Reads the whole file; an error text on failure.
Reply read_text(const std::string& path) {
    if (auto refused = refused_path(path)) return Reply::error(*refused);
    // Non-blocking, so that opening a FIFO returns at once instead of
    // waiting for a writer; the type check below then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Reply::error(os_error(errno));
    auto fail = [fd](std::string message) {
        ::close(fd);
        return Reply::error(std::move(message));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file: \"" + path + "\"");
    auto too_large = [](std::uint64_t size) {
        return "file too large: " + std::to_string(size) + " bytes, limit " + std::to_string(kMaxReadBytes);
    };
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return fail(too_large(static_cast<std::uint64_t>(st.st_size)));

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read stops at the limit all the same.
        if (bytes.size() > kMaxReadBytes) return fail(too_large(bytes.size()));
    }
    ::close(fd);
    if (!is_valid_utf8(bytes)) return Reply::error("stream did not contain valid UTF-8");
    return Reply::value(json::Json(std::move(bytes)));
}

// The folder a path lies in ("." for a bare name).
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file name part of a path.
std::string name_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;  // the XXXXXX mkostemp fills in

// Whether entry is a temporary of ours for the target named target_name:
// "<target_name>.tmp-" followed by six letters or digits.
bool is_temporary_of(std::string_view entry, std::string_view target_name) {
    const std::size_t prefix = target_name.size() + kTempInfix.size();
    if (entry.size() != prefix + kTempSuffixLength) return false;
    if (entry.substr(0, target_name.size()) != target_name) return false;
    if (entry.substr(target_name.size(), kTempInfix.size()) != kTempInfix) return false;
    for (char c : entry.substr(prefix)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// Removes the temporaries that earlier writes of path left behind: regular
// files of our naming whose writer no longer holds its lock. Failures are
// ignored; the write itself does not depend on this.
void remove_stale_temporaries(const std::string& path) {
    const std::string folder = folder_of(path);
    const std::string target_name = name_of(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, target_name)) continue;
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + entry->d_name;
        int fd = ::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(candidate.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Replaces the file at path with bytes: temporary file, fsync, rename.
Reply write_atomically(std::string path, std::string_view bytes) {
    if (auto refused = refused_path(path)) return Reply::error(*refused);
    // A symbolic link keeps pointing at its file: write the file it names.
    char resolved[PATH_MAX];
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode) &&
        ::realpath(path.c_str(), resolved)) {
        path = resolved;
    }

    struct stat old_st {};
    const bool existed = ::stat(path.c_str(), &old_st) == 0;
    if (existed && S_ISDIR(old_st.st_mode)) return Reply::error(os_error(EISDIR));

    remove_stale_temporaries(path);

    std::string tmp = path + std::string(kTempInfix) + std::string(kTempSuffixLength, 'X');
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Reply::error(os_error(errno));
    tmp.assign(name.data());
    // Held until the file is closed: marks this temporary as in use.
    ::flock(fd, LOCK_EX);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Reply::error(os_error(err));
    };

    // The new file keeps the old one's permissions, or gets those a newly
    // created file would get.
    mode_t mode;
    if (existed) {
        mode = old_st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return fail(errno);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Reply::error(os_error(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Reply::error(os_error(err));
    }
    // Make the rename itself durable.
    int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Reply::value(nullptr);
}

}  // namespace

Reply read_file(const json::Args& args, AppHandle&) {
    std::string path = args.req<std::string>("path");
    return read_text(path);
}

Reply write_file(const json::Args& args, AppHandle&) {
    std::string path = args.req<std::string>("path");
    std::string content = args.req<std::string>("content");
    return write_atomically(std::move(path), content);
}

Reply write_bytes(const json::Args& args, AppHandle&) {
    std::string path = args.req<std::string>("path");
    std::vector<std::uint8_t> data = args.req<std::vector<std::uint8_t>>("data");
    return write_atomically(std::move(path),
                            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Reply quit_app(const json::Args&, AppHandle& app) {
    app.exit(0);
    return Reply::value(nullptr);
}

}  // namespace app_lib::commands
