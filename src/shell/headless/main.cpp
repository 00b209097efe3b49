// tarn-afk-client: the program's entry, without GTK. With --headless it runs
// the application itself and serves the page, for a machine without a
// display: on 127.0.0.1 (--port) and, as the user service, on a Unix socket
// in the user's private runtime folder (--socket); otherwise it becomes the
// desktop program installed beside it, with the same arguments.
//
//   tarn-afk-client [--hidden]
//   tarn-afk-client --headless [--port N] [--socket] [--new-token]
//
// The demo network's build also takes --proxy-port N: its proxy on another
// port than the brand's, for tests that must not hold a fixed port.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/ui_assets.hpp"
#include "tarn/web/host.hpp"
#include "tarn/web/token.hpp"

// TARN_DESKTOP_PROGRAM names the desktop program beside this one; a build
// without it (arm64) has the headless mode alone.

namespace {

namespace fs = std::filesystem;

// Fixed, so that a bookmark and an SSH forward keep working.
constexpr std::uint16_t kDefaultPort = 47327;

struct HeadlessOptions {
    std::optional<std::uint16_t> port;
    bool socket = false;
    bool new_token = false;
    std::optional<std::uint16_t> proxy_port;
};

#ifdef TARN_DEMO_PROGRAM
constexpr const char* kUsage =
    "kullanım: tarn-afk-client [--hidden]\n"
    "          tarn-afk-client --headless [--port N] [--socket] [--new-token] [--proxy-port N]\n";
#else
constexpr const char* kUsage =
    "kullanım: tarn-afk-client [--hidden]\n"
    "          tarn-afk-client --headless [--port N] [--socket] [--new-token]\n";
#endif

std::optional<std::uint16_t> parse_port(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (errno || *end || !*text || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

bool parse_headless(int argc, char** argv, HeadlessOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--headless") continue;
        if (a == "--new-token") {
            o.new_token = true;
        } else if (a == "--socket") {
            o.socket = true;
        } else if (a == "--port" && i + 1 < argc) {
            o.port = parse_port(argv[++i]);
            if (!o.port) return false;
#ifdef TARN_DEMO_PROGRAM
        } else if (a == "--proxy-port" && i + 1 < argc) {
            o.proxy_port = parse_port(argv[++i]);
            if (!o.proxy_port) return false;
#endif
        } else {
            return false;
        }
    }
    // A terminal start listens on the fixed port; the service names its own.
    if (!o.socket && !o.port) o.port = kDefaultPort;
    return true;
}

std::string self_path() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// One headless program per data folder (another port would not stop a
// second one): both would write the same files. Released by exec.
void print_addresses(tarn::web::Server& server, const tarn::web::HostToken& token) {
    const std::string file = token.file ? token.file->string() : std::string();
    if (const auto port = server.port()) {
        // A one-time code goes to a terminal only, never into a service's
        // journal; the lasting token is never printed.
        const auto code = ::isatty(STDOUT_FILENO) ? server.new_code() : std::nullopt;
        if (code)
            std::printf("Tarayıcıda aç: http://127.0.0.1:%u/#code=%s\n", *port, code->c_str());
        else
            std::printf("Tarayıcıda aç: http://127.0.0.1:%u/ (erişim anahtarı: %s)\n", *port,
                        file.c_str());
    }
    if (const auto socket = server.socket())
        std::printf(
            "Soket: %s (başka bir bilgisayardan: ssh -N -L %u:%s <bu makine>, sonra "
            "http://127.0.0.1:%u/ ; erişim anahtarı: %s)\n",
            socket->c_str(), kDefaultPort, socket->c_str(), kDefaultPort, file.c_str());
    std::fflush(stdout);
}

int run_headless(const HeadlessOptions& options, const std::string& self, char** argv) {
    tarn::web::HostRun run;
    run.program = "tarn-afk-client";
    run.app.headless = true;
    if (options.proxy_port) {
        auto brand = afk::app::load_embedded_brand();
        brand.port = *options.proxy_port;
        run.app.brand = std::move(brand);
    }
    run.server.port = options.port;
    run.private_socket = options.socket;
    run.server.embedded = tarn::web::embedded_page(tarn::find_ui_asset);
    run.token = [&](const fs::path& data_dir, bool renew) -> afk::Result<tarn::web::HostToken> {
        const fs::path file = data_dir / "token";
        auto token = tarn::web::load_or_make_token(file, options.new_token || renew);
        if (!token) return afk::fail(token.error());
        return tarn::web::HostToken{std::move(*token), file};
    };
    run.ready = print_addresses;
    const auto end = tarn::web::run_host(std::move(run));
    if (end == tarn::web::HostEnd::restart && !self.empty()) {
        // After an installed update: the new program in this one's place,
        // keeping the token the open pages' sessions are made from.
        std::vector<char*> again;
        for (char** a = argv; *a; ++a)
            if (std::strcmp(*a, "--new-token") != 0) again.push_back(*a);
        again.push_back(nullptr);
        ::execv(self.c_str(), again.data());
        std::fprintf(stderr, "tarn-afk-client: %s: %s\n", self.c_str(), std::strerror(errno));
        return 1;
    }
    return end == tarn::web::HostEnd::failed ? 1 : 0;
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
