// The tray as a StatusNotifierItem host sees it, over a private session bus
// with a python3-dbusmock watcher, and the GtkStatusIcon fallback without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "tray_impl.hpp"

namespace {

using tarn::shell::Tray;
using tarn::shell::TrayMenuItem;
using tarn::shell::tray_detail::Backend;
using tarn::shell::tray_detail::TrayImpl;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

const std::vector<TrayMenuItem> kItems = {
    {"open", "Pencereyi aç"},      {"", ""}, {"connect_all", "Tümünü bağla"},
    {"stop_all", "Tümünü durdur"}, {"", ""}, {"quit", "Çıkış"},
};

bool spin_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    const gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

// A variant released when the holder goes.
struct Var {
    GVariant* v = nullptr;
    Var() = default;
    explicit Var(GVariant* value) : v(value) {}
    Var(Var&& o) noexcept : v(o.v) { o.v = nullptr; }
    Var& operator=(Var&& o) noexcept {
        std::swap(v, o.v);
        return *this;
    }
    ~Var() {
        if (v) g_variant_unref(v);
    }
    Var child(size_t i) const { return Var(g_variant_get_child_value(v, i)); }
    Var unboxed() const { return Var(g_variant_get_variant(v)); }
    std::string str() const { return g_variant_get_string(v, nullptr); }
};

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        GError* error = nullptr;
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(address) << error->message;
        // The host side gets its own connection, as a panel would.
        host_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        ASSERT_TRUE(host_) << error->message;
        icon_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
        gdk_pixbuf_fill(icon_, 0x11223344);  // RGBA
    }

    void TearDown() override {
        tray_.reset();
        stop_watcher();
        if (icon_) g_object_unref(icon_);
        if (host_) g_object_unref(host_);
        spin_until([] { return false; }, 50);  // let pending replies drain
    }

    bool owned(const char* name) {
        Var reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name));
        return reply.v && g_variant_get_boolean(reply.child(0).v);
    }

    void start_watcher() {
        const char* argv[] = {"/usr/bin/python3",    "-m",   "dbusmock", "--template",
                              TARN_WATCHER_TEMPLATE, nullptr};
        GError* error = nullptr;
        ASSERT_TRUE(
            g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                          GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                          nullptr, nullptr, &watcher_pid_, &error))
            << error->message;
        ASSERT_TRUE(spin_until([&] { return owned(kWatcher); }, 15000));
    }

    void stop_watcher() {
        if (!watcher_pid_) return;
        kill(watcher_pid_, SIGTERM);
        waitpid(watcher_pid_, nullptr, 0);
        g_spawn_close_pid(watcher_pid_);
        watcher_pid_ = 0;
    }

    // Calls without blocking the main loop, which serves the tray too.
    Var call(const char* dest, const char* path, const char* iface, const char* method,
             GVariant* params, GError** error_out = nullptr) {
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
            GError* error = nullptr;
        } pending;
        g_dbus_connection_call(
            host_, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                p->reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
                p->done = true;
            },
            &pending);
        spin_until([&] { return pending.done; }, 10000);
        if (error_out)
            *error_out = pending.error;
        else if (pending.error)
            g_error_free(pending.error);
        return Var(pending.reply);
    }

    Var property(const std::string& dest, const char* path, const char* iface, const char* name) {
        Var reply = call(dest.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", iface, name));
        EXPECT_TRUE(reply.v) << name;
        return reply.v ? reply.child(0).unboxed() : Var();
    }

    std::vector<std::string> registered() {
        std::vector<std::string> out;
        Var items =
            property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
        if (!items.v) return out;
        for (size_t i = 0; i < g_variant_n_children(items.v); ++i)
            out.push_back(items.child(i).str());
        return out;
    }

    // Creates the tray and waits for it to register; returns its bus name.
    std::string create_registered() {
        create();
        if (!spin_until([&] { return !registered().empty(); })) return "";
        return registered().back();
    }

    void create() {
        auto tray = Tray::create(
            "com.tarnhold.afk", "Tarn AFK Client", kItems, icon_,
            {[this] { ++activations_; }, [this](const std::string& id) { chosen_.push_back(id); }});
        ASSERT_TRUE(tray.ok()) << tray.error();
        tray_ = std::move(tray.value());
    }

    TrayImpl& impl() { return dynamic_cast<TrayImpl&>(*tray_); }

    GDBusConnection* host_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    GPid watcher_pid_ = 0;
    std::unique_ptr<Tray> tray_;
    int activations_ = 0;
    std::vector<std::string> chosen_;
};

