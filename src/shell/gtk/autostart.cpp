#include "autostart.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarn::shell {

namespace {

// The running program's absolute path.
std::optional<std::string> self_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string autostart_exec(const std::string& program) {
    // An argument with a reserved character is quoted, and inside the quotes
    // ", `, $ and \ take a backslash; then the string value's own escaping
    // doubles every backslash, and % is doubled as a field code would be.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    bool quote = program.find_first_of(reserved) != std::string::npos;
    for (char c : program) {
        if (c == '%') {
            arg += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
        arg += c;
    }
    if (quote) arg = '"' + arg + '"';
    std::string out;
    for (char c : arg) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out + " --hidden";
}

std::string autostart_entry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarn AFK Client\n"
           "Comment=Hesapları arka planda çevrimiçi tutar\n"
           "Exec=" +
           autostart_exec(program) +
           "\n"
           "Icon=net.tarnhold.afkclient\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> set_autostart_entry(const std::string& app_id, bool enabled) {
    std::string dir = std::string(g_get_user_config_dir()) + "/autostart";
    std::string file = dir + "/" + app_id + ".desktop";
    if (!enabled) {
        if (g_unlink(file.c_str()) != 0 && errno != ENOENT) return std::string(g_strerror(errno));
        return std::nullopt;
    }
    auto program = self_path();
    if (!program) return std::string("program yolu bulunamadı");
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::string(g_strerror(errno));
    std::string text = autostart_entry(*program);
    GError* error = nullptr;
    if (!g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                             &error)) {
        std::string message = error->message;
        g_error_free(error);
        return message;
    }
    return std::nullopt;
}

}  // namespace tarn::shell
