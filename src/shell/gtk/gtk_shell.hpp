// The desktop shell on GTK 3: the tray, notifications, link opener and
// start-with-the-system, and the main window, which runs in a process of its
// own (window_process.hpp). All driven from the GTK main thread; other threads
// reach it only through run_on_main and the atomic window flags. What the
// Windows shell does alike is in DesktopShell.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "afk/app/app.hpp"
#include "desktop_shell.hpp"

namespace tarn::shell {

class WindowProcess;
class Tray;

class GtkShell : public DesktopShell {
  public:
    explicit GtkShell(GtkApplication* gtk_app);
    ~GtkShell() override;

    // Starts the application, the tray and the updater on the main thread.
    // Error text on failure.
    std::optional<std::string> start(afk::app::AppOptions options = {});
    // Starts the window's process when there is none.
    void show_main_window() override;
    void quit() override;
    // Shuts the runtime down (before the process ends). Main thread.
    void shut_down();

    WindowProcess* window() { return window_.get(); }
    // The tray menu item named `id` chosen (kTrayMenu).
    void tray_menu(const std::string& id);
    // Test variant: the window process answers the test requests too.
    void set_window_test_hooks(bool on) { window_test_hooks_ = on; }

    // afk::app::Shell
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    void notify(const std::string& title, const std::string& body) override;
    void set_tray_tooltip(const std::string& text) override;
    std::optional<std::string> open_url(const std::string& url) override;
    std::optional<std::string> set_autostart(bool enabled) override;
    void run_on_main(std::function<void()> fn) override;

  private:
    friend class WindowProcess;
    // Called by the window on the main thread. A window it could not open
    // has already said so on stderr.
    void window_destroyed(WindowEnd end);

    GtkApplication* gtk_app_;
    std::unique_ptr<WindowProcess> window_;
    std::unique_ptr<Tray> tray_;
    // Cleared at shutdown; tasks queued to the main thread check it.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    bool window_test_hooks_ = false;
};

}  // namespace tarn::shell
