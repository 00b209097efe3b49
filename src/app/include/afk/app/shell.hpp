// What the application needs from the desktop: the window, the tray, the
// notification service, the link opener and start-with-the-system. The GTK
// shell and the headless shell (tests, loopback host) implement it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace afk::app {

class Shell {
  public:
    virtual ~Shell() = default;

    // Pushes a named event to the page of the main window. Never blocks;
    // dropped when there is no window.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // The same for one page (a browser tab of the headless mode); the
    // desktop's one window is every page.
    virtual void emit_to(const std::string& page, const std::string& event,
                         const nlohmann::ordered_json& payload) {
        (void)page;
        emit(event, payload);
    }

    virtual bool window_exists() = 0;
    virtual bool window_visible() = 0;
    virtual bool window_minimized() = 0;

    // Shows a desktop notification without waiting for the service.
    virtual void notify(const std::string& title, const std::string& body) = 0;
    virtual void set_tray_tooltip(const std::string& text) = 0;

    // Error text on failure.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;
    virtual std::optional<std::string> set_autostart(bool enabled) = 0;

    virtual void run_on_main(std::function<void()> fn) = 0;

    // Ends the program with an exit that is never prevented and starts it
    // again (after an installed update). Returns at once.
    virtual void request_restart() = 0;
};

}  // namespace afk::app
