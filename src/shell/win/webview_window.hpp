// The main window on WebView2: a frameless top-level window whose client is
// the web view, the page served from the program, the page's messages handed
// to the host. In the program's own process: WebView2 runs the engine in
// processes of its own already, so a second program of ours would only add a
// pipe. Main thread only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "afk/result.hpp"
#include "desktop_shell.hpp"
#include "page_bridge.hpp"
#include "webview2_abi.hpp"
#include "webview_runtime.hpp"

namespace tarn::shell {

class WindowHost {
  public:
    virtual ~WindowHost() = default;
    // A message of the page (JSON text, from the page's own origin).
    virtual void page_message(std::string& json) = 0;
    virtual void window_flags(bool exists, bool visible, bool minimized) = 0;
    // The window is gone (closed by the user, or the web view could not start
    // or died); the host may delete it. `error` says why when it was not closed.
    virtual void window_ended(WindowEnd end, const std::string& error) = 0;
};

class WebViewWindow {
  public:
    // Creates and shows the window; the web view follows asynchronously (a
    // failure then arrives as window_ended(failed)).
    static afk::Result<std::unique_ptr<WebViewWindow>> create(
        WindowHost& host, const WebViewRuntime& runtime, const std::filesystem::path& user_data_dir,
        HICON big_icon, HICON small_icon);
    ~WebViewWindow();
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    // Shows, restores and focuses it.
    void present();
    void window_op(const WindowCall& call);
    // A message to the page; dropped while the page is not there yet.
    void post(const std::string& json);
    HWND hwnd() const { return hwnd_; }

  private:
    explicit WebViewWindow(WindowHost& host) : host_(host) {}
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam);
    HRESULT start_environment();
    HRESULT on_environment(HRESULT result, wv2::ICoreWebView2Environment* env);
    HRESULT on_controller(HRESULT result, wv2::ICoreWebView2Controller* controller);
    void connect_page();
    void navigate_page();
    void renderer_unresponsive();
    void serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void layout();
    void report_flags();
    // Ends the window from a callback: posted, so that no COM call of the web
    // view is still on the stack when it goes.
    void fail(const std::string& error);
    UINT dpi() const;
    bool maximized() const;

    WindowHost& host_;
    HWND hwnd_ = nullptr;
    HMODULE client_ = nullptr;
    wv2::CreateEnvironmentFn create_env_ = nullptr;
    RuntimeKind kind_ = RuntimeKind::installed;
    std::wstring user_data_;
    bool retried_ = false;
    // The renderer's hang: when it was first and last reported, and whether
    // the page is being loaded afresh because of it.
    ULONGLONG hang_start_ = 0;
    ULONGLONG hang_last_ = 0;
    bool reloading_ = false;
    std::string failure_;
    bool crashed_ = false;
    bool ended_ = false;
    wv2::ComPtr<wv2::ICoreWebView2Environment> env_;
    wv2::ComPtr<wv2::ICoreWebView2Controller> controller_;
    wv2::ComPtr<wv2::ICoreWebView2> view_;
    // Cleared when the window goes: late callbacks of the runtime find it empty.
    std::shared_ptr<WebViewWindow*> self_ = std::make_shared<WebViewWindow*>(this);
};

}  // namespace tarn::shell
