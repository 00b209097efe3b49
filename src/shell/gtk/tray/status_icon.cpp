// GtkStatusIcon: the XEmbed system tray of X11 desktops without a
// StatusNotifierWatcher. Deprecated in GTK 3 but still the only way there.
#include <utility>

#include "tray_impl.hpp"

namespace tarn::shell::tray_detail {
namespace {

constexpr const char* kItemIdKey = "tarn-tray-item-id";

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // Only the left button acts, and on release; the right button's menu
    // comes through "popup-menu".
    if (event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY)
        fire_activate(*static_cast<const TrayModel*>(data));
    return FALSE;
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(data), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                   time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id) fire_menu(*static_cast<const TrayModel*>(data), id);
}

}  // namespace

GtkWidget* build_menu(const TrayModel& model) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : model.items) {
        GtkWidget* widget;
        if (item.id.empty()) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate),
                             const_cast<TrayModel*>(&model));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    return menu;
}

StatusIcon::StatusIcon(const TrayModel& model) : model_(model) {
    menu_ = GTK_WIDGET(g_object_ref_sink(build_menu(model)));

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    icon_ = gtk_status_icon_new_from_pixbuf(model.icon);
    gtk_status_icon_set_name(icon_, model.app_id.c_str());
    gtk_status_icon_set_title(icon_, model.title.c_str());
    gtk_status_icon_set_tooltip_text(icon_, model.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release),
                     const_cast<TrayModel*>(&model_));
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), menu_);
}

StatusIcon::~StatusIcon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_handlers_disconnect_by_data(icon_, const_cast<TrayModel*>(&model_));
    g_signal_handlers_disconnect_by_data(icon_, menu_);
    g_object_unref(icon_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void StatusIcon::set_tooltip(const std::string& text) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace tarn::shell::tray_detail
