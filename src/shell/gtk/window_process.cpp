#include "window_process.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "afk/app/app.hpp"
#include "afk/secret.hpp"
#include "gtk_shell.hpp"
#include "main_thread.hpp"

namespace tarn::shell {

namespace {

using nlohmann::json;

// The fd number the window process finds its end of the channel on.
constexpr int kChildFd = 3;

std::string window_program_path() {
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    // An update may have replaced this program; its directory is the same.
    auto slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" +
           kWindowProgram;
}

// Moves a reply line to the main thread and sends it there, if the window
// process still listens.
void send_on_main(std::weak_ptr<WindowChannel> channel, std::string line) {
    struct Task {
        std::weak_ptr<WindowChannel> channel;
        std::string line;
    };
    invoke_on_main(
        [](gpointer p) -> gboolean {
            auto* task = static_cast<Task*>(p);
            if (auto c = task->channel.lock()) c->send_line(task->line);
            return G_SOURCE_REMOVE;
        },
        new Task{std::move(channel), std::move(line)},
        [](gpointer p) {
            auto* task = static_cast<Task*>(p);
            afk::wipe(task->line);
            delete task;
        });
}

}  // namespace

afk::Result<std::unique_ptr<WindowProcess>> WindowProcess::start(GtkShell& shell, bool test_hooks) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return afk::fail("soket çifti oluşturulamadı");

    std::string program = window_program_path();
    std::string fd_arg = std::to_string(kChildFd);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_take_fd(launcher, fds[1], kChildFd);  // closed here after the spawn
    const char* argv[] = {program.c_str(), "--ipc-fd", fd_arg.c_str(),
                          test_hooks ? "--test-hooks" : nullptr, nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    if (!process) {
        std::string text = error ? error->message : "?";
        if (error) g_error_free(error);
        ::close(fds[0]);
        return afk::fail(text);
    }

    std::unique_ptr<WindowProcess> w(new WindowProcess(shell));
    w->process_ = process;
    w->cancel_ = g_cancellable_new();
    WindowProcess* self = w.get();
    w->channel_ = std::make_shared<WindowChannel>(
        fds[0], [self](json& message) { self->on_message(message); },
        [](const std::string&) {
            // The process's exit, which follows, is what counts.
        });
    g_subprocess_wait_async(process, w->cancel_, on_exited, self);
    return w;
}

WindowProcess::~WindowProcess() {
    channel_.reset();  // end of input: the window process closes and exits
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    g_object_unref(process_);
    for (auto& [id, done] : tests_.take_all())
        done(false, "no-window");
}

void WindowProcess::on_exited(GObject* process, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    bool done = g_subprocess_wait_finish(G_SUBPROCESS(process), result, &error);
    if (!done && error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // data is gone
    }
    if (error) g_error_free(error);
    auto* self = static_cast<WindowProcess*>(data);
    // Only a clean exit is the user's close; its own report of a window it
    // could not make is already on stderr.
    const bool exited = done && g_subprocess_get_if_exited(self->process_);
    const int status = exited ? g_subprocess_get_exit_status(self->process_) : -1;
    using End = WindowEnd;
    End end = End::crashed;
    if (exited && status == 0) end = End::closed;
    if (exited && status == kWindowFailedStatus) end = End::failed;
    self->shell_.window_destroyed(end);  // deletes self
}

void WindowProcess::present() {
    channel_->send(nlohmann::ordered_json{{"t", "present"}});
}

void WindowProcess::test_request(nlohmann::ordered_json request, TestDone done) {
    if (!channel_->open()) return done(false, "no-window");
    request["id"] = tests_.add(std::move(done));
    channel_->send(request);
}

void WindowProcess::on_message(json& message) {
    const std::string type = message["t"].get<std::string>();
    if (type == "flags") {
        auto flag = [&](const char* key) {
            auto it = message.find(key);
            return it != message.end() && it->is_boolean() && it->get<bool>();
        };
        shell_.set_window_flags(flag("exists"), flag("visible"), flag("minimized"));
    } else if (type == "call") {
        auto id = message.find("id");
        auto cmd = message.find("cmd");
        if (id == message.end() || !id->is_number_unsigned()) return;
        const std::uint64_t call_id = id->get<std::uint64_t>();
        auto answer = [channel = std::weak_ptr<WindowChannel>(channel_),
                       call_id](const afk::app::CommandResult& result) {
            nlohmann::ordered_json out{{"t", "reply"}, {"id", call_id}};
            if (result)
                out["ok"] = *result;
            else
                out["err"] = result.error();
            send_on_main(channel, out.dump(-1, ' ', false, json::error_handler_t::replace));
        };
        if (cmd == message.end() || !cmd->is_string()) return answer(afk::fail("geçersiz mesaj"));
        auto args = message.find("args");
        json none = json::object();
        const json& call_args = args != message.end() ? *args : none;
        if (afk::app::AppState* app = shell_.app())
            afk::app::dispatch_async(*app, cmd->get<std::string>(), call_args, std::move(answer));
        else
            answer(afk::fail("uygulama hazır değil"));
    } else if (type == "result") {
        std::optional<TestDone> done = tests_.take(message);
        if (!done) return;
        if (message.contains("ok"))
            (*done)(true, message["ok"].dump(-1, ' ', false, json::error_handler_t::replace));
        else
            (*done)(false, string_field(message, "err", "?"));
    }
}

}  // namespace tarn::shell
