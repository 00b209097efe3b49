#include "win_shell.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "afk/app/desktop.hpp"
#include "autostart.hpp"
#include "single_instance.hpp"
#include "tray.hpp"
#include "webview_runtime.hpp"
#include "win_text.hpp"

namespace tarn::shell {

namespace {

// Must differ from kTrayMessage, which arrives at the same window, because on_message tests for
// this one first.
constexpr UINT kRunTasks = WM_APP + 2;

bool web_link(const std::string& url) {
    auto starts = [&url](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

std::string event_data(const nlohmann::ordered_json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    tasks_.push_back(std::move(fn));
    // Only the step from empty to one task posts a wake-up, because run() goes on until the queue
    // is empty: three tasks posted in a row cost one message. Without a window yet, set_window()
    // posts it later.
    if (tasks_.size() == 1 && hwnd_) PostMessageW(hwnd_, kRunTasks, 0, 0);
}

void MainQueue::run() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mu_);
            if (closed_ || tasks_.empty()) return;
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called with the mutex released, so a task may itself post or close the queue without
        // deadlock. Both conditions are tested again before the next task.
        fn();
    }
}

void MainQueue::set_window(HWND hwnd) {
    std::lock_guard lock(mu_);
    hwnd_ = hwnd;
    // Tasks queued before there was a window had nothing to wake, so they get their message now.
    if (hwnd_ && !tasks_.empty()) PostMessageW(hwnd_, kRunTasks, 0, 0);
}

void MainQueue::close() {
    // Declared outside the locked block so that the dropped tasks are destroyed after the mutex is
    // released. Destroying what a task captured may run code that posts again, which would
    // deadlock under the lock.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        hwnd_ = nullptr;
        dropped.swap(tasks_);
    }
}

WinShell::WinShell(const std::wstring& instance) : class_name_(instance_window_class(instance)) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    icon_ = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                          GetSystemMetrics(SM_CXSMICON),
                                          GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!icon_) icon_ = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    big_icon_ = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    if (!big_icon_) big_icon_ = icon_;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = module;
    wc.hIcon = icon_;
    wc.lpszClassName = class_name_.c_str();
    // On failure hwnd_ stays null and the reason is kept in window_error_, which start() returns
    // before doing anything else.
    if (!RegisterClassExW(&wc)) {
        window_error_ = system_error_text(GetLastError());
        return;
    }
    // Top-level (not message-only): only those hear "TaskbarCreated".
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), L"Tarn AFK Client", WS_POPUP, 0,
                            0, 0, 0, nullptr, nullptr, module, this);
    if (!hwnd_) {
        window_error_ = system_error_text(GetLastError());
        return;
    }
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    queue_->set_window(hwnd_);
}

// The order matters: the tray was given hwnd_, so it goes before the window, and the queue is
// closed before the members its tasks reach through `this` are destroyed. A window class can be
// unregistered only once its windows are gone.
WinShell::~WinShell() {
    shut_down();
    queue_->close();
    if (hwnd_) DestroyWindow(hwnd_);
    UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
}

std::optional<std::string> WinShell::start(afk::app::AppOptions options) {
    if (window_error_) return window_error_;
    auto error = start_app(
        std::move(options), [this](afk::app::AppState& app) -> std::optional<std::string> {
            tray_ =
                std::make_unique<Tray>(hwnd_, icon_, big_icon_, app.brand.app_name, tray_items());
            // No notification area yet (Explorer still starting): "TaskbarCreated" adds it.
            if (!tray_->add()) std::fprintf(stderr, "simge henüz eklenemedi\n");
            if (test_log) test_log("tray", app.brand.app_name);

            // The page's commands: answered on this thread, whichever thread replies.
            bridge_ = std::make_unique<PageBridge>(
                [this](const std::string& json) {
                    if (window_) window_->post(json);
                },
                [this](const std::string& name, const nlohmann::json& args, afk::app::Reply reply) {
                    if (!this->app()) return reply(afk::fail("uygulama kapanıyor"));
                    afk::app::dispatch_async(
                        *this->app(), name, args,
                        [queue = queue_, reply](afk::app::CommandResult result) {
                            queue->post([reply, result = std::move(result)] { reply(result); });
                        });
                },
                [this](const WindowCall& call) {
                    if (window_) window_->window_op(call);
                });
            return std::nullopt;
        });
    if (error) return error;

    if (show_pending_) {
        show_pending_ = false;
        show_main_window();
    }
    return std::nullopt;
}

