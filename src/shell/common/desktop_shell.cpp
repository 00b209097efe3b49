#include "desktop_shell.hpp"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarn::shell {

std::optional<TrayAction> tray_action(std::string_view id) {
    for (const auto& entry : kTrayMenu)
        if (entry.action != TrayAction::separator && entry.id == id) return entry.action;
    return std::nullopt;
}

void DesktopShell::tray_command(TrayAction action) {
    switch (action) {
        case TrayAction::open: show_main_window(); break;
        case TrayAction::connect_all:
            if (app_) (void)afk::app::dispatch(*app_, "bot_connect_all", nlohmann::json::object());
            break;
        case TrayAction::stop_all:
            if (app_)
                (void)afk::app::dispatch(*app_, "bot_disconnect_all", nlohmann::json::object());
            break;
        case TrayAction::quit: quit(); break;
        case TrayAction::separator: break;
    }
}

void DesktopShell::request_restart() {
    run_on_main([this] {
        restart_ = true;
        quit();
    });
}

std::optional<std::string> DesktopShell::start_app(afk::app::AppOptions options,
                                                   const afk::app::AddDesktopParts& add_tray) {
    auto started = afk::app::start_desktop(*this, std::move(options), add_tray);
    if (!started) return started.error();
    app_ = std::move(*started);
    return std::nullopt;
}

void DesktopShell::set_window_flags(bool exists, bool visible, bool minimized) {
    exists_ = exists;
    visible_ = visible;
    minimized_ = minimized;
}

void DesktopShell::window_gone(WindowEnd end, const std::string& error) {
    set_window_flags(false, false, false);
    if (quitting_ || !app_) return;
    switch (end) {
        case WindowEnd::failed: window_failed(error); break;
        case WindowEnd::crashed:
            // Not the user's wish: the accounts stay, the tray brings the window back.
            if (error.empty())
                std::fprintf(stderr, "pencere beklenmedik biçimde kapandı\n");
            else
                std::fprintf(stderr, "pencere beklenmedik biçimde kapandı: %s\n", error.c_str());
            if (!crash_told_) {
                crash_told_ = true;
                notify(app_->brand.app_name,
                       "Pencere beklenmedik biçimde kapandı; hesaplar çalışmaya devam ediyor. "
                       "Pencereyi simgeden yeniden açabilirsiniz.");
            }
            break;
        case WindowEnd::closed:
            // The last window went: an exit without a code, prevented by closeToTray.
            if (!app_->store->settings().close_to_tray) quit();
            break;
    }
}

}  // namespace tarn::shell
