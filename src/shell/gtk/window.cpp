#include "window.hpp"

#include "icons.hpp"
#include "page.hpp"

namespace tarn::shell {

namespace {

// The page's own background, shown before it paints.
constexpr GdkRGBA kBackground{12 / 255.0, 12 / 255.0, 10 / 255.0, 1.0};

void set_background(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(12, 12, 10); }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

afk::Result<std::unique_ptr<MainWindow>> MainWindow::create(WindowHost& host) {
    std::unique_ptr<MainWindow> w(new MainWindow(host));

    // A fresh, ephemeral context per window: nothing of the page is written to
    // disk, and its processes end with the window.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    if (!context) return afk::fail("web bağlamı oluşturulamadı");
    register_page_scheme(context);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    connect_ipc(manager, *w);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    g_object_unref(context);
    if (!view) return afk::fail("web görünümü oluşturulamadı");
    w->view_ = WEBKIT_WEB_VIEW(view);
    webkit_web_view_set_background_color(w->view_, &kBackground);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window_ = GTK_WINDOW(window);
    gtk_window_set_title(w->window_, "Tarn AFK Client");
    gtk_window_set_decorated(w->window_, FALSE);
    gtk_window_set_default_size(w->window_, kWindowWidth, kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(w->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
    set_background(window);
    GList* icons = nullptr;
    for (int size : {32, 128, 256})
        if (GdkPixbuf* icon = brand_icon(size)) icons = g_list_append(icons, icon);
    gtk_window_set_icon_list(w->window_, icons);
    g_list_free_full(icons, g_object_unref);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), w.get());
    g_signal_connect(window, "map", G_CALLBACK(on_map_changed), w.get());
    g_signal_connect(window, "unmap", G_CALLBACK(on_map_changed), w.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), w.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), w.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);

    webkit_web_view_load_uri(w->view_, kPageUrl);
    gtk_widget_show_all(window);
    w->report_flags();
    return w;
}

MainWindow::~MainWindow() {
    if (!destroyed_ && window_) {
        destroyed_ = true;
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void MainWindow::present() {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

void MainWindow::window_op(const std::string& op) {
    if (op == "close") {
        gtk_window_close(window_);
    } else if (op == "minimize") {
        gtk_window_iconify(window_);
    } else if (op == "toggle_maximize") {
        if (state_ & GDK_WINDOW_STATE_MAXIMIZED)
            gtk_window_unmaximize(window_);
        else
            gtk_window_maximize(window_);
    } else if (op == "start_drag") {
        // The drag itself starts on the next motion with the button held:
        // begun on the press, it would swallow clicks on the strip.
        drag_armed_ = true;
    }
}

void MainWindow::set_zoom(double factor) {
    webkit_web_view_set_zoom_level(view_, factor);
}

void MainWindow::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::report_flags() {
    bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window_));
    bool iconified = state_ & GDK_WINDOW_STATE_ICONIFIED;
    host_.window_flags(true, mapped && !(state_ & GDK_WINDOW_STATE_WITHDRAWN), iconified);
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    w->state_ = event->new_window_state;
    w->report_flags();
    return FALSE;
}

void MainWindow::on_map_changed(GtkWidget*, gpointer self) {
    static_cast<MainWindow*>(self)->report_flags();
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    if (w->destroyed_) return;
    w->destroyed_ = true;
    g_signal_handlers_disconnect_by_data(w->window_, w);
    g_signal_handlers_disconnect_by_data(w->view_, w);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view_), w);
    w->host_.window_destroyed();  // may delete w
}

gboolean MainWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    if (!w->drag_armed_) return FALSE;
    w->drag_armed_ = false;
    if (!(event->state & GDK_BUTTON1_MASK)) return FALSE;
    gtk_window_begin_move_drag(w->window_, 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
    return TRUE;
}

gboolean MainWindow::on_release(GtkWidget*, GdkEventButton*, gpointer self) {
    static_cast<MainWindow*>(self)->drag_armed_ = false;
    return FALSE;
}

gboolean MainWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (is_app_uri(webkit_uri_request_get_uri(request)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default: return FALSE;
    }
}

gboolean MainWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace tarn::shell
