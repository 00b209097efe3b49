#include "tarn/web/host.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "afk/app/desktop.hpp"
#include "server_loop.hpp"

namespace tarn::web {

namespace fs = std::filesystem;

afk::Result<fs::path> private_socket_path(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return afk::fail("Unix soketi bu sistemde yok");
#else
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return afk::fail(
            "XDG_RUNTIME_DIR tanımlı değil: soket kullanıcının çalışma klasörüne konur");
    const fs::path dir = fs::path(runtime) / name;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return afk::fail(dir.string() + ": " + std::generic_category().message(errno));
    // Whether it is the user's alone is checked when the socket is bound.
    return dir / "socket";
#endif
}

HostEnd run_host(HostRun run) {
    BrowserShell shell(run.stand_in);
    // The desktop's start-up, with the token in the tray's place: it needs
    // the data directory, and a failure leaves nothing running.
    HostToken token;
    fs::path data_dir;
    bool token_failed = false;
    auto started = afk::app::start_desktop(
        shell, std::move(run.app), [&](afk::app::AppState& app) -> std::optional<std::string> {
            auto made = run.token(app.data_dir, false);
            if (!made) {
                token_failed = true;
                return made.error();
            }
            token = std::move(*made);
            data_dir = app.data_dir;
            return std::nullopt;
        });
    if (!started) {
        if (token_failed)
            std::fprintf(stderr, "%s: %s\n", run.program.c_str(), started.error().c_str());
        else
            std::fprintf(stderr, "uygulama başlatılamadı: %s\n", started.error().c_str());
        return HostEnd::failed;
    }
    auto app = std::move(*started);
    const auto failed = [&](const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", run.program.c_str(), text.c_str());
        return HostEnd::failed;
    };

    ServerOptions options = std::move(run.server);
    options.token_file = token.file;
    if (run.private_socket) {
        // Named like the data folder: one program per folder, one socket.
        auto path = private_socket_path((data_dir / "").parent_path().filename().string());
        if (!path) return failed(path.error());
        options.socket = *path;
    }
    auto opened = Server::open(*app, token.value, options);
    if (!opened && opened.error().tcp) {
        // Whoever holds the port may have answered at its address already:
        // what it saw is of no use once the token is new.
        auto renewed = run.token(data_dir, true);
        if (!renewed) return failed(opened.error().text + "; " + renewed.error());
        token = std::move(*renewed);
        std::fprintf(stderr,
                     "%s: %s; erişim anahtarı yenilendi (bu adreste başka bir program yanıt "
                     "veriyor olabilir)\n",
                     run.program.c_str(), opened.error().text.c_str());
        if (!options.socket) return HostEnd::failed;
        options.port.reset();
        opened = Server::open(*app, token.value, options);
    }
    if (!opened) return failed(opened.error().text);
    Server& server = **opened;

    bool restart = false;
    shell.on_restart([&server, &restart] {
        post_to_server(server, [&server, &restart] {
            restart = true;
            server.stop();
        });
    });
    shell.attach(&server);
    stop_on_signals(server, [&server] { server.stop(); });
    run.ready(server, token);
    server.run();
    shell.attach(nullptr);
    shell.on_restart(nullptr);
    app.reset();  // the core's shutdown, before the server goes
    return restart ? HostEnd::restart : HostEnd::stopped;
}

}  // namespace tarn::web
