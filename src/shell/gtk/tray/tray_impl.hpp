// Internals shared by the tray backends (and visible to the tray's tests).
#pragma once

#include <gtk/gtk.h>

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

enum class Backend { none, status_icon, notifier_item };

class TrayImpl : public Tray {
  public:
    virtual Backend backend() const = 0;
    virtual GtkStatusIcon* status_icon() const = 0;  // null unless that backend is on
};

}  // namespace tarn::shell::tray_detail