TEST_F(TrayTest, RegistersWithTheWatcherAndShowsItsProperties) {
    start_watcher();
    const std::string name = create_registered();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(impl().backend(), Backend::notifier_item);
    EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;

    EXPECT_EQ(property(name, kItemPath, kItem, "Id").str(), "com.tarnhold.afk");
    EXPECT_EQ(property(name, kItemPath, kItem, "Title").str(), "Tarn AFK Client");
    EXPECT_EQ(property(name, kItemPath, kItem, "Category").str(), "ApplicationStatus");
    EXPECT_EQ(property(name, kItemPath, kItem, "Status").str(), "Active");
    EXPECT_FALSE(g_variant_get_boolean(property(name, kItemPath, kItem, "ItemIsMenu").v));
    EXPECT_EQ(property(name, kItemPath, kItem, "Menu").str(), "/MenuBar");
    EXPECT_EQ(property(name, kItemPath, kItem, "ToolTip").child(2).str(), "Tarn AFK Client");

    Var pixmaps = property(name, kItemPath, kItem, "IconPixmap");
    ASSERT_EQ(g_variant_n_children(pixmaps.v), 2u);
    const int sizes[] = {32, 128};
    for (size_t i = 0; i < 2; ++i) {
        Var pixmap = pixmaps.child(i);
        EXPECT_EQ(g_variant_get_int32(pixmap.child(0).v), sizes[i]);
        EXPECT_EQ(g_variant_get_int32(pixmap.child(1).v), sizes[i]);
        gsize length = 0;
        Var bytes = pixmap.child(2);
        const auto* argb =
            static_cast<const guint8*>(g_variant_get_fixed_array(bytes.v, &length, 1));
        ASSERT_EQ(length, size_t(sizes[i]) * sizes[i] * 4);
        // RGBA 11 22 33 44 becomes ARGB in network order.
        EXPECT_EQ(argb[0], 0x44);
        EXPECT_EQ(argb[1], 0x11);
        EXPECT_EQ(argb[2], 0x22);
        EXPECT_EQ(argb[3], 0x33);
    }
}

TEST_F(TrayTest, OnlyActivateCallsTheActivateCallback) {
    start_watcher();
    const std::string name = create_registered();
    ASSERT_FALSE(name.empty());
    for (const char* method : {"SecondaryActivate", "ContextMenu"})
        EXPECT_TRUE(call(name.c_str(), kItemPath, kItem, method, g_variant_new("(ii)", 5, 5)).v);
    EXPECT_EQ(activations_, 0);
    EXPECT_TRUE(call(name.c_str(), kItemPath, kItem, "Activate", g_variant_new("(ii)", 5, 5)).v);
    EXPECT_EQ(activations_, 1);
    EXPECT_TRUE(chosen_.empty());
}

TEST_F(TrayTest, MenuLayoutListsTheItemsInOrder) {
    start_watcher();
    const std::string name = create_registered();
    ASSERT_FALSE(name.empty());
    const char* all_properties[] = {nullptr};
    Var reply = call(name.c_str(), "/MenuBar", kMenu, "GetLayout",
                     g_variant_new("(ii^as)", 0, -1, all_properties));
    ASSERT_TRUE(reply.v);
    Var root = reply.child(1);
    EXPECT_EQ(g_variant_get_int32(root.child(0).v), 0);
    Var children = root.child(2);
    ASSERT_EQ(g_variant_n_children(children.v), kItems.size());
    for (size_t i = 0; i < kItems.size(); ++i) {
        Var item = children.child(i).unboxed();
        EXPECT_EQ(g_variant_get_int32(item.child(0).v), int(i) + 1);
        Var props = item.child(1);
        const char* label = nullptr;
        const char* type = nullptr;
        g_variant_lookup(props.v, "label", "&s", &label);
        g_variant_lookup(props.v, "type", "&s", &type);
        if (kItems[i].id.empty()) {
            EXPECT_STREQ(type, "separator") << i;
            EXPECT_EQ(label, nullptr) << i;
        } else {
            EXPECT_EQ(type, nullptr) << i;
            EXPECT_STREQ(label, kItems[i].label.c_str()) << i;
        }
    }
    // A host asking for one item and one property gets just that.
    reply = call(name.c_str(), "/MenuBar", kMenu, "GetGroupProperties",
                 g_variant_new("(@ai^as)",
                               g_variant_new_fixed_array(G_VARIANT_TYPE_INT32,
                                                         std::vector<gint32>{6}.data(), 1, 4),
                               std::vector<const char*>{"label", nullptr}.data()));
    ASSERT_TRUE(reply.v);
    Var group = reply.child(0);
    ASSERT_EQ(g_variant_n_children(group.v), 1u);
    Var props = group.child(0).child(1);
    EXPECT_EQ(g_variant_n_children(props.v), 1u);
    const char* label = nullptr;
    EXPECT_TRUE(g_variant_lookup(props.v, "label", "&s", &label));
    EXPECT_STREQ(label, "Çıkış");
}

