// The one main window: a frameless GtkWindow holding the web view with the
// page. It lives in the window process (tarn-afk-client-window), which ends
// with it, so the page's memory goes while the program lives in the tray.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "afk/result.hpp"

namespace tarn::shell {

// What the window reports to and asks of whoever owns it. Main thread.
class WindowHost {
  public:
    virtual ~WindowHost() = default;
    virtual void window_flags(bool exists, bool visible, bool minimized) = 0;
    // The window has gone; the host may delete it now.
    virtual void window_destroyed() = 0;
    // One of the page's commands other than the window's own. `answer` is
    // called later with the reply as JSON text ({"ok":..} or {"err":..}),
    // which it wipes. `args` may carry a password; the caller wipes it.
    using Answer = std::function<void(std::string& reply_json)>;
    virtual void page_command(const std::string& name, const nlohmann::json& args,
                              Answer answer) = 0;
};

inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 780;
inline constexpr int kMinWidth = 1080;
inline constexpr int kMinHeight = 680;
// The page's zoom steps lie between these.
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;

class MainWindow {
  public:
    // Main thread. Error text when the window or the web view cannot be made.
    static afk::Result<std::unique_ptr<MainWindow>> create(WindowHost& host);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Show, restore if minimised, focus.
    void present();
    // One of the page's title-strip operations: close, minimize, start_drag,
    // toggle_maximize.
    void window_op(const std::string& op);
    // The whole page scaled, layout included (not the text alone), so that a
    // zoomed window gets the page's narrow layout as a small one would.
    void set_zoom(double factor);
    void run_script(const std::string& script);

    GtkWindow* gtk_window() { return window_; }
    WebKitWebView* view() { return view_; }
    WindowHost& host() { return host_; }

  private:
    explicit MainWindow(WindowHost& host) : host_(host) {}
    void report_flags();

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_map_changed(GtkWidget*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);

    WindowHost& host_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkWindowState state_ = GdkWindowState(0);
    bool drag_armed_ = false;
    bool destroyed_ = false;
};

}  // namespace tarn::shell
