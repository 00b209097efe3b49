// Chooses the tray backend and keeps the shown state in one place.
#include <utility>

#include "tray_impl.hpp"

namespace tarn::shell {
namespace tray_detail {

void fire_activate(const TrayModel& model) {
    auto callback = model.callbacks.activate;  // the call may destroy the tray
    if (callback) callback();
}

void fire_menu(const TrayModel& model, const std::string& id) {
    auto callback = model.callbacks.menu;
    std::string item = id;
    if (callback) callback(item);
}

namespace {

class TrayImplementation final : public TrayImpl {
  public:
    explicit TrayImplementation(TrayModel model) : model_(std::move(model)) {}

    ~TrayImplementation() override {
        status_icon_.reset();
        g_object_unref(model_.icon);
    }

    afk::app::Status start() {
        if (!gdk_display_get_default())
            return afk::app::fail("no system tray: no display and no StatusNotifierWatcher");
        status_icon_ = std::make_unique<StatusIcon>(model_);
        return afk::app::Unit{};
    }

    void set_tooltip(const std::string& text) override {
        model_.tooltip = text;
        if (status_icon_) status_icon_->set_tooltip(text);
    }

    Backend backend() const override { return status_icon_ ? Backend::status_icon : Backend::none; }
    GtkStatusIcon* status_icon() const override {
        return status_icon_ ? status_icon_->icon() : nullptr;
    }

  private:
    TrayModel model_;
    std::unique_ptr<StatusIcon> status_icon_;
};

}  // namespace
}  // namespace tray_detail

afk::app::Result<std::unique_ptr<Tray>> Tray::create(const std::string& app_id,
                                                     const std::string& tooltip,
                                                     std::vector<TrayMenuItem> items,
                                                     GdkPixbuf* icon, Callbacks callbacks) {
    if (!icon) return afk::app::fail("tray icon image missing");
    tray_detail::TrayModel model;
    model.app_id = app_id;
    model.title = tooltip;
    model.tooltip = tooltip;
    model.items = std::move(items);
    model.icon = GDK_PIXBUF(g_object_ref(icon));
    model.callbacks = std::move(callbacks);
    auto tray = std::make_unique<tray_detail::TrayImplementation>(std::move(model));
    auto started = tray->start();
    if (!started) return afk::app::fail(started.error());
    return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace tarn::shell
