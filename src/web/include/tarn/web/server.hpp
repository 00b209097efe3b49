// The application behind HTTP: the page's files, its commands (POST
// /ipc/<name>) and its events (GET /events, Server-Sent Events), on 127.0.0.1
// and, on Linux, on a Unix socket. Used by the headless mode, the development
// host (tarn-host) and any program that serves the page to a browser.
//
// Who may call: the token (the token file's, or a fresh one), exchanged by the
// page for a session credential kept in its tab (POST /session), or a
// one-time code from a printed address. No Asio in this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "afk/app/app.hpp"
#include "afk/app/shell.hpp"
#include "afk/result.hpp"

namespace tarn::web {

// A file of the page compiled into the program, with its gzip form when the
// build made one.
struct PageFile {
    std::string_view mime;
    std::string_view bytes;
    std::string_view gzip;
};

// The page's files from a table of embedded assets: `find(path)` gives an
// asset with `mime`, `bytes` and `gzip`, or null (tarn::find_ui_asset).
template <class Find>
std::function<std::optional<PageFile>(const std::string&)> embedded_page(Find find) {
    return [find](const std::string& rel) -> std::optional<PageFile> {
        const auto* asset = find(rel);
        if (!asset) return std::nullopt;
        const auto text = [](auto span) {
            return std::string_view(reinterpret_cast<const char*>(span.data()), span.size());
        };
        return PageFile{asset->mime, text(asset->bytes), text(asset->gzip)};
    };
}

struct ServerOptions {
    // TCP on 127.0.0.1 (0: the system picks a port), when set.
    std::optional<std::uint16_t> port;
    // A Unix socket at this path (POSIX only), when set. Its folder must be
    // the user's alone; a stale socket file there is replaced.
    std::optional<std::filesystem::path> socket;
    // Files from this folder when set (development), else from `embedded`.
    std::optional<std::filesystem::path> ui_dir;
    std::function<std::optional<PageFile>(const std::string& rel)> embedded;
    // Named on the page's sign-in screen: where the user finds the token.
    std::optional<std::filesystem::path> token_file;
    // A request's head (and body) must arrive within this; tests shorten it.
    std::chrono::milliseconds request_timeout{10'000};
};

// Why the server could not start listening.
struct ListenError {
    bool tcp = false;  // the TCP port, rather than the socket
    std::string text;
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
    void emit_to(const std::string& page, const std::string& event,
                 const nlohmann::ordered_json& payload) override;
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
    // Listens where `options` says; nothing runs until run().
    static afk::Expected<std::unique_ptr<Server>, ListenError> open(afk::app::AppState& app,
                                                                    std::string token,
                                                                    ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The TCP port, when listening on one.
    std::optional<std::uint16_t> port() const;
    // The Unix socket, when listening on one.
    std::optional<std::filesystem::path> socket() const;
    // Serves on the calling thread until stop(). A program with a main loop
    // of its own runs it on a thread of its own.
    void run();
    // From any thread: run() returns soon after.
    void stop();

    // A one-time code for a printed address (`#code=`), good for one sign-in
    // within 15 minutes; nothing without a secure random source. Any thread.
    std::optional<std::string> new_code();

    // An event to every open stream, or to the streams of one page. Any thread.
    void push(const std::string& event, const std::string& data);
    void push_to(const std::string& page, const std::string& event, const std::string& data);
    // Open event streams; any thread.
    std::size_t listeners() const;

    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::web
