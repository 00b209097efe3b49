#include "test_hooks.hpp"

#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "test_commands.hpp"
#include "window_process.hpp"

namespace tarn::shell {

namespace {

using nlohmann::json;

void answer(const std::string& id, bool ok, const std::string& text) {
    std::printf("%s\n", test_answer(id, ok, text).c_str());
    std::fflush(stdout);
}

void run_command(GtkShell& shell, const TestCommand& command) {
    if (command.verb == "eval") {
        // Run in the window process, which owns the page.
        WindowProcess* w = shell.window();
        if (!w) return answer(command.id, false, "no-window");
        w->test_request(
            {{"t", "eval"}, {"body", command.rest}},
            [id = command.id](bool ok, const std::string& text) { answer(id, ok, text); });
    } else if (command.verb == "emit") {
        auto space = command.rest.find(' ');
        json payload = json::parse(command.rest.substr(space + 1), nullptr, false);
        shell.emit(command.rest.substr(0, space), nlohmann::ordered_json(payload));
        answer(command.id, true, "null");
    } else if (command.verb == "state") {
        auto flags = [&shell] {
            return json{{"window", shell.window_exists()},
                        {"visible", shell.window_visible()},
                        {"minimized", shell.window_minimized()}};
        };
        WindowProcess* w = shell.window();
        if (!w) return answer(command.id, true, flags().dump());
        // The size and place come from the window process.
        w->test_request({{"t", "geometry"}},
                        [id = command.id, flags](bool ok, const std::string& text) {
                            json j = flags();
                            json geometry = ok ? json::parse(text, nullptr, false) : json();
                            if (geometry.is_object()) j.update(geometry);
                            answer(id, true, j.dump());
                        });
    } else if (command.verb == "tray") {
        answer(command.id, true, "null");
        shell.tray_menu(command.rest);
    } else if (command.verb == "restart") {
        answer(command.id, true, "null");
        shell.request_restart();
    } else if (command.verb == "activate") {
        shell.show_main_window();
        answer(command.id, true, "null");
    } else {
        answer(command.id, false, "unknown verb");
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    for (;;) {
        char* line = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && line) {
            std::string text(line, length);
            g_free(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            run_command(shell, parse_test_command(text));
            continue;
        }
        g_free(line);
        if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
        return G_SOURCE_REMOVE;  // end of input or an error: no more commands
    }
}

}  // namespace

bool test_option(int argc, char** argv, int& i, afk::app::AppOptions& options) {
    if (std::strcmp(argv[i], "--brand") != 0) return true;
    if (i + 1 >= argc) return false;
    return brand_option(argv[++i], options);
}

void install_test_hooks(GtkShell& shell) {
    shell.set_window_test_hooks(true);
    GIOChannel* channel = g_io_channel_unix_new(0);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &shell);
    g_io_channel_unref(channel);
}

}  // namespace tarn::shell