void WinShell::show_main_window() {
    if (!app()) {
        show_pending_ = true;  // a hand-over while starting
        return;
    }
    if (test_log) test_log("show", "");
    if (window_) {
        window_->present();
        return;
    }
    auto runtime = find_webview_runtime(default_runtime_registry());
    if (!runtime) return window_unavailable(runtime.error());
    auto created =
        WebViewWindow::create(*this, *runtime, app()->data_dir / "webview2", big_icon_, icon_);
    if (!created) {
        set_window_flags(false, false, false);  // a window shown before the failure is gone
        std::fprintf(stderr, "pencere açılamadı: %s\n", created.error().c_str());
        return window_unavailable(created.error());
    }
    window_ = std::move(*created);
}

std::vector<TrayMenuItem> WinShell::tray_items() const {
    std::vector<TrayMenuItem> items;
    for (const auto& entry : kTrayMenu) {
        items.push_back({tray_command_id(entry.action), std::string(entry.label)});
        std::lock_guard lock(page_mu_);
        if (entry.action == TrayAction::open && page_server_)
            items.push_back({kOpenInBrowserCommand, kOpenInBrowserLabel});
    }
    return items;
}

PageServer* WinShell::page_server() {
    std::lock_guard lock(page_mu_);
    if (page_server_ || !app()) return page_server_.get();
    auto started = PageServer::start(*app());
    if (!started) {
        std::fprintf(stderr, "arayüz tarayıcıya sunulamadı: %s\n", started.error().c_str());
        return nullptr;
    }
    page_server_ = std::move(*started);
    if (test_log) test_log("browser", page_server_->base());
    return page_server_.get();
}

void WinShell::window_unavailable(const std::string& reason) {
    const bool served = page_server() != nullptr;
    if (served && tray_) tray_->set_menu(tray_items());
    show_message(missing_runtime_message(reason), served);
}

void WinShell::open_in_browser() {
    PageServer* server = page_server();
    if (!server) return;
    if (auto error = open_url(server->address())) std::fprintf(stderr, "%s\n", error->c_str());
}

bool WinShell::window_exists() {
    if (DesktopShell::window_exists()) return true;
    std::lock_guard lock(page_mu_);
    return page_server_ && page_server_->listeners() > 0;
}

void WinShell::page_message(std::string& json) {
    if (bridge_) bridge_->on_message(json);
}

void WinShell::window_flags(bool exists, bool visible, bool minimized) {
    set_window_flags(exists, visible, minimized);
}

void WinShell::window_ended(WindowEnd end, const std::string& error) {
    window_.reset();
    window_gone(end, error);
}

void WinShell::window_failed(const std::string& error) {
    std::fprintf(stderr, "pencere açılamadı: %s\n", error.c_str());
    window_unavailable(error);
}

void WinShell::show_message(const std::string& text, bool offer_browser) {
    const std::string shown = offer_browser
                                  ? text +
                                        " Arayüzü şimdi varsayılan tarayıcıda açmak ister misiniz? "
                                        "Sonra da simgenin menüsündeki “" +
                                        std::string(kOpenInBrowserLabel) + "” ile açabilirsiniz."
                                  : text;
    std::fprintf(stderr, "%s\n", shown.c_str());
    if (test_log) test_log("message", shown);
    // One box at a time, on a thread of its own: the tray and the accounts
    // carry on while it is open.
    if (message_open_->exchange(true)) return;
    std::wstring title = widen(app() ? app()->brand.app_name : "Tarn AFK Client");
    std::wstring body = widen(shown);
    try {
        std::thread([this, queue = queue_, open = message_open_, title = std::move(title),
                     body = std::move(body), offer_browser] {
            const UINT buttons = offer_browser ? MB_YESNO : MB_OK;
            const int chosen = MessageBoxW(nullptr, body.c_str(), title.c_str(),
                                           buttons | MB_ICONWARNING | MB_SETFOREGROUND);
            open->store(false);
            // Back on the main thread, which drops it if the shell has gone.
            if (chosen == IDYES) queue->post([this] { open_in_browser(); });
        }).detach();
    } catch (const std::system_error&) {
        message_open_->store(false);
    }
}

void WinShell::quit() {
    if (quitting_) return;
    quitting_ = true;
    set_window_flags(false, false, false);
    // Only makes the message loop end; the teardown itself is in shut_down(). The flag above keeps
    // a repeated request from posting a second quit.
    PostQuitMessage(0);
}

void WinShell::shut_down() {
    quitting_ = true;
    window_.reset();
    set_window_flags(false, false, false);
    std::unique_ptr<PageServer> server;
    {
        std::lock_guard lock(page_mu_);
        server = std::move(page_server_);
    }
    server.reset();  // before the application its commands reach
    stop_app();
    tray_.reset();
}

