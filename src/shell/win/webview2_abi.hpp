// The few WebView2 COM interfaces the window uses, declared here because the
// SDK is not available to this build. Interface identifiers and the order of
// the methods are those of Microsoft's published WebView2 interfaces (the
// release 1.0 ones, frozen since); each interface lists its methods in order
// up to the last one called, and a method that is never called keeps its
// place as a slot without parameters.
#pragma once

#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace tarn::shell::wv2 {

#define TARN_WV2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

struct EventToken {
    __int64 value;
};
struct Color {
    BYTE a, r, g, b;
};

// COREWEBVIEW2_PERMISSION_STATE_DENY, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
inline constexpr int kPermissionDeny = 2;
inline constexpr int kResourceContextAll = 0;
inline constexpr int kMoveFocusProgrammatic = 0;

// The entry point of the runtime's client library; its runtime type is
// RuntimeKind (webview_runtime.hpp).
inline constexpr const char* kCreateEnvironmentExport =
    "CreateWebViewEnvironmentWithOptionsInternal";

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
// ICoreWebView2WebResourceResponse {aafcc94f-fa27-48fd-97df-830ef75aaec9}:
// created and handed on, none of its own methods called.
struct ICoreWebView2WebResourceResponse : IUnknown {};

inline constexpr GUID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidNavigationStarting = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIidPermissionRequested = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID kIidProcessFailed = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIidScriptAdded = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID kIidWebMessageReceived = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidNewWindowRequested = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidWebResourceRequested = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kIidNavigationCompleted = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kIidController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID kIidSettings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr GUID kIidSettings4 = {
    0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
inline constexpr GUID kIidSettings5 = {
    0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};

// A completion or event handler: IUnknown and Invoke with two arguments.
template <class A, class B>
struct Handler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(A a, B b) = 0;
};

// ICoreWebView2Environment {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, Handler<HRESULT, ICoreWebView2Controller*>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
};

