// The one main window: a frameless GtkWindow holding the web view with the
// page. Created on demand and destroyed on close, so the page's memory goes
// while the program lives in the tray.
#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "afk/app/result.hpp"

namespace tarn::shell {

class GtkShell;

inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 780;
inline constexpr int kMinWidth = 1080;
inline constexpr int kMinHeight = 680;

class MainWindow {
  public:
    // Main thread. Error text when the window or the web view cannot be made.
    static afk::app::Result<std::unique_ptr<MainWindow>> create(GtkShell& shell);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Show, restore if minimised, focus.
    void present();
    // One of the page's title-strip operations: close, minimize, start_drag,
    // toggle_maximize.
    void window_op(const std::string& op);
    void run_script(const std::string& script);

    GtkWindow* gtk_window() { return window_; }
    WebKitWebView* view() { return view_; }

  private:
    explicit MainWindow(GtkShell& shell) : shell_(shell) {}
    void report_flags();

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_map_changed(GtkWidget*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);

    GtkShell& shell_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkWindowState state_ = GdkWindowState(0);
    bool drag_armed_ = false;
    bool destroyed_ = false;
};

// The brand's icon at one of its sizes (32, 128, 256); owned by the caller.
GdkPixbuf* brand_icon(int size);

}  // namespace tarn::shell