LRESULT CALLBACK WinShell::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // hwnd_ is set only after CreateWindowExW returns, so messages sent during creation take the
    // default path and on_message never sees a half-built shell.
    if (self && self->hwnd_ == hwnd) return self->on_message(msg, wparam, lparam);
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT WinShell::on_message(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kRunTasks) {
        queue_->run();
        return 0;
    }
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
        if (tray_) {
            const bool added = tray_->add();
            if (test_log) test_log("tray-again", added ? "added" : "refused");
        }
        return 0;
    }
    switch (msg) {
        case kTrayMessage:
            switch (LOWORD(lparam)) {
                case WM_LBUTTONUP: show_main_window(); break;
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU:
                    if (tray_) tray_->show_menu();
                    break;
            }
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) != 0) return 0;
            if (LOWORD(wparam) == kOpenInBrowserCommand)
                open_in_browser();
            else if (LOWORD(wparam) >= tray_command_id(TrayAction::open) &&
                     LOWORD(wparam) <= tray_command_id(TrayAction::quit))
                tray_command(static_cast<TrayAction>(LOWORD(wparam)));
            return 0;
        case WM_COPYDATA: {
            // A later launch: its arguments do not matter, even "--hidden"
            // shows the window.
            auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!data || data->dwData != kHandoverMagic) return FALSE;
            // Answered first: the later launch waits on this message, and the
            // window with its web view is not made inside another process's call.
            run_on_main([this] { show_main_window(); });
            return TRUE;
        }
        case WM_CLOSE:
            // "taskkill" without /F, or an installer closing the program: a
            // clean exit, as "Çıkış".
            quit();
            return 0;
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION:
            // The session ends: the accounts leave cleanly before the process is ended.
            if (wparam) shut_down();
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

void WinShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    {
        std::lock_guard lock(page_mu_);
        if (page_server_ && page_server_->listeners() > 0)
            page_server_->push(event, event_data(payload));
    }
    emit_to("", event, payload);
}

// The window is the page ""; a browser of the fallback names a page of its own.
void WinShell::emit_to(const std::string& page, const std::string& event,
                       const nlohmann::ordered_json& payload) {
    if (!page.empty()) {
        std::lock_guard lock(page_mu_);
        if (page_server_) page_server_->push_to(page, event, event_data(payload));
        return;
    }
    if (!DesktopShell::window_exists()) return;
    // Written on the caller's thread, posted to the page from the main thread.
    run_on_main([this, text = event_message(event, payload)] {
        if (window_) window_->post(text);
    });
}

void WinShell::notify(const std::string& title, const std::string& body) {
    // A balloon returns at once; the shell shows it.
    run_on_main([this, title, body] {
        if (test_log) test_log("notify", title + "\n" + body);
        if (tray_) tray_->balloon(title, body);
    });
}

void WinShell::set_tray_tooltip(const std::string& text) {
    run_on_main([this, text] {
        if (test_log) test_log("tooltip", text);
        if (tray_) tray_->set_tooltip(text);
    });
}

// An empty result means the attempt was started, not that a browser opened: a failure of
// ShellExecuteW reaches only stderr.
std::optional<std::string> WinShell::open_url(const std::string& url) {
    if (!web_link(url)) return std::string("geçersiz bağlantı");
    // The shell may take its time starting a browser: never on this thread.
    std::wstring wide = widen(url);
    try {
        std::thread([wide = std::move(wide)] {
            HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            auto rc = reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            // ShellExecuteW returns a number in the guise of a handle, and only values above 32
            // mean success; 2, file not found, is logged.
            if (rc <= 32)
                std::fprintf(stderr, "bağlantı açılamadı (%lld)\n", static_cast<long long>(rc));
            // Only a successful CoInitializeEx is balanced, and S_FALSE counts as one.
            if (SUCCEEDED(co)) CoUninitialize();
        }).detach();
    } catch (const std::system_error& e) {
        return std::string("Bağlantı açılamadı: ") + e.what();
    }
    return std::nullopt;
}

// Written under the current user's key, so it needs no elevation. The program path is looked up
// when switching off as well, so a missing path is an error either way.
std::optional<std::string> WinShell::set_autostart(bool enabled) {
    auto program = self_path();
    if (!program) return std::string("program yolu bulunamadı");
    return set_run_value(HKEY_CURRENT_USER, kRunKey, widen(afk::app::kAppId), *program, enabled);
}

void WinShell::run_on_main(std::function<void()> fn) {
    // Always queued, never run on the caller's thread; dropped once the shell goes.
    queue_->post(std::move(fn));
}

}  // namespace tarn::shell