TEST_F(TrayTest, ClickedMenuEventCallsTheMenuCallbackWithTheItemId) {
    start_watcher();
    const std::string name = create_registered();
    ASSERT_FALSE(name.empty());
    auto event = [&](int id, const char* kind, GError** error = nullptr) {
        return call(name.c_str(), "/MenuBar", kMenu, "Event",
                    g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u), error);
    };
    EXPECT_TRUE(event(3, "clicked").v);  // connect_all
    EXPECT_TRUE(event(2, "clicked").v);  // a separator
    EXPECT_TRUE(event(6, "hovered").v);
    EXPECT_TRUE(event(0, "opened").v);
    GError* error = nullptr;
    EXPECT_FALSE(event(42, "clicked", &error).v);
    ASSERT_TRUE(error);
    g_error_free(error);
    EXPECT_TRUE(event(6, "clicked").v);  // quit
    EXPECT_EQ(chosen_, (std::vector<std::string>{"connect_all", "quit"}));
    EXPECT_EQ(activations_, 0);
}

TEST_F(TrayTest, SetTooltipAnnouncesTheNewText) {
    start_watcher();
    const std::string name = create_registered();
    ASSERT_FALSE(name.empty());
    int signals = 0;
    const guint subscription = g_dbus_connection_signal_subscribe(
        host_, name.c_str(), kItem, "NewToolTip", kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer data) { ++*static_cast<int*>(data); },
        &signals, nullptr);
    // The match rule reaches the bus before the signal is sent.
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
    tray_->set_tooltip("Tarn AFK Client · 1/3 hesap AFK’da");
    EXPECT_TRUE(spin_until([&] { return signals == 1; }));
    EXPECT_EQ(property(name, kItemPath, kItem, "ToolTip").child(2).str(),
              "Tarn AFK Client · 1/3 hesap AFK’da");
    EXPECT_EQ(property(name, kItemPath, kItem, "Title").str(), "Tarn AFK Client");
    g_dbus_connection_signal_unsubscribe(host_, subscription);
}

TEST_F(TrayTest, WithoutAWatcherTheStatusIconServesAndAWatcherLaterTakesOver) {
    create();
    EXPECT_EQ(impl().backend(), Backend::status_icon);
    GtkStatusIcon* icon = impl().status_icon();
    ASSERT_TRUE(icon);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto tooltip = [icon] {
        gchar* text = gtk_status_icon_get_tooltip_text(icon);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    };
    EXPECT_EQ(tooltip(), "Tarn AFK Client");
    tray_->set_tooltip("Tarn AFK Client · 0/1 hesap AFK’da");
    EXPECT_EQ(tooltip(), "Tarn AFK Client · 0/1 hesap AFK’da");
    G_GNUC_END_IGNORE_DEPRECATIONS

    // Left release activates; presses and the other buttons do not.
    auto button = [&](GdkEventType type, guint number) {
        GdkEvent* event = gdk_event_new(type);
        event->button.button = number;
        gboolean handled = FALSE;
        const char* signal =
            type == GDK_BUTTON_PRESS ? "button-press-event" : "button-release-event";
        g_signal_emit_by_name(icon, signal, event, &handled);
        gdk_event_free(event);
    };
    button(GDK_BUTTON_RELEASE, 2);
    button(GDK_BUTTON_RELEASE, 3);
    EXPECT_EQ(activations_, 0);
    button(GDK_BUTTON_RELEASE, 1);
    EXPECT_EQ(activations_, 1);

    start_watcher();
    EXPECT_TRUE(spin_until([&] { return impl().backend() == Backend::notifier_item; }));
    EXPECT_TRUE(spin_until([&] { return !registered().empty(); }));
    EXPECT_EQ(impl().status_icon(), nullptr);
    // The new item shows the tooltip set before it existed.
    const std::string name = registered().back();
    EXPECT_EQ(property(name, kItemPath, kItem, "ToolTip").child(2).str(),
              "Tarn AFK Client · 0/1 hesap AFK’da");

    stop_watcher();
    EXPECT_TRUE(spin_until([&] { return impl().backend() == Backend::status_icon; }));
    EXPECT_TRUE(spin_until([&] { return !owned(name.c_str()); }));
}

TEST_F(TrayTest, CreateWithoutAnIconFails) {
    auto tray = Tray::create("com.tarnhold.afk", "Tarn AFK Client", kItems, nullptr, {});
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error(), "tray icon image missing");
}

}  // namespace
