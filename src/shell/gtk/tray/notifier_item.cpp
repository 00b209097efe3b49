// StatusNotifierItem (org.kde.StatusNotifierItem) with its menu exported as
// com.canonical.dbusmenu: the tray of KDE Plasma, GNOME's AppIndicator
// extension, XFCE, LXQt, Cinnamon and MATE. Unlike AppIndicator it lets a
// left click (Activate) reach us.
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>

#include "tray_impl.hpp"

namespace tarn::shell::tray_detail {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr guint kMenuRevision = 1;  // the menu never changes
constexpr int kPixmapSizes[] = {32, 128};

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// One pixmap: width, height, ARGB32 pixels in network byte order.
GVariant* pixmap(GdkPixbuf* source, int size) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    const int channels = gdk_pixbuf_get_n_channels(scaled);
    const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
    std::string argb(static_cast<size_t>(size) * size * 4, '\0');
    size_t out = 0;
    for (int y = 0; y < size; ++y) {
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < size; ++x) {
            const guchar* p = row + static_cast<ptrdiff_t>(x) * channels;
            argb[out++] = static_cast<char>(alpha ? p[3] : 0xff);
            argb[out++] = static_cast<char>(p[0]);
            argb[out++] = static_cast<char>(p[1]);
            argb[out++] = static_cast<char>(p[2]);
        }
    }
    g_object_unref(scaled);
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(char));
    return g_variant_new("(ii@ay)", size, size, bytes);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// dbusmenu treats '_' as a mnemonic marker.
std::string menu_label(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// An empty or absent list asks for every property.
bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    const char* each;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &each))
        if (g_strcmp0(each, name) == 0) return true;
    return false;
}

std::atomic<unsigned> next_item_number{1};

}  // namespace

NotifierItem::NotifierItem(GDBusConnection* bus, const TrayModel& model,
                           std::function<void()> on_failed)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), model_(model), on_failed_(std::move(on_failed)) {
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                std::to_string(next_item_number++);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kPixmapSizes)
        g_variant_builder_add_value(&builder, pixmap(model.icon, size));
    pixmaps_ = g_variant_ref_sink(g_variant_builder_end(&builder));
    cancel_ = g_cancellable_new();

    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
    GDBusNodeInfo* info = introspection();
    item_object_ = g_dbus_connection_register_object(
        bus_, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface), &item_vtable,
        this, nullptr, nullptr);
    menu_object_ = g_dbus_connection_register_object(
        bus_, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuInterface), &menu_vtable,
        this, nullptr, nullptr);
    // Registration waits for the name so the watcher finds our objects there.
    name_owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_name_acquired, on_name_lost, this, nullptr);
}

NotifierItem::~NotifierItem() {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (name_owner_) g_bus_unown_name(name_owner_);
    if (item_object_) g_dbus_connection_unregister_object(bus_, item_object_);
    if (menu_object_) g_dbus_connection_unregister_object(bus_, menu_object_);
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    g_variant_unref(pixmaps_);
    g_object_unref(bus_);
}

void NotifierItem::set_tooltip() {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr,
                                  nullptr);
}

void NotifierItem::fail() {
    if (!on_failed_) return;
    auto failed = std::move(on_failed_);
    on_failed_ = nullptr;
    failed();  // may destroy this object
}

void NotifierItem::on_name_acquired(GDBusConnection* bus, const char* name, gpointer data) {
    auto* self = static_cast<NotifierItem*>(data);
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, self->cancel_, on_registered, self);
}

void NotifierItem::on_name_lost(GDBusConnection*, const char*, gpointer data) {
    static_cast<NotifierItem*>(data)->fail();
}

void NotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<NotifierItem*>(data)->fail();
}

void NotifierItem::on_item_call(GDBusConnection*, const char*, const char*, const char*,
                                const char* method, GVariant*, GDBusMethodInvocation* invocation,
                                gpointer data) {
    const auto& model = static_cast<NotifierItem*>(data)->model_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Middle click and scrolling do nothing. Most hosts show our dbusmenu
    // themselves; ContextMenu comes from those that do not.
    if (g_strcmp0(method, "Activate") == 0)
        fire_activate(model);
    else if (g_strcmp0(method, "ContextMenu") == 0)
        static_cast<NotifierItem*>(data)->popup_menu();
}

