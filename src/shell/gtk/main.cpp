// tarn-afk-client-desktop: the desktop program, started by tarn-afk-client. The
// only argument is "--hidden" (start in the tray without a window).

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk_shell.hpp"
#include "single_instance.hpp"

#ifdef TARN_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace {

// GDK would load the GL driver just to choose visuals (with Mesa that maps
// all of LLVM, ~15 MiB); nothing of this process draws with GL. GDK reads the
// variable once while GTK starts; the processes we start get it back as it was.
struct GlOff {
    std::optional<std::string> saved;

    GlOff() {
        if (const char* value = g_getenv("GDK_GL")) saved = value;
        g_setenv("GDK_GL", "disable", TRUE);
    }
    void restore() const {
        if (saved)
            g_setenv("GDK_GL", saved->c_str(), TRUE);
        else
            g_unsetenv("GDK_GL");
    }
};

struct Launch {
    tarn::shell::GtkShell* shell = nullptr;
    tarn::shell::InstanceLock* lock = nullptr;
    afk::app::AppOptions options;
    bool hidden = false;
    bool started = false;
    int exit_code = 0;
};

void on_activate(GApplication* gapp, gpointer data) {
    auto& launch = *static_cast<Launch*>(data);
    if (launch.started) {
        // A later launch handed over through the bus.
        launch.shell->show_main_window();
        return;
    }
    launch.started = true;
    g_application_hold(gapp);  // the program lives on without a window
    if (auto error = launch.shell->start(std::move(launch.options))) {
        const std::string text = "uygulama başlatılamadı: " + *error;
        std::fprintf(stderr, "%s\n", text.c_str());
#ifndef TARN_TEST_HOOKS
        // Started from the menu there is no terminal to read it on (another
        // program on the data folder, above all).
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), "Tarn AFK Client");
        gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
#endif
        launch.exit_code = 1;
        g_application_quit(gapp);
        return;
    }
    // A session ending or a kill asks politely: the accounts leave cleanly.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            sig,
            [](gpointer shell) -> gboolean {
                static_cast<tarn::shell::GtkShell*>(shell)->quit();
                return G_SOURCE_CONTINUE;
            },
            launch.shell);
    if (launch.lock) launch.lock->listen([shell = launch.shell] { shell->show_main_window(); });
#ifdef TARN_TEST_HOOKS
    tarn::shell::install_test_hooks(*launch.shell);
#endif
    if (!launch.hidden) launch.shell->show_main_window();
}

}  // namespace

int main(int argc, char** argv) {
    // Taken now: after an update has replaced the file, /proc/self/exe names
    // the old, deleted one.
    char self_path[4096] = {};
    ssize_t self_len = ::readlink("/proc/self/exe", self_path, sizeof self_path - 1);
    if (self_len < 0) self_len = 0;
    self_path[self_len] = '\0';

    Launch launch;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0) launch.hidden = true;
#ifdef TARN_TEST_HOOKS
        if (!tarn::shell::test_option(argc, argv, i, launch.options)) return 2;
#endif
    }

    // Without a session bus GLib would start a private one that outlives us;
    // the lock file and socket take the bus name's place.
    const bool bus = tarn::shell::session_bus_available();
    std::unique_ptr<tarn::shell::InstanceLock> lock;
    if (!bus) {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
        auto role = tarn::shell::InstanceLock::acquire(afk::app::kAppId, lock);
        if (!role) {
            std::fprintf(stderr, "uygulama başlatılamadı: %s\n", role.error().c_str());
            return 1;
        }
        if (*role == tarn::shell::InstanceLock::Role::handed_over) return 0;
        launch.lock = lock.get();
    }

    GtkApplication* gtk_app = gtk_application_new(
        afk::app::kAppId, bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
    auto shell = std::make_unique<tarn::shell::GtkShell>(gtk_app);
    launch.shell = shell.get();
    g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), &launch);
    GlOff gl_off;
    g_signal_connect(gtk_app, "startup", G_CALLBACK(+[](GApplication*, gpointer gl) {
                         static_cast<GlOff*>(gl)->restore();
                     }),
                     &gl_off);

    // Our own arguments are handled above; GApplication sees none.
    char* run_argv[] = {argv[0], nullptr};
    int rc = g_application_run(G_APPLICATION(gtk_app), 1, run_argv);
    if (rc == 0) rc = launch.exit_code;

    const bool restart = shell->restart_requested();
    shell.reset();  // the runtime is shut down before the process ends
    if (restart) {
        // Give the bus name up now, so the new program does not find it taken.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app)))
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
    g_object_unref(gtk_app);
    lock.reset();
    if (restart) {
        // After an installed update: the new program in this one's place.
        ::execv(self_path, argv);
        std::perror("execv");
        return 1;
    }
    return rc;
}
