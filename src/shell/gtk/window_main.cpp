// tarn-afk-client-window: the main window of tarn-afk-client in a process of
// its own, the only one that maps WebKit. Started by the program with its end
// of a socket pair ("--ipc-fd N"); ends when its window closes or the program
// goes. "--test-hooks": also answers the test variant's requests.

#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "afk/json_input.hpp"
#include "afk/secret.hpp"
#include "page.hpp"
#include "window.hpp"
#include "window_channel.hpp"

namespace tarn::shell {
namespace {

using nlohmann::json;

class WindowMain : public WindowHost {
  public:
    WindowMain(int fd, bool test_hooks) : test_hooks_(test_hooks) {
        channel_ = std::make_unique<WindowChannel>(
            fd, [this](json& message) { on_message(message); },
            [](const std::string&) { gtk_main_quit(); });  // the program has gone
    }

    bool open_window() {
        auto created = MainWindow::create(*this);
        if (!created) {
            std::fprintf(stderr, "pencere açılamadı: %s\n", created.error().c_str());
            return false;
        }
        window_ = std::move(*created);
        window_->present();
        return true;
    }

    void window_flags(bool exists, bool visible, bool minimized) override {
        channel_->send(nlohmann::ordered_json{
            {"t", "flags"}, {"exists", exists}, {"visible", visible}, {"minimized", minimized}});
    }

    void window_destroyed() override {
        window_.reset();
        gtk_main_quit();  // the program sees this process end
    }

    void page_command(const std::string& name, const json& args, Answer answer) override {
        const std::uint64_t id = calls_.add(std::move(answer));
        json call{{"t", "call"}, {"id", id}, {"cmd", name}, {"args", args}};
        std::string line = call.dump(-1, ' ', false, json::error_handler_t::replace);
        afk::wipe_json(call);  // args may carry a password; the channel wipes the line
        channel_->send_line(line);
    }

  private:
    void on_message(json& message) {
        const std::string type = message["t"].get<std::string>();
        if (type == "reply") {
            std::optional<Answer> answer = calls_.take(message);
            if (!answer) return;
            json out = json::object();
            if (message.contains("ok"))
                out["ok"] = message["ok"];
            else
                out["err"] = string_field(message, "err", "?");
            std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace);
            afk::wipe_json(out);
            (*answer)(text);
        } else if (type == "event") {
            if (!window_) return;
            auto name = message.find("name");
            if (name == message.end() || !name->is_string()) return;
            json payload = message.contains("payload") ? message["payload"] : json();
            window_->run_script(
                event_script(name->get<std::string>(),
                             payload.dump(-1, ' ', false, json::error_handler_t::replace)));
        } else if (type == "present") {
            if (window_) window_->present();
        } else if (test_hooks_ && (type == "eval" || type == "geometry")) {
            test_request(type, message);
        }
    }

    void result(const json& id, bool ok, const std::string& text) {
        nlohmann::ordered_json out{{"t", "result"}, {"id", id}};
        if (ok)
            out["ok"] = json::parse(text, nullptr, false);
        else
            out["err"] = text;
        channel_->send(out);
    }

    struct Eval {
        WindowMain* self;
        json id;
    };

    static void on_eval_done(GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Eval> call(static_cast<Eval*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), res, &error);
        if (!value) {
            call->self->result(call->id, false, error ? error->message : "?");
            if (error) g_error_free(error);
            return;
        }
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        call->self->result(call->id, true, text ? text : "null");
        g_free(text);
        g_object_unref(value);
    }

    void test_request(const std::string& type, const json& message) {
        auto found = message.find("id");
        json id = found != message.end() ? *found : json();
        if (!window_) return result(id, false, "no-window");
        if (type == "eval") {
            std::string body = string_field(message, "body");
            webkit_web_view_call_async_javascript_function(window_->view(), body.c_str(), -1,
                                                           nullptr, nullptr, nullptr, nullptr,
                                                           on_eval_done, new Eval{this, id});
            afk::wipe(body);  // the tests' scripts may hold a password
        } else {
            int width = 0, height = 0, x = 0, y = 0;
            gtk_window_get_size(window_->gtk_window(), &width, &height);
            gtk_window_get_position(window_->gtk_window(), &x, &y);
            json geometry = {{"width", width}, {"height", height}, {"x", x}, {"y", y}};
            result(id, true, geometry.dump());
        }
    }

    bool test_hooks_;
    std::unique_ptr<WindowChannel> channel_;
    std::unique_ptr<MainWindow> window_;
    PendingReplies<Answer> calls_;
};

}  // namespace
}  // namespace tarn::shell

int main(int argc, char** argv) {
    int fd = -1;
    bool test_hooks = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ipc-fd") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (end && *end == '\0' && value >= 0 && value < 65536) fd = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "--test-hooks") == 0) {
            test_hooks = true;
        }
    }
    if (fd < 0) {
        std::fprintf(stderr, "%s: started by tarn-afk-client only (--ipc-fd N)\n", argv[0]);
        return 2;
    }
    // Should the program die without closing the channel, the window goes too.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The window belongs to the program, for the window manager and the dock.
    g_set_prgname("tarn-afk-client");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "pencere açılamadı: ekran açılamadı\n");
        return tarn::shell::kWindowFailedStatus;
    }

    tarn::shell::WindowMain host(fd, test_hooks);
    if (!host.open_window()) return tarn::shell::kWindowFailedStatus;
    gtk_main();
    return 0;
}
