// tarn-afk-client: the program's entry, without GTK. With --headless it runs
// the application itself and serves the page on 127.0.0.1, for a machine
// without a display; otherwise it becomes the desktop program installed
// beside it, with the same arguments.
//
//   tarn-afk-client [--hidden]
//   tarn-afk-client --headless [--port N] [--new-token]

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server.hpp"
#include "tarn/ui_assets.hpp"

// TARN_DESKTOP_PROGRAM names the desktop program beside this one; a build
// without it (arm64) has the headless mode alone.

namespace {

namespace fs = std::filesystem;

// Fixed, so that a bookmark and an SSH forward keep working.
constexpr std::uint16_t kDefaultPort = 47327;

struct HeadlessOptions {
    std::uint16_t port = kDefaultPort;
    bool new_token = false;
};

constexpr const char* kUsage =
    "kullanım: tarn-afk-client [--hidden]\n"
    "          tarn-afk-client --headless [--port N] [--new-token]\n";

bool parse_headless(int argc, char** argv, HeadlessOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--headless") continue;
        if (a == "--new-token") {
            o.new_token = true;
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (errno || *end || !*argv[i] || n > 65535) return false;
            o.port = static_cast<std::uint16_t>(n);
        } else {
            return false;
        }
    }
    return true;
}

std::string self_path() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

int run_headless(const HeadlessOptions& options, const std::string& self, char** argv) {
    tarn::host::HostRun run;
    run.program = "tarn-afk-client";
    run.app.headless = true;
    run.server.port = options.port;
    run.server.embedded = tarn::host::embedded_page(tarn::find_ui_asset);
    fs::path token_file;
    run.token = [&](const fs::path& data_dir) -> afk::Result<std::string> {
        // One headless program per data folder (another port would not stop
        // a second one): both would write the same files. Released by exec.
        const fs::path lock_file = data_dir / "headless.lock";
        int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return afk::fail(lock_file.string() + ": " + std::strerror(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return afk::fail("bu veri klasörüyle çalışan bir kopya zaten var: " +
                             data_dir.string());
        }
        token_file = data_dir / "token";
        return tarn::host::load_or_make_token(token_file, options.new_token);
    };
    run.ready = [&](std::uint16_t port, const std::string& token) {
        // The token goes to a terminal only, never into a service's journal.
        if (::isatty(STDOUT_FILENO))
            std::printf("Tarayıcıda aç: http://127.0.0.1:%u/#token=%s\n", port, token.c_str());
        else
            std::printf("Tarayıcıda aç: http://127.0.0.1:%u/#token=<%s dosyasındaki anahtar>\n",
                        port, token_file.c_str());
        std::fflush(stdout);
    };
    const auto end = tarn::host::run_host(std::move(run));
    if (end == tarn::host::HostEnd::restart && !self.empty()) {
        // After an installed update: the new program in this one's place,
        // keeping the token the open pages hold.
        std::vector<char*> again;
        for (char** a = argv; *a; ++a)
            if (std::strcmp(*a, "--new-token") != 0) again.push_back(*a);
        again.push_back(nullptr);
        ::execv(self.c_str(), again.data());
        std::fprintf(stderr, "tarn-afk-client: %s: %s\n", self.c_str(), std::strerror(errno));
        return 1;
    }
    return end == tarn::host::HostEnd::failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken now: after an update has replaced the file, /proc/self/exe names
    // the old, deleted one.
    const std::string self = self_path();
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        headless = headless || std::strcmp(argv[i], "--headless") == 0;
    if (headless) {
        HeadlessOptions options;
        if (!parse_headless(argc, argv, options)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return run_headless(options, self, argv);
    }
#ifdef TARN_DESKTOP_PROGRAM
    const std::string desktop = (fs::path(self).parent_path() / TARN_DESKTOP_PROGRAM).string();
    ::execv(desktop.c_str(), argv);
    std::fprintf(stderr,
                 "masaüstü programı başlatılamadı: %s: %s\n"
                 "Ekransız bir makinede --headless ile başlat.\n",
                 desktop.c_str(), std::strerror(errno));
#else
    std::fputs("Bu kurulumda masaüstü programı yok: tarn-afk-client --headless ile başlat.\n",
               stderr);
#endif
    return 1;
}
