// Internals shared by the tray backends (and visible to the tray's tests).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tray.hpp"

namespace tarn::shell::tray_detail {

// What every backend shows; owned by TrayImpl and outliving the backends.
struct TrayModel {
    std::string app_id;
    std::string title;  // the tooltip given at creation
    std::string tooltip;
    std::vector<TrayMenuItem> items;
    GdkPixbuf* icon = nullptr;  // one reference held
    Tray::Callbacks callbacks;
};

// Runs a callback that may destroy the tray: the caller must not touch the
// tray or the model afterwards.
void fire_activate(const TrayModel& model);
void fire_menu(const TrayModel& model, const std::string& id);

// The menu as GTK widgets (a floating reference), for the backends that pop it
// up themselves.
GtkWidget* build_menu(const TrayModel& model);

class StatusIcon {
  public:
    explicit StatusIcon(const TrayModel& model);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    void set_tooltip(const std::string& text);
    GtkStatusIcon* icon() const { return icon_; }

  private:
    const TrayModel& model_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

// A StatusNotifierItem with its dbusmenu, registered with the watcher on
// `bus`. `on_failed` runs (from the main loop) when the watcher refuses the
// item or the bus name is lost; it may destroy this object.
class NotifierItem {
  public:
    NotifierItem(GDBusConnection* bus, const TrayModel& model, std::function<void()> on_failed);
    ~NotifierItem();
    NotifierItem(const NotifierItem&) = delete;
    NotifierItem& operator=(const NotifierItem&) = delete;

    void set_tooltip();  // announces the model's new tooltip
    const std::string& bus_name() const { return bus_name_; }

  private:
    static void on_name_acquired(GDBusConnection*, const char*, gpointer self);
    static void on_name_lost(GDBusConnection*, const char*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_item_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params, GDBusMethodInvocation*,
                             gpointer self);
    static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                      const char* name, GError**, gpointer self);
    static void on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* params, GDBusMethodInvocation*,
                             gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                      const char* name, GError**, gpointer self);
    GVariant* menu_item_layout(int index, int depth, GVariant* names) const;
    void popup_menu();
    void fail();

    GDBusConnection* bus_;
    const TrayModel& model_;
    std::function<void()> on_failed_;
    std::string bus_name_;
    GVariant* pixmaps_ = nullptr;  // IconPixmap, computed once
    GCancellable* cancel_ = nullptr;
    GtkWidget* menu_ = nullptr;  // for hosts that ask us to show the menu
    guint item_object_ = 0;
    guint menu_object_ = 0;
    guint name_owner_ = 0;
};

enum class Backend { none, status_icon, notifier_item };

class TrayImpl : public Tray {
  public:
    virtual Backend backend() const = 0;
    virtual GtkStatusIcon* status_icon() const = 0;  // null unless that backend is on
};

}  // namespace tarn::shell::tray_detail
