#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "afk/app/platform.hpp"

namespace afk::app {

namespace fs = std::filesystem;

namespace {

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<fs::path> portable_dir() {
    return std::nullopt;
}

Result<fs::path> user_config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("kullanıcı klasörü bulunamadı");
    return fs::path(home) / ".config";
}

// The Downloads folder as the desktop names it (a Turkish desktop's
// "İndirilenler"), else the Desktop, else home.
Result<fs::path> export_dir() {
    for (auto which : {G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DESKTOP}) {
        const char* dir = g_get_user_special_dir(which);
        if (dir && is_dir(dir)) return fs::path(dir);
    }
    const char* home = g_get_home_dir();
    if (home && is_dir(home)) return fs::path(home);
    return fail("kullanıcı klasörü bulunamadı");
}

std::optional<std::string> write_new_private_file(const fs::path& path, std::string_view text) {
    // O_EXCL: a link or file planted under the name fails the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    const auto failed = [&](int err) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(path.c_str());
        return std::strerror(err);
    };
    // The umask may have taken bits; the file is the user's alone either way.
    if (::fchmod(fd, 0600) != 0) return failed(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return std::strerror(err);
    }
    return std::nullopt;
}

}  // namespace afk::app
