// The main window as seen from the program: a process of its own
// (tarn-afk-client-window) that alone maps WebKit, so the program in the
// tray keeps none of the page's memory. It lives while its window does.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "afk/result.hpp"
#include "window_channel.hpp"

namespace tarn::shell {

class GtkShell;

inline constexpr const char* kWindowProgram = "tarn-afk-client-window";

class WindowProcess {
  public:
    // Starts the window process beside this program. Main thread.
    static afk::Result<std::unique_ptr<WindowProcess>> start(GtkShell& shell, bool test_hooks);
    // Ends the channel; the window process closes its window and exits.
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    void present();
    // One message already written as a line; wipes `line`.
    void send_line(std::string& line) { channel_->send_line(line); }

    // Test variant: a request answered by the window process ({"t":"eval"} or
    // {"t":"geometry"}); done(ok, json text or error text) on the main thread.
    using TestDone = std::function<void(bool ok, const std::string& text)>;
    void test_request(nlohmann::ordered_json request, TestDone done);

  private:
    explicit WindowProcess(GtkShell& shell) : shell_(shell) {}
    void on_message(nlohmann::json& message);
    static void on_exited(GObject* process, GAsyncResult* result, gpointer data);

    GtkShell& shell_;
    GSubprocess* process_ = nullptr;
    GCancellable* cancel_ = nullptr;
    std::shared_ptr<WindowChannel> channel_;
    PendingReplies<TestDone> tests_;
};

}  // namespace tarn::shell
