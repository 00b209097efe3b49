#include "gtk_shell.hpp"

#include <cstdio>
#include <utility>

#include "afk/app/desktop.hpp"
#include "autostart.hpp"
#include "desktop_services.hpp"
#include "icons.hpp"
#include "main_thread.hpp"
#include "window_process.hpp"

#ifdef TARN_HAVE_TRAY
#include "tray.hpp"
#else
namespace tarn::shell {
// Built without the tray library: no icon.
class Tray {
  public:
    virtual ~Tray() = default;
    virtual void set_tooltip(const std::string&) {}
};
}  // namespace tarn::shell
#endif

namespace tarn::shell {

using nlohmann::json;

GtkShell::GtkShell(GtkApplication* gtk_app) : gtk_app_(gtk_app) {}

GtkShell::~GtkShell() {
    shut_down();
}

std::optional<std::string> GtkShell::start(afk::app::AppOptions options) {
    return start_app(
        std::move(options),
        [this]([[maybe_unused]] afk::app::AppState& app) -> std::optional<std::string> {
#ifdef TARN_HAVE_TRAY
            std::vector<TrayMenuItem> items;
            for (const auto& entry : kTrayMenu)
                items.push_back({std::string(entry.id), std::string(entry.label)});
            Tray::Callbacks callbacks;
            callbacks.activate = [this] { show_main_window(); };
            callbacks.menu = [this](const std::string& id) { tray_menu(id); };
            GdkPixbuf* icon = brand_icon(128);
            auto tray = Tray::create(afk::app::kAppId, app.brand.app_name, std::move(items), icon,
                                     std::move(callbacks));
            if (icon) g_object_unref(icon);
            if (!tray) return tray.error();
            tray_ = std::move(*tray);
#endif
            return std::nullopt;
        });
}

void GtkShell::show_main_window() {
    if (window_) {
        window_->present();
        return;
    }
    auto started = WindowProcess::start(*this, window_test_hooks_);
    if (!started) {
        std::fprintf(stderr, "pencere açılamadı: %s\n", started.error().c_str());
        return;
    }
    window_ = std::move(*started);
    // There is a window from now on; its process reports the rest.
    set_window_flags(true, false, false);
}

void GtkShell::tray_menu(const std::string& id) {
    if (auto action = tray_action(id)) tray_command(*action);
}

void GtkShell::quit() {
    quitting_ = true;
    window_.reset();
    set_window_flags(false, false, false);
    g_application_quit(G_APPLICATION(gtk_app_));
}

void GtkShell::shut_down() {
    quitting_ = true;
    window_.reset();
    set_window_flags(false, false, false);
    // What the core thread still queues finds the shell gone.
    alive_->store(false);
    stop_app();
    tray_.reset();
}

void GtkShell::window_destroyed(WindowEnd end) {
    window_.reset();
    window_gone(end, {});
}

void GtkShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    if (!window_exists()) return;
    // Written here, on the caller's thread; sent from the main thread.
    nlohmann::ordered_json message{{"t", "event"}, {"name", event}, {"payload", payload}};
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace);
    run_on_main([this, line = std::move(line)]() mutable {
        if (window_) window_->send_line(line);
    });
}

void GtkShell::notify(const std::string& title, const std::string& body) {
    run_on_main([this, title, body] { send_notification(G_APPLICATION(gtk_app_), title, body); });
}

void GtkShell::set_tray_tooltip(const std::string& text) {
    run_on_main([this, text] {
        if (tray_) tray_->set_tooltip(text);
    });
}

std::optional<std::string> GtkShell::open_url(const std::string& url) {
    // A launch that fails later reaches the page as a toast, unless this
    // shell is gone by then.
    return open_in_browser(url, [alive = alive_, this, url](const std::string& text) {
        if (!alive->load()) return;
        emit("open-url-failed", {{"url", url}, {"message", text}});
    });
}

std::optional<std::string> GtkShell::set_autostart(bool enabled) {
    return set_autostart_entry(afk::app::kAppId, enabled);
}

void GtkShell::run_on_main(std::function<void()> fn) {
    // Runs at once when called on the main thread, else queued to it; never waits.
    struct Task {
        std::shared_ptr<const std::atomic<bool>> alive;
        std::function<void()> fn;
    };
    invoke_on_main(
        [](gpointer p) -> gboolean {
            auto* task = static_cast<Task*>(p);
            if (task->alive->load()) task->fn();
            return G_SOURCE_REMOVE;
        },
        new Task{alive_, std::move(fn)}, [](gpointer p) { delete static_cast<Task*>(p); });
}

}  // namespace tarn::shell
