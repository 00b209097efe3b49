// The application behind HTTP on 127.0.0.1: the page's commands
// (POST /ipc/<name>, with the token as a bearer), its events (GET /events,
// Server-Sent Events, the token in the query) and its files. Used by the
// development host (tarn-host) and by the program's headless mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "afk/app/app.hpp"
#include "afk/app/shell.hpp"

namespace tarn::host {

namespace asio = boost::asio;

// A file of the page compiled into the program.
struct PageFile {
    std::string_view mime;
    std::string_view bytes;
};

// The page's files from a table of embedded assets: `find(path)` gives an
// asset with `mime` and `bytes`, or null (tarn::find_ui_asset).
template <class Find>
std::function<std::optional<PageFile>(const std::string&)> embedded_page(Find find) {
    return [find](const std::string& rel) -> std::optional<PageFile> {
        const auto* asset = find(rel);
        if (!asset) return std::nullopt;
        return PageFile{asset->mime,
                        std::string_view(reinterpret_cast<const char*>(asset->bytes.data()),
                                         asset->bytes.size())};
    };
}

struct ServerOptions {
    std::uint16_t port = 0;  // 0: the system picks one
    // Files from this folder when set (development), else from `embedded`.
    std::optional<std::filesystem::path> ui_dir;
    std::function<std::optional<PageFile>(const std::string& rel)> embedded;
};

class Server;

// The shell of a program without a desktop: events go to the connected
// browsers, and so do the notifications the desktop would raise (as the
// event "notification"). There is a "window" while a browser listens to
// the events; whether it is looked at is not known, so it counts as not
// visible. Thread-safe.
class BrowserShell : public afk::app::Shell {
  public:
    // The development host stands in for the desktop window, which is looked
    // at: no notifications there.
    explicit BrowserShell(bool stand_in = false) : stand_in_(stand_in) {}
    void attach(Server* server);  // nullptr detaches; before the server goes
    // Called (on any thread) when an installed update wants the program
    // started again.
    void on_restart(std::function<void()> fn);

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    bool window_exists() override;
    bool window_visible() override { return stand_in_ && window_exists(); }
    bool window_minimized() override { return false; }
    void notify(const std::string& title, const std::string& body) override;
    void set_tray_tooltip(const std::string&) override {}
    std::optional<std::string> open_url(const std::string& url) override;
    std::optional<std::string> set_autostart(bool enabled) override;
    void run_on_main(std::function<void()> fn) override { fn(); }
    void request_restart() override;

  private:
    const bool stand_in_;
    std::mutex mu_;
    Server* server_ = nullptr;
    std::function<void()> restart_;
};

class Server {
  public:
    // Throws std::system_error when the port cannot be bound.
    Server(asio::io_context& io, afk::app::AppState& app, std::string token, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    void start();

    // From any thread.
    void push(const std::string& event, const std::string& data);
    // Open event streams; from any thread.
    std::size_t listeners() const { return listeners_.load(); }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<std::size_t> listeners_{0};
};

struct HostRun {
    afk::app::AppOptions app;
    ServerOptions server;
    // The token, once the data directory is known; an error ends the run.
    std::function<afk::Result<std::string>(const std::filesystem::path& data_dir)> token;
    // Told where the page is, once the server listens.
    std::function<void(std::uint16_t port, const std::string& token)> ready;
    std::string program;    // names the program in messages on stderr
    bool stand_in = false;  // see BrowserShell
};

enum class HostEnd { stopped, failed, restart };

// Starts the application, its updater and the server; runs until SIGINT,
// SIGTERM or SIGHUP (or an installed update asks for a restart), then shuts
// the application down.
HostEnd run_host(HostRun run);

// 16 random bytes as 32 lowercase hex digits; nothing without a secure
// random source.
std::optional<std::string> random_token();

// Whether `given` equals `token`, in time that does not depend on where they
// differ.
bool token_equals(std::string_view given, std::string_view token);

// The token kept in `file` (readable by the user alone), made when there is
// none, when it is malformed or readable by others, or when `renew` is set.
// The error's text on failure.
afk::Result<std::string> load_or_make_token(const std::filesystem::path& file, bool renew);

}  // namespace tarn::host
