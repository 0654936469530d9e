// The page's only access to the file system: read a whole file as UTF-8
// text, replace a whole file from text or bytes, and end the application.
//
// Writes are atomic: the bytes go to a temporary file beside the target,
// which is flushed to disk and then renamed over the target, so a failure
// leaves the old file as it was and no temporary file behind.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/commands.hpp"
#include "utf8.hpp"

namespace app_lib::commands {

namespace {

// The system's description of an error number, as "No such file or
// directory (os error 2)".
std::string os_error(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Reads the whole file; an error text on failure.
Reply read_text(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Reply::error(os_error(errno));
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Reply::error(os_error(err));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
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

// Replaces the file at path with bytes: temporary file, fsync, rename.
Reply write_atomically(std::string path, std::string_view bytes) {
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

    std::string tmp = path + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Reply::error(os_error(errno));
    tmp.assign(name.data());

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