// ICoreWebView2Controller {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
    TARN_WV2_SLOT(get_IsVisible);
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    TARN_WV2_SLOT(get_Bounds);
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    TARN_WV2_SLOT(get_ZoomFactor);
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
    TARN_WV2_SLOT(add_ZoomFactorChanged);
    TARN_WV2_SLOT(remove_ZoomFactorChanged);
    TARN_WV2_SLOT(SetBoundsAndZoomFactor);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    TARN_WV2_SLOT(add_MoveFocusRequested);
    TARN_WV2_SLOT(remove_MoveFocusRequested);
    TARN_WV2_SLOT(add_GotFocus);
    TARN_WV2_SLOT(remove_GotFocus);
    TARN_WV2_SLOT(add_LostFocus);
    TARN_WV2_SLOT(remove_LostFocus);
    TARN_WV2_SLOT(add_AcceleratorKeyPressed);
    TARN_WV2_SLOT(remove_AcceleratorKeyPressed);
    TARN_WV2_SLOT(get_ParentWindow);
    TARN_WV2_SLOT(put_ParentWindow);
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// ICoreWebView2Controller2 {c979903e-d4ca-4228-92eb-47ee3fa96eab}
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    TARN_WV2_SLOT(get_DefaultBackgroundColor);
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// ICoreWebView2Settings {e562e4f0-d7fa-43ac-8d71-c05150499f00}
struct ICoreWebView2Settings : IUnknown {
    TARN_WV2_SLOT(get_IsScriptEnabled);
    TARN_WV2_SLOT(put_IsScriptEnabled);
    TARN_WV2_SLOT(get_IsWebMessageEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
    TARN_WV2_SLOT(get_AreDefaultScriptDialogsEnabled);
    TARN_WV2_SLOT(put_AreDefaultScriptDialogsEnabled);
    TARN_WV2_SLOT(get_IsStatusBarEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
    TARN_WV2_SLOT(get_AreDevToolsEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
    TARN_WV2_SLOT(get_AreDefaultContextMenusEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
    TARN_WV2_SLOT(get_AreHostObjectsAllowed);
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) = 0;
    TARN_WV2_SLOT(get_IsZoomControlEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
    TARN_WV2_SLOT(get_IsBuiltInErrorPageEnabled);
    TARN_WV2_SLOT(put_IsBuiltInErrorPageEnabled);
};

// ICoreWebView2Settings2 {ee9a0f68-f46c-4e32-ac23-ef8cac224d2a}
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    TARN_WV2_SLOT(get_UserAgent);
    TARN_WV2_SLOT(put_UserAgent);
};

// ICoreWebView2Settings3 {fdb5ab74-af33-4854-84f0-0a631deb5eba}
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    TARN_WV2_SLOT(get_AreBrowserAcceleratorKeysEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};

// ICoreWebView2Settings4 {cb56846c-4168-4d53-b04f-03b6d6796ff2}
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    TARN_WV2_SLOT(get_IsPasswordAutosaveEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;
    TARN_WV2_SLOT(get_IsGeneralAutofillEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};

// ICoreWebView2Settings5 {183e7052-1d03-43a0-ab99-98e043b66b39}
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
    TARN_WV2_SLOT(get_IsPinchZoomEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};

// ICoreWebView2NavigationStartingEventArgs {5b495469-e119-438a-9b18-7604f25f2e49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    TARN_WV2_SLOT(get_IsUserInitiated);
    TARN_WV2_SLOT(get_IsRedirected);
    TARN_WV2_SLOT(get_RequestHeaders);
    TARN_WV2_SLOT(get_Cancel);
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// ICoreWebView2NewWindowRequestedEventArgs {34acb11c-fc37-4418-9132-f9c21d1eafb9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    TARN_WV2_SLOT(get_Uri);
    TARN_WV2_SLOT(put_NewWindow);
    TARN_WV2_SLOT(get_NewWindow);
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// ICoreWebView2PermissionRequestedEventArgs {973ae2ef-ff18-4894-8fb2-3c758f046810}
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    TARN_WV2_SLOT(get_Uri);
    TARN_WV2_SLOT(get_PermissionKind);
    TARN_WV2_SLOT(get_IsUserInitiated);
    TARN_WV2_SLOT(get_State);
    virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;
};

// ICoreWebView2ProcessFailedEventArgs {8155a9a4-1474-4a86-8cae-151b0fa6b8ca}
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

// ICoreWebView2WebMessageReceivedEventArgs {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};

// ICoreWebView2WebResourceRequest {97055cd4-512c-4264-8b5f-e3f446cea6a5}
struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// ICoreWebView2WebResourceRequestedEventArgs {453e667f-12c7-49d4-be6d-ddbe7956f57a}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    TARN_WV2_SLOT(get_Response);
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

// ICoreWebView2NavigationCompletedEventArgs {30d68b7d-20d9-4752-a9ca-ec8448fbb5c1}:
// none of its methods called.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {};

using EnvironmentCompleted = Handler<HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Handler<HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

// ICoreWebView2 {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    TARN_WV2_SLOT(get_Source);
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    TARN_WV2_SLOT(NavigateToString);
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStarting* handler,
                                                             EventToken* token) = 0;
    TARN_WV2_SLOT(remove_NavigationStarting);
    TARN_WV2_SLOT(add_ContentLoading);
    TARN_WV2_SLOT(remove_ContentLoading);
    TARN_WV2_SLOT(add_SourceChanged);
    TARN_WV2_SLOT(remove_SourceChanged);
    TARN_WV2_SLOT(add_HistoryChanged);
    TARN_WV2_SLOT(remove_HistoryChanged);
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompleted* handler,
                                                              EventToken* token) = 0;
    TARN_WV2_SLOT(remove_NavigationCompleted);
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(NavigationStarting* handler,
                                                                  EventToken* token) = 0;
    TARN_WV2_SLOT(remove_FrameNavigationStarting);
    TARN_WV2_SLOT(add_FrameNavigationCompleted);
    TARN_WV2_SLOT(remove_FrameNavigationCompleted);
    TARN_WV2_SLOT(add_ScriptDialogOpening);
    TARN_WV2_SLOT(remove_ScriptDialogOpening);
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(PermissionRequested* handler,
                                                              EventToken* token) = 0;
    TARN_WV2_SLOT(remove_PermissionRequested);
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ProcessFailed* handler,
                                                        EventToken* token) = 0;
    TARN_WV2_SLOT(remove_ProcessFailed);
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                          ScriptAdded* handler) = 0;
    TARN_WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
    TARN_WV2_SLOT(ExecuteScript);
    TARN_WV2_SLOT(CapturePreview);
    TARN_WV2_SLOT(Reload);
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    TARN_WV2_SLOT(PostWebMessageAsString);
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceived* handler,
                                                             EventToken* token) = 0;
    TARN_WV2_SLOT(remove_WebMessageReceived);
    TARN_WV2_SLOT(CallDevToolsProtocolMethod);
    TARN_WV2_SLOT(get_BrowserProcessId);
    TARN_WV2_SLOT(get_CanGoBack);
    TARN_WV2_SLOT(get_CanGoForward);
    TARN_WV2_SLOT(GoBack);
    TARN_WV2_SLOT(GoForward);
    TARN_WV2_SLOT(GetDevToolsProtocolEventReceiver);
    TARN_WV2_SLOT(Stop);
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequested* handler,
                                                             EventToken* token) = 0;
    TARN_WV2_SLOT(remove_NewWindowRequested);
    TARN_WV2_SLOT(add_DocumentTitleChanged);
    TARN_WV2_SLOT(remove_DocumentTitleChanged);
    TARN_WV2_SLOT(get_DocumentTitle);
    TARN_WV2_SLOT(AddHostObjectToScript);
    TARN_WV2_SLOT(RemoveHostObjectFromScript);
    TARN_WV2_SLOT(OpenDevToolsWindow);
    TARN_WV2_SLOT(add_ContainsFullScreenElementChanged);
    TARN_WV2_SLOT(remove_ContainsFullScreenElementChanged);
    TARN_WV2_SLOT(get_ContainsFullScreenElement);
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequested* handler,
                                                               EventToken* token) = 0;
    TARN_WV2_SLOT(remove_WebResourceRequested);
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
};

