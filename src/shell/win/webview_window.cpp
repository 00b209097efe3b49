#include "webview_window.hpp"

#include <dwmapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>

#include "afk/secret.hpp"
#include "win_text.hpp"
#include "window_layout.hpp"

namespace tarn::shell {

namespace {

constexpr const wchar_t* kClassName = L"TarnAfkClientMainWindow";
constexpr UINT kEndWindow = WM_APP + 10;
// COREWEBVIEW2_PROCESS_FAILED_KIND
constexpr int kBrowserProcessExited = 0;
constexpr int kRenderProcessExited = 1;
constexpr int kRenderProcessUnresponsive = 2;
// An unresponsive renderer is reported every few seconds while it hangs: a
// hang this long is ended by loading the page again; a report after this
// long a pause is a new hang.
constexpr ULONGLONG kHangPatienceMs = 10000;
constexpr ULONGLONG kHangGapMs = 10000;
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;

std::string hresult_text(const char* what, HRESULT hr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (0x%08lx)", static_cast<unsigned long>(hr));
    return std::string(what) + buf;
}

// A string the runtime allocated, taken over and freed (wiped first: a page
// message may carry a password).
std::string take_string(LPWSTR text, bool wipe = false) {
    if (!text) return {};
    std::string out = narrow(text);
    if (wipe) SecureZeroMemory(text, wcslen(text) * sizeof(wchar_t));
    CoTaskMemFree(text);
    return out;
}

UINT window_dpi(HWND hwnd) {
    // Windows 10 1607 and later; older systems are 96 DPI to us.
    using Fn = UINT(WINAPI*)(HWND);
    static const Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = fn ? fn(hwnd) : 96;
    return dpi ? dpi : 96;
}

bool register_class(WNDPROC proc, HICON big_icon, HICON small_icon) {
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = big_icon;
    wc.hIconSm = small_icon;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // The page's own background, shown before it paints.
    wc.hbrBackground = CreateSolidBrush(RGB(12, 12, 10));
    wc.lpszClassName = kClassName;
    registered = RegisterClassExW(&wc) != 0;
    return registered;
}

}  // namespace

afk::Result<std::unique_ptr<WebViewWindow>> WebViewWindow::create(
    WindowHost& host, const WebViewRuntime& runtime, const std::filesystem::path& user_data_dir,
    HICON big_icon, HICON small_icon) {
    std::unique_ptr<WebViewWindow> w(new WebViewWindow(host));
    // The runtime's client library first: without it no window shows at all.
    // It stays loaded for the process: its threads may outlive one window.
    w->client_ = LoadLibraryW(runtime.client_dll.c_str());
    if (!w->client_) return afk::fail("WebView2 yüklenemedi: " + system_error_text(GetLastError()));
    w->create_env_ = reinterpret_cast<wv2::CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(w->client_, wv2::kCreateEnvironmentExport)));
    if (!w->create_env_) return afk::fail("WebView2 giriş noktası bulunamadı");
    w->kind_ = runtime.kind;
    if (!register_class(&window_proc, big_icon, small_icon))
        return afk::fail("pencere sınıfı kaydedilemedi: " + system_error_text(GetLastError()));

    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    RECT rect = centred_window_rect(info.rcWork, 96);
    // No native frame or title bar: the page draws its own; the thick frame
    // keeps the resize edges and the system's minimise and maximise.
    w->hwnd_ = CreateWindowExW(
        0, kClassName, L"Tarn AFK Client",
        WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN,
        rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    if (!w->hwnd_) return afk::fail(system_error_text(GetLastError()));
    SetWindowLongPtrW(w->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w.get()));
    SendMessageW(w->hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
    SendMessageW(w->hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
    // At the monitor's DPI, now that the window has one; the frame recomputed.
    rect = centred_window_rect(info.rcWork, window_dpi(w->hwnd_));
    SetWindowPos(w->hwnd_, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
    // The system's shadow around the frameless window.
    const MARGINS shadow{0, 0, 0, 1};
    DwmExtendFrameIntoClientArea(w->hwnd_, &shadow);
    ShowWindow(w->hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(w->hwnd_);
    w->report_flags();

    std::error_code ec;
    std::filesystem::create_directories(user_data_dir, ec);
    w->user_data_ = user_data_dir.wstring();
    HRESULT hr = w->start_environment();
    if (FAILED(hr)) return afk::fail(hresult_text("WebView2 başlatılamadı", hr));
    return w;
}

HRESULT WebViewWindow::start_environment() {
    auto box = self_;
    auto* handler = wv2::make_handler<HRESULT, wv2::ICoreWebView2Environment*>(
        wv2::kIidEnvironmentCompleted, [box](HRESULT hr, wv2::ICoreWebView2Environment* env) {
            return *box ? (*box)->on_environment(hr, env) : S_OK;
        });
    HRESULT hr = create_env_(true, static_cast<int>(kind_), user_data_.c_str(), nullptr, handler);
    handler->Release();
    return hr;
}

WebViewWindow::~WebViewWindow() {
    *self_ = nullptr;
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    env_.reset();
    if (hwnd_ && !ended_) {
        ended_ = true;
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

HRESULT WebViewWindow::on_environment(HRESULT result, wv2::ICoreWebView2Environment* env) {
    if (FAILED(result) || !env) {
        fail(hresult_text("WebView2 ortamı oluşturulamadı", result));
        return S_OK;
    }
    env_.share(env);
    auto box = self_;
    auto* handler = wv2::make_handler<HRESULT, wv2::ICoreWebView2Controller*>(
        wv2::kIidControllerCompleted, [box](HRESULT hr, wv2::ICoreWebView2Controller* c) {
            return *box ? (*box)->on_controller(hr, c) : S_OK;
        });
    HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, handler);
    handler->Release();
    if (FAILED(hr)) fail(hresult_text("WebView2 görünümü oluşturulamadı", hr));
    return S_OK;
}

HRESULT WebViewWindow::on_controller(HRESULT result, wv2::ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        // Once more, in a fresh environment (its browser process may be what
        // failed), unless the creation was aborted because the window went.
        if (result != E_ABORT && !retried_) {
            retried_ = true;
            env_.reset();
            if (SUCCEEDED(start_environment())) return S_OK;
        }
        fail(hresult_text("WebView2 görünümü oluşturulamadı", result));
        return S_OK;
    }
    controller_.share(controller);
    if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_) {
        fail("WebView2 görünümü alınamadı");
        return S_OK;
    }
    wv2::ComPtr<wv2::ICoreWebView2Controller2> controller2;
    if (controller2.query(controller, wv2::kIidController2))
        controller2->put_DefaultBackgroundColor(wv2::Color{255, 12, 12, 10});
    wv2::ComPtr<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        // Print, find, reload and the like are the browser's, not this
        // program's; the page's own keys zoom.
        wv2::ComPtr<wv2::ICoreWebView2Settings3> settings3;
        if (settings3.query(settings.get(), wv2::kIidSettings3))
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        // General autofill would save typed input, the /login password among
        // it, in the profile on disk.
        wv2::ComPtr<wv2::ICoreWebView2Settings4> settings4;
        if (settings4.query(settings.get(), wv2::kIidSettings4)) {
            settings4->put_IsGeneralAutofillEnabled(FALSE);
            settings4->put_IsPasswordAutosaveEnabled(FALSE);
        }
        wv2::ComPtr<wv2::ICoreWebView2Settings5> settings5;
        if (settings5.query(settings.get(), wv2::kIidSettings5))
            settings5->put_IsPinchZoomEnabled(FALSE);
    }
    connect_page();
    layout();
    controller->put_IsVisible(TRUE);
    if (GetForegroundWindow() == hwnd_) controller->MoveFocus(wv2::kMoveFocusProgrammatic);
    return S_OK;
}

void WebViewWindow::navigate_page() {
    if (view_) view_->Navigate(widen(kPageUrl).c_str());
}

void WebViewWindow::renderer_unresponsive() {
    if (reloading_) return;
    const ULONGLONG now = GetTickCount64();
    if (hang_last_ == 0 || now - hang_last_ > kHangGapMs) hang_start_ = now;
    hang_last_ = now;
    if (now - hang_start_ < kHangPatienceMs) return;
    // A navigation away recovers from a hung renderer (ProcessFailed); the
    // reports that follow meanwhile are not more hangs.
    hang_start_ = hang_last_ = 0;
    reloading_ = true;
    navigate_page();
}

void WebViewWindow::connect_page() {
    auto box = self_;
    wv2::EventToken token{};

    // The page loads once the bridge is in effect: the script applies to
    // documents created after its completion handler has run.
    auto* script_done =
        wv2::make_handler<HRESULT, LPCWSTR>(wv2::kIidScriptAdded, [box](HRESULT hr, LPCWSTR) {
            if (!*box) return S_OK;
            if (FAILED(hr))
                (*box)->fail(hresult_text("WebView2 sayfa betiği eklenemedi", hr));
            else
                (*box)->navigate_page();
            return S_OK;
        });
    HRESULT added =
        view_->AddScriptToExecuteOnDocumentCreated(widen(kBridgeScript).c_str(), script_done);
    script_done->Release();
    if (FAILED(added)) fail(hresult_text("WebView2 sayfa betiği eklenemedi", added));

    view_->AddWebResourceRequestedFilter(kPageFilter, wv2::kResourceContextAll);
    auto* resources =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs*>(
            wv2::kIidWebResourceRequested,
            [box](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
                if (*box && args) (*box)->serve(args);
                return S_OK;
            });
    view_->add_WebResourceRequested(resources, &token);
    resources->Release();

    // Only the page's own addresses, in the window and in any frame.
    auto* navigation =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs*>(
            wv2::kIidNavigationStarting,
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                if (!args) return S_OK;
                if (FAILED(args->get_Uri(&uri)) || !is_page_uri(take_string(uri)))
                    args->put_Cancel(TRUE);
                return S_OK;
            });
    view_->add_NavigationStarting(navigation, &token);
    view_->add_FrameNavigationStarting(navigation, &token);
    navigation->Release();

    // No second window: links go through the page's open_url command.
    auto* new_window =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*>(
            wv2::kIidNewWindowRequested,
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
                if (args) args->put_Handled(TRUE);
                return S_OK;
            });
    view_->add_NewWindowRequested(new_window, &token);
    new_window->Release();

    auto* permission =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs*>(
            wv2::kIidPermissionRequested,
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
                if (args) args->put_State(wv2::kPermissionDeny);
                return S_OK;
            });
    view_->add_PermissionRequested(permission, &token);
    permission->Release();

    // The page's renderer gone: a fresh page, which loads its state again;
    // hung for long: the same, once. The browser process gone: the window
    // ends, the program stays.
    auto* failed =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs*>(
            wv2::kIidProcessFailed,
            [box](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
                int kind = -1;
                if (!*box || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                WebViewWindow& w = **box;
                if (kind == kBrowserProcessExited) {
                    w.crashed_ = true;
                    w.fail("WebView2 işlemi sona erdi");
                } else if (kind == kRenderProcessExited) {
                    w.navigate_page();
                } else if (kind == kRenderProcessUnresponsive) {
                    w.renderer_unresponsive();
                }
                return S_OK;
            });
    view_->add_ProcessFailed(failed, &token);
    failed->Release();

    auto* completed =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs*>(
            wv2::kIidNavigationCompleted,
            [box](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs*) {
                if (*box) (*box)->reloading_ = false;
                return S_OK;
            });
    view_->add_NavigationCompleted(completed, &token);
    completed->Release();

    auto* message =
        wv2::make_handler<wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
            wv2::kIidWebMessageReceived,
            [box](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (!*box || !args) return S_OK;
                LPWSTR source = nullptr;
                if (FAILED(args->get_Source(&source)) || !is_page_uri(take_string(source)))
                    return S_OK;
                LPWSTR json = nullptr;
                if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
                std::string text = take_string(json, true);
                (*box)->host_.page_message(text);
                afk::wipe(text);
                return S_OK;
            });
    view_->add_WebMessageReceived(message, &token);
    message->Release();
}