void NotifierItem::popup_menu() {
    if (!gdk_display_get_default()) return;
    if (!menu_) menu_ = GTK_WIDGET(g_object_ref_sink(build_menu(model_)));
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr);
}

GVariant* NotifierItem::on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                         const char* name, GError** error, gpointer data) {
    const auto* self = static_cast<NotifierItem*>(data);
    const auto& model = self->model_;
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(model.app_id.c_str());
    if (property == "Title") return g_variant_new_string(model.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return g_variant_ref(self->pixmaps_);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return empty_pixmaps();
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName")
        return g_variant_new_string("");
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), model.tooltip.c_str(), "");
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// Menu ids: 0 is the root, item i of the model is i + 1.
GVariant* NotifierItem::menu_item_layout(int index, int depth, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (index < 0) {
        if (wanted(names, "children-display"))
            g_variant_builder_add(&props, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
        if (depth != 0) {
            for (size_t i = 0; i < model_.items.size(); ++i)
                g_variant_builder_add(&children, "v",
                                      menu_item_layout(static_cast<int>(i), depth - 1, names));
        }
    } else {
        const auto& item = model_.items[static_cast<size_t>(index)];
        if (item.id.empty()) {
            if (wanted(names, "type"))
                g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            if (wanted(names, "label"))
                g_variant_builder_add(&props, "{sv}", "label",
                                      g_variant_new_string(menu_label(item.label).c_str()));
            if (wanted(names, "enabled"))
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        }
        if (wanted(names, "visible"))
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_new("(i@a{sv}@av)", index + 1, g_variant_builder_end(&props),
                         g_variant_builder_end(&children));
}

void NotifierItem::on_menu_call(GDBusConnection*, const char*, const char*, const char*,
                                const char* method, GVariant* params,
                                GDBusMethodInvocation* invocation, gpointer data) {
    const auto* self = static_cast<NotifierItem*>(data);
    const auto& model = self->model_;
    const int count = static_cast<int>(model.items.size());
    const std::string name = method;
    auto valid = [count](int id) { return id >= 0 && id <= count; };

    if (name == "GetLayout") {
        gint32 parent, depth;
        GVariant* names;
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        if (!valid(parent)) {
            g_variant_unref(names);
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
            return;
        }
        GVariant* layout = self->menu_item_layout(parent - 1, depth, names);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", kMenuRevision, layout));
    } else if (name == "GetGroupProperties") {
        GVariant* ids;
        GVariant* names;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        GVariantIter iter;
        gint32 id;
        g_variant_iter_init(&iter, ids);
        while (g_variant_iter_next(&iter, "i", &id)) {
            if (!valid(id)) continue;
            GVariant* layout = self->menu_item_layout(id - 1, 0, names);
            GVariant* props = g_variant_get_child_value(layout, 1);
            g_variant_builder_add(&out, "(i@a{sv})", id, props);
            g_variant_unref(props);
            g_variant_unref(g_variant_ref_sink(layout));
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
        gint32 id;
        const char* property;
        g_variant_get(params, "(i&s)", &id, &property);
        GVariant* value = nullptr;
        if (valid(id)) {
            GVariant* layout = g_variant_ref_sink(self->menu_item_layout(id - 1, 0, nullptr));
            GVariant* props = g_variant_get_child_value(layout, 1);
            value = g_variant_lookup_value(props, property, nullptr);
            g_variant_unref(props);
            g_variant_unref(layout);
        }
        if (!value) {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id;
        const char* event;
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        std::string chosen;
        if (id >= 1 && id <= count && g_strcmp0(event, "clicked") == 0)
            chosen = model.items[static_cast<size_t>(id - 1)].id;
        const bool known = valid(id);
        if (!known)
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!chosen.empty()) fire_menu(model, chosen);
    } else if (name == "EventGroup") {
        GVariantIter* events;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::string> chosen;
        gint32 id;
        const char* event;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!valid(id))
                g_variant_builder_add(&errors, "i", id);
            else if (id >= 1 && g_strcmp0(event, "clicked") == 0 &&
                     !model.items[static_cast<size_t>(id - 1)].id.empty())
                chosen.push_back(model.items[static_cast<size_t>(id - 1)].id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        // One choice per group: the first callback may already destroy the tray.
        if (!chosen.empty()) fire_menu(model, chosen.front());
    } else if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }
}

GVariant* NotifierItem::on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                         const char* name, GError** error, gpointer) {
    const std::string property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

}  // namespace tarn::shell::tray_detail