#undef TARN_WV2_SLOT

// The runtime's entry point: (check for a running instance, runtime kind,
// user data folder, environment options or null, completion handler).
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool, int, LPCWSTR, IUnknown*,
                                                        EnvironmentCompleted*);

// A handler object around a function, answering QueryInterface for its own
// interface identifier. Created with one reference; the caller releases it
// once it has been handed over.
template <class A, class B>
class Callback final : public Handler<A, B> {
  public:
    Callback(const GUID& iid, std::function<HRESULT(A, B)> fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_ ? fn_(a, b) : S_OK; }

  private:
    ~Callback() = default;
    const GUID& iid_;
    std::function<HRESULT(A, B)> fn_;
    std::atomic<ULONG> refs_{1};
};

// Creates a handler for `HandlerType` (one of the aliases above).
template <class A, class B>
Handler<A, B>* make_handler(const GUID& iid, std::function<HRESULT(A, B)> fn) {
    return new Callback<A, B>(iid, std::move(fn));
}

// Holds one reference of a COM object.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    // Takes a reference the caller already owns.
    void attach(T* p) {
        reset();
        p_ = p;
    }
    // Adds a reference of its own.
    void share(T* p) {
        if (p) p->AddRef();
        attach(p);
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T** put() {
        reset();
        return &p_;
    }
    // The object's interface `iid` in place of what is held; false when it
    // has none.
    bool query(IUnknown* object, const GUID& iid) {
        return object && SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(put())));
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

}  // namespace tarn::shell::wv2
