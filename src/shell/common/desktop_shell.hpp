// What the two desktop shells (GTK and Windows) share: the window's flags as
// the window last reported them, the start-up with the shell's tray between
// the application and the updater, the tray menu and its commands, and what
// follows the window's end. Each shell keeps its own window, tray and loop.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "afk/app/app.hpp"
#include "afk/app/desktop.hpp"
#include "afk/app/shell.hpp"

namespace tarn::shell {

// Why the window went: the user closed it, it could not be made, or it died
// (a crash, a kill).
enum class WindowEnd { closed, failed, crashed };

// A tray menu item's action. The Windows menu uses the values as its command
// identifiers, where 0 is no command.
enum class TrayAction : unsigned { separator = 0, open, connect_all, stop_all, quit };

struct TrayMenuEntry {
    TrayAction action;
    std::string_view id;  // the item's name (dbusmenu, the test variant); empty for a separator
    std::string_view label;
};

// The tray menu, in order; both shells build theirs from it.
inline constexpr std::array<TrayMenuEntry, 6> kTrayMenu{{
    {TrayAction::open, "open", "Pencereyi aç"},
    {TrayAction::separator, "", ""},
    {TrayAction::connect_all, "connect_all", "Tümünü bağla"},
    {TrayAction::stop_all, "stop_all", "Tümünü durdur"},
    {TrayAction::separator, "", ""},
    {TrayAction::quit, "quit", "Çıkış"},
}};

// The action of the item named `id`; nothing for an unknown name.
std::optional<TrayAction> tray_action(std::string_view id);

class DesktopShell : public afk::app::Shell {
  public:
    // Shows the window, starting it when there is none. Main thread.
    virtual void show_main_window() = 0;
    // Ends the program; never prevented. Main thread.
    virtual void quit() = 0;
    // Set by request_restart; main() starts the program again after the loop.
    bool restart_requested() const { return restart_; }
    afk::app::AppState* app() { return app_.get(); }
    // A tray menu item chosen; the page's own commands run through the
    // command table. Main thread.
    void tray_command(TrayAction action);

    // afk::app::Shell
    bool window_exists() override { return exists_; }
    bool window_visible() override { return visible_; }
    bool window_minimized() override { return minimized_; }
    void request_restart() override;

  protected:
    // start_desktop on this shell, `add_tray` adding the shell's parts; keeps
    // the application. Main thread. Error text on failure.
    std::optional<std::string> start_app(afk::app::AppOptions options,
                                         const afk::app::AddDesktopParts& add_tray);
    // Stops the application and waits for its runtime's thread. Main thread.
    void stop_app() { app_.reset(); }
    // Any thread reads them; the main thread writes them.
    void set_window_flags(bool exists, bool visible, bool minimized);
    // The shell has dropped its window. Unless the program is quitting: a
    // crash is told on stderr and, once, in a notification (the accounts
    // stay, the tray brings the window back); the user's close ends the
    // program unless closeToTray; a window that could not be made goes to
    // window_failed. Main thread.
    void window_gone(WindowEnd end, const std::string& error);
    virtual void window_failed(const std::string& error) { (void)error; }

    bool quitting_ = false;

  private:
    std::unique_ptr<afk::app::AppState> app_;
    std::atomic<bool> exists_{false};
    std::atomic<bool> visible_{false};
    std::atomic<bool> minimized_{false};
    bool restart_ = false;
    bool crash_told_ = false;
};

}  // namespace tarn::shell