void WebViewWindow::serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
    wv2::ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (!env_ || FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(&uri)))
        return;
    PageResponse page = resolve_page_resource(take_string(uri), find_ui_asset);
    // The stream holds its own copy of the bytes.
    IStream* stream = SHCreateMemStream(page.body.data(), static_cast<UINT>(page.body.size()));
    wv2::ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(env_->CreateWebResourceResponse(stream, page.status,
                                                  page.status == 200 ? L"OK" : L"Not Found",
                                                  widen(page.headers).c_str(), response.put())))
        args->put_Response(response.get());
    if (stream) stream->Release();
}

void WebViewWindow::present() {
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd_);
    if (controller_) controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
    report_flags();
}

void WebViewWindow::window_op(const WindowCall& call) {
    switch (call.op) {
        // Posted: the page's message handler is still on the stack.
        case WindowOp::close: PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
        case WindowOp::minimize: ShowWindow(hwnd_, SW_MINIMIZE); break;
        case WindowOp::toggle_maximize:
            ShowWindow(hwnd_, maximized() ? SW_RESTORE : SW_MAXIMIZE);
            break;
        case WindowOp::start_drag: {
            // Only while the button is still held: a late message would start
            // a drag that nothing ends. GetAsyncKeyState reads the physical
            // buttons: the primary one is the right when they are swapped.
            const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
            if (!(GetAsyncKeyState(primary) & 0x8000)) break;
            POINT p{};
            GetCursorPos(&p);
            ReleaseCapture();
            PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
            break;
        }
        case WindowOp::set_zoom:
            // The page's own Ctrl+plus, minus and 0: the browser's keys are off.
            if (controller_) controller_->put_ZoomFactor(std::clamp(call.zoom, kMinZoom, kMaxZoom));
            break;
    }
}

