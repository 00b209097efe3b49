// The desktop shell on Windows: a hidden top-level window owns the tray icon
// and receives the tray's messages, "TaskbarCreated", the second launch's
// hand-over and the tasks other threads queue with run_on_main. All on the
// thread that runs the message loop; other threads reach it only through
// run_on_main and the atomic window flags. What the GTK shell does alike is
// in DesktopShell.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "afk/app/app.hpp"
#include "desktop_shell.hpp"
#include "page_bridge.hpp"
#include "page_server.hpp"
#include "tray.hpp"
#include "webview_window.hpp"

namespace tarn::shell {

// A tray menu item's command (its WM_COMMAND identifier); 0 for a separator.
inline constexpr UINT tray_command_id(TrayAction action) {
    return static_cast<UINT>(action);
}
// The item the menu gains once the window could not open: the page in the
// default browser.
inline constexpr UINT kOpenInBrowserCommand = 100;
inline constexpr const char* kOpenInBrowserLabel = "Tarayıcıda aç";

// Tasks for the main thread. Shared with threads that may outlive the shell;
// what arrives after close() is dropped.
class MainQueue {
  public:
    void post(std::function<void()> fn);
    // Main thread: runs what is queued.
    void run();
    void set_window(HWND hwnd);
    void close();

  private:
    std::mutex mu_;
    std::deque<std::function<void()>> tasks_;
    HWND hwnd_ = nullptr;
    bool closed_ = false;
};

class WinShell : public DesktopShell, private WindowHost {
  public:
    // Creates the hidden window under the instance's class name (the second
    // launch finds it by that). Error text in window_error().
    explicit WinShell(const std::wstring& instance);
    ~WinShell() override;
    std::optional<std::string> window_error() const { return window_error_; }

    // Starts the application, the tray and the updater. Error text on failure.
    std::optional<std::string> start(afk::app::AppOptions options = {});
    // Shows the main window, or says why there is none.
    void show_main_window() override;
    // Ends the message loop.
    void quit() override;
    // Shuts the runtime down (before the process ends). Main thread.
    void shut_down();

    HWND hwnd() const { return hwnd_; }
    // The main window, while there is one.
    HWND main_window() const { return window_ ? window_->hwnd() : nullptr; }
    // Test variant: told what the desktop was asked to show.
    std::function<void(const std::string& kind, const std::string& text)> test_log;

    // The page in the default browser, served from this program (started the
    // first time). Main thread.
    void open_in_browser();

    // afk::app::Shell
    // The window, or a browser that listens to the fallback's events.
    bool window_exists() override;
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    void emit_to(const std::string& page, const std::string& event,
                 const nlohmann::ordered_json& payload) override;
    void notify(const std::string& title, const std::string& body) override;
    void set_tray_tooltip(const std::string& text) override;
    std::optional<std::string> open_url(const std::string& url) override;
    std::optional<std::string> set_autostart(bool enabled) override;
    void run_on_main(std::function<void()> fn) override;

  private:
    // WindowHost
    void page_message(std::string& json) override;
    void window_flags(bool exists, bool visible, bool minimized) override;
    void window_ended(WindowEnd end, const std::string& error) override;
    // DesktopShell: the runtime's message, with where to get it.
    void window_failed(const std::string& error) override;

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam);
    // The message box on a thread of its own; with `offer_browser`, Yes opens
    // the page in the browser.
    void show_message(const std::string& text, bool offer_browser = false);
    // The window cannot open: the message with the runtime's address, and
    // the page offered in the browser (the menu gains its item).
    void window_unavailable(const std::string& reason);
    // The fallback's server, started once; null when it cannot start. Main thread.
    PageServer* page_server();
    std::vector<TrayMenuItem> tray_items() const;

    std::wstring class_name_;
    HWND hwnd_ = nullptr;
    UINT taskbar_created_ = 0;
    std::optional<std::string> window_error_;
    std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<PageBridge> bridge_;
    std::unique_ptr<WebViewWindow> window_;
    // Set on the main thread, read by emit() on any; not held while the
    // server ends (its commands emit).
    mutable std::mutex page_mu_;
    std::unique_ptr<PageServer> page_server_;
    HICON icon_ = nullptr;
    HICON big_icon_ = nullptr;
    std::shared_ptr<std::atomic<bool>> message_open_ = std::make_shared<std::atomic<bool>>(false);
    bool show_pending_ = false;
};

}  // namespace tarn::shell
