// A program that is the application behind the web server, without a
// desktop: the headless mode and the development host.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "afk/app/app.hpp"
#include "afk/result.hpp"
#include "tarn/web/server.hpp"

namespace tarn::web {

struct HostToken {
    std::string value;
    std::optional<std::filesystem::path> file;  // where it is kept, if anywhere
};

struct HostRun {
    afk::app::AppOptions app;
    ServerOptions server;
    // The token, once the data directory is known; `renew` replaces a kept
    // one. An error ends the run.
    std::function<afk::Result<HostToken>(const std::filesystem::path& data_dir, bool renew)> token;
    // Told where the page is, once the server listens.
    std::function<void(Server& server, const HostToken& token)> ready;
    std::string program;    // names the program in messages on stderr
    bool stand_in = false;  // see BrowserShell
    // Also (or only, without server.port) on the Unix socket in the user's
    // private runtime folder: private_socket_path(the data folder's name).
    bool private_socket = false;
};

// $XDG_RUNTIME_DIR/<name>/socket, its folder made (0700) when missing. The
// error's text when there is no runtime folder.
afk::Result<std::filesystem::path> private_socket_path(const std::string& name);

enum class HostEnd { stopped, failed, restart };

// Starts the application, its updater and the server; runs until SIGINT,
// SIGTERM or SIGHUP (or an installed update asks for a restart), then shuts
// the application down. When the TCP port cannot be taken, someone else may
// answer at its address: the token is replaced, and the run goes on on the
// socket alone or, without one, ends.
HostEnd run_host(HostRun run);

}  // namespace tarn::web