void WebViewWindow::post(const std::string& json) {
    if (view_) view_->PostWebMessageAsJson(widen(json).c_str());
}

void WebViewWindow::fail(const std::string& error) {
    if (ended_) return;
    if (failure_.empty()) failure_ = error;
    PostMessageW(hwnd_, kEndWindow, 0, 0);
}

UINT WebViewWindow::dpi() const {
    return window_dpi(hwnd_);
}

bool WebViewWindow::maximized() const {
    return IsZoomed(hwnd_) != FALSE;
}

void WebViewWindow::layout() {
    if (!controller_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    controller_->put_Bounds(page_bounds(client, scale_for_dpi(kResizeBorder, dpi()), maximized()));
}

void WebViewWindow::report_flags() {
    host_.window_flags(true, IsWindowVisible(hwnd_) != FALSE, IsIconic(hwnd_) != FALSE);
}

LRESULT CALLBACK WebViewWindow::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->hwnd_ == hwnd) return self->on_message(msg, wparam, lparam);
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT WebViewWindow::on_message(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCALCSIZE:
            if (wparam) return 0;  // the client is the whole window
            break;
        case WM_NCHITTEST: {
            RECT window{};
            GetWindowRect(hwnd_, &window);
            POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            return frame_hit_test(window, p, scale_for_dpi(kResizeBorder, dpi()), maximized());
        }
        case WM_GETMINMAXINFO: {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info))
                fill_min_max(*reinterpret_cast<MINMAXINFO*>(lparam), info.rcMonitor, info.rcWork,
                             dpi());
            return 0;
        }
        case WM_DPICHANGED: {
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            // Minimised, the page is hidden so that the web view can throttle it.
            if (controller_) controller_->put_IsVisible(wparam != SIZE_MINIMIZED);
            layout();
            report_flags();
            return 0;
        case WM_MOVE:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SHOWWINDOW: {
            LRESULT r = DefWindowProcW(hwnd_, msg, wparam, lparam);
            report_flags();
            return r;
        }
        case WM_SETFOCUS:
            if (controller_) controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
            return 0;
        case kEndWindow: DestroyWindow(hwnd_); return 0;
        case WM_DESTROY: {
            ended_ = true;
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            if (controller_) controller_->Close();
            view_.reset();
            controller_.reset();
            env_.reset();
            const WindowEnd end = failure_.empty() ? WindowEnd::closed
                                  : crashed_       ? WindowEnd::crashed
                                                   : WindowEnd::failed;
            const std::string error = failure_;
            host_.window_flags(false, false, false);
            host_.window_ended(end, error);  // may delete this
            return 0;
        }
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace tarn::shell
