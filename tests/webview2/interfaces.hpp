// The WebView2 interfaces this test runtime hands out, declared from
// Microsoft's WebView2.idl (SDK 1.0.2849.39) and its type library, every
// method at its published slot. They are written apart from the program's
// own declarations on purpose: the runtime checks the program's reading of
// the interfaces, so it must not share it. Methods the runtime does not
// implement keep their slot without parameters (on x64 the caller cleans up
// the arguments, so a call still returns), fail and are reported.
#pragma once

#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

namespace wv2rt {

// Describes COM objects as C++ structs of pure virtual methods, so that the compiler lays out
// their call tables in declaration order. A caller reaches a method by its position alone: the
// order, the count and the base of a struct are the contract, and the names are for readers.
// IUnknown fills slots 0 to 2, so the first method of a struct derived straight from it is slot 3.
// The runtime derives its classes from these structs and receives the program's callbacks as
// Handler objects; the iid constants at the end identify the interfaces for QueryInterface.
#define WV2RT_METHOD(decl) virtual HRESULT STDMETHODCALLTYPE decl = 0
// Holds a position without its parameters. Removing such a line, or adding one in between, would
// move the later methods by one slot, and callers would land in the wrong function. To implement a
// slot, declare it with WV2RT_METHOD and its real parameters at the same place.
#define WV2RT_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// Passed by value to the remove_ methods. As a struct of eight bytes it travels in one register on
// x64, like the plain integer it wraps.
struct EventRegistrationToken {
    __int64 value;
};
// Four bytes in the order alpha, red, green, blue. The order is part of the binary layout, as
// put_DefaultBackgroundColor takes the whole struct by value; opaque red is {255, 255, 0, 0}.
struct Color {  // COREWEBVIEW2_COLOR
    BYTE A, R, G, B;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND
enum ProcessFailedKind {
    // The values cross the interface as plain int through get_ProcessFailedKind, so they must keep
    // these numbers.
    kBrowserProcessExited = 0,
    kRenderProcessExited = 1,
    kRenderProcessUnresponsive = 2,
};
// COREWEBVIEW2_PERMISSION_STATE
enum PermissionState { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };
// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL; the engine numbers the others.
constexpr int kResourceContextAll = 0;

// Declared ahead because the handler aliases and the methods below use these types by pointer
// before the full structs appear.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;

// Every completion and event handler: IUnknown and Invoke(a, b).
template <class A, class B>
struct Handler : IUnknown {
    // Slot 3. A completion gets a result code and the object or string made; an event gets the
    // sender and its args. One template serves both, because the aliases below differ only in the
    // types of the two arguments.
    WV2RT_METHOD(Invoke(A a, B b));
};

struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;

using EnvironmentCompletedHandler = Handler<HRESULT, ICoreWebView2Environment*>;
using ControllerCompletedHandler = Handler<HRESULT, ICoreWebView2Controller*>;
using ScriptCompletedHandler = Handler<HRESULT, LPCWSTR>;
using NavigationStartingHandler =
    Handler<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler =
    Handler<ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequestedHandler =
    Handler<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequestedHandler =
    Handler<ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailedHandler = Handler<ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using WebMessageReceivedHandler =
    Handler<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequestedHandler =
    Handler<ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

// {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
    // Returns before the controller exists; the outcome reaches the handler as a result code and,
    // on success, a controller.
    WV2RT_METHOD(CreateCoreWebView2Controller(HWND parentWindow,
                                              ControllerCompletedHandler* handler));
    // Makes the responses that put_Response is meant to take. The runtime marks them as its own
    // and reports one of another origin as a fault when it answers the request.
    WV2RT_METHOD(CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                           LPCWSTR headers,
                                           ICoreWebView2WebResourceResponse** response));
    WV2RT_METHOD(get_BrowserVersionString(LPWSTR* versionInfo));
    WV2RT_SLOT(add_NewBrowserVersionAvailable);
    WV2RT_SLOT(remove_NewBrowserVersionAvailable);
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
    // Slot 3, the first after IUnknown. Counting on from here, Close is slot 24 and
    // get_CoreWebView2 slot 25.
    WV2RT_METHOD(get_IsVisible(BOOL* isVisible));
    WV2RT_METHOD(put_IsVisible(BOOL isVisible));
    WV2RT_METHOD(get_Bounds(RECT* bounds));
    // The rectangle goes by value; at sixteen bytes, x64 passes it as the address of a copy the
    // caller made.
    WV2RT_METHOD(put_Bounds(RECT bounds));
    WV2RT_METHOD(get_ZoomFactor(double* zoomFactor));
    WV2RT_METHOD(put_ZoomFactor(double zoomFactor));
    WV2RT_SLOT(add_ZoomFactorChanged);
    WV2RT_SLOT(remove_ZoomFactorChanged);
    WV2RT_SLOT(SetBoundsAndZoomFactor);
    WV2RT_METHOD(MoveFocus(int reason));
    WV2RT_SLOT(add_MoveFocusRequested);
    WV2RT_SLOT(remove_MoveFocusRequested);
    WV2RT_SLOT(add_GotFocus);
    WV2RT_SLOT(remove_GotFocus);
    WV2RT_SLOT(add_LostFocus);
    WV2RT_SLOT(remove_LostFocus);
    WV2RT_SLOT(add_AcceleratorKeyPressed);
    WV2RT_SLOT(remove_AcceleratorKeyPressed);
    WV2RT_SLOT(get_ParentWindow);
    WV2RT_SLOT(put_ParentWindow);
    WV2RT_METHOD(NotifyParentWindowPositionChanged());
    WV2RT_METHOD(Close());
    // Hands out a reference the caller has to release; one still held after the WebView closed is
    // reported as a fault.
    WV2RT_METHOD(get_CoreWebView2(ICoreWebView2** coreWebView2));
};

// {c979903e-d4ca-4228-92eb-47ee3fa96eab}
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    // Continues the base table with slots 26 and 27, right after get_CoreWebView2 at 25. A pointer
    // to this interface therefore also works as an ICoreWebView2Controller.
    WV2RT_METHOD(get_DefaultBackgroundColor(Color* backgroundColor));
    WV2RT_METHOD(put_DefaultBackgroundColor(Color backgroundColor));
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
struct ICoreWebView2Settings : IUnknown {
    // Nine get and put pairs fill slots 3 to 20. The later settings interfaces derive from the one
    // before and append to the same table, so one object of the newest kind can answer for all
    // five identifiers.
    WV2RT_METHOD(get_IsScriptEnabled(BOOL* value));
    WV2RT_METHOD(put_IsScriptEnabled(BOOL value));
    WV2RT_METHOD(get_IsWebMessageEnabled(BOOL* value));
    WV2RT_METHOD(put_IsWebMessageEnabled(BOOL value));
    WV2RT_METHOD(get_AreDefaultScriptDialogsEnabled(BOOL* value));
    WV2RT_METHOD(put_AreDefaultScriptDialogsEnabled(BOOL value));
    WV2RT_METHOD(get_IsStatusBarEnabled(BOOL* value));
    WV2RT_METHOD(put_IsStatusBarEnabled(BOOL value));
    WV2RT_METHOD(get_AreDevToolsEnabled(BOOL* value));
    WV2RT_METHOD(put_AreDevToolsEnabled(BOOL value));
    WV2RT_METHOD(get_AreDefaultContextMenusEnabled(BOOL* value));
    WV2RT_METHOD(put_AreDefaultContextMenusEnabled(BOOL value));
    WV2RT_METHOD(get_AreHostObjectsAllowed(BOOL* value));
    WV2RT_METHOD(put_AreHostObjectsAllowed(BOOL value));
    WV2RT_METHOD(get_IsZoomControlEnabled(BOOL* value));
    WV2RT_METHOD(put_IsZoomControlEnabled(BOOL value));
    WV2RT_METHOD(get_IsBuiltInErrorPageEnabled(BOOL* value));
    WV2RT_METHOD(put_IsBuiltInErrorPageEnabled(BOOL value));
};
// {ee9a0f68-f46c-4e32-ac23-ef8cac224d2a}
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    // Slots 21 and 22. The runtime implements neither, yet they must stay: without them the
    // accelerator key pair of the next interface would slide from 23 and 24 to 21 and 22.
    WV2RT_SLOT(get_UserAgent);
    WV2RT_SLOT(put_UserAgent);
};
// {fdb5ab74-af33-4854-84f0-0a631deb5eba}
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    WV2RT_METHOD(get_AreBrowserAcceleratorKeysEnabled(BOOL* value));
    WV2RT_METHOD(put_AreBrowserAcceleratorKeysEnabled(BOOL value));
};
// {cb56846c-4168-4d53-b04f-03b6d6796ff2}
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    WV2RT_METHOD(get_IsPasswordAutosaveEnabled(BOOL* value));
    WV2RT_METHOD(put_IsPasswordAutosaveEnabled(BOOL value));
    WV2RT_METHOD(get_IsGeneralAutofillEnabled(BOOL* value));
    WV2RT_METHOD(put_IsGeneralAutofillEnabled(BOOL value));
};
// {183e7052-1d03-43a0-ab99-98e043b66b39}
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
    WV2RT_METHOD(get_IsPinchZoomEnabled(BOOL* value));
    WV2RT_METHOD(put_IsPinchZoomEnabled(BOOL value));
};

// {5b495469-e119-438a-9b18-7604f25f2e49}
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // The string is allocated for the caller, who frees it with CoTaskMemFree; the same holds for
    // the other LPWSTR* results.
    WV2RT_METHOD(get_Uri(LPWSTR* uri));
    WV2RT_METHOD(get_IsUserInitiated(BOOL* isUserInitiated));
    WV2RT_METHOD(get_IsRedirected(BOOL* isRedirected));
    WV2RT_SLOT(get_RequestHeaders);
    WV2RT_METHOD(get_Cancel(BOOL* cancel));
    // The handler's answer: what is set here while the event runs decides whether the navigation
    // goes on.
    WV2RT_METHOD(put_Cancel(BOOL cancel));
    WV2RT_METHOD(get_NavigationId(UINT64* navigationId));
};

// {30d68b7d-20d9-4752-a9ca-ec8448fbb5c1}
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    WV2RT_METHOD(get_IsSuccess(BOOL* isSuccess));
    // An int in place of the enumeration: both take four bytes, so the call is the same.
    WV2RT_METHOD(get_WebErrorStatus(int* webErrorStatus));
    WV2RT_METHOD(get_NavigationId(UINT64* navigationId));
};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    WV2RT_METHOD(get_Uri(LPWSTR* uri));
    // In this struct the setters come before their getters, for the new window as for Handled;
    // sorting them would swap their slots.
    WV2RT_SLOT(put_NewWindow);
    WV2RT_SLOT(get_NewWindow);
    WV2RT_METHOD(put_Handled(BOOL handled));
    WV2RT_METHOD(get_Handled(BOOL* handled));
    WV2RT_METHOD(get_IsUserInitiated(BOOL* isUserInitiated));
    WV2RT_SLOT(GetDeferral);
    WV2RT_SLOT(get_WindowFeatures);
};

// {973ae2ef-ff18-4894-8fb2-3c758f046810}
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    WV2RT_METHOD(get_Uri(LPWSTR* uri));
    WV2RT_METHOD(get_PermissionKind(int* permissionKind));
    WV2RT_METHOD(get_IsUserInitiated(BOOL* isUserInitiated));
    WV2RT_METHOD(get_State(int* state));
    // Takes one of the PermissionState numbers. If no handler calls it, the state stays at the
    // default, 0.
    WV2RT_METHOD(put_State(int state));
    WV2RT_SLOT(GetDeferral);
};

// {8155a9a4-1474-4a86-8cae-151b0fa6b8ca}
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    WV2RT_METHOD(get_ProcessFailedKind(int* processFailedKind));
};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    WV2RT_METHOD(get_Source(LPWSTR* source));
    // Gives any message as JSON text, while the next method gives the content of a string message
    // only. For the string hi this one returns "hi" with its quotes and the next one returns hi.
    WV2RT_METHOD(get_WebMessageAsJson(LPWSTR* webMessageAsJson));
    WV2RT_METHOD(TryGetWebMessageAsString(LPWSTR* webMessageAsString));
};

// {97055cd4-512c-4264-8b5f-e3f446cea6a5}
struct ICoreWebView2WebResourceRequest : IUnknown {
    WV2RT_METHOD(get_Uri(LPWSTR* uri));
    WV2RT_SLOT(put_Uri);
    WV2RT_METHOD(get_Method(LPWSTR* method));
    WV2RT_SLOT(put_Method);
    WV2RT_SLOT(get_Content);
    WV2RT_SLOT(put_Content);
    WV2RT_SLOT(get_Headers);
};

// {453e667f-12c7-49d4-be6d-ddbe7956f57a}
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    WV2RT_METHOD(get_Request(ICoreWebView2WebResourceRequest** request));
    WV2RT_METHOD(get_Response(ICoreWebView2WebResourceResponse** response));
    // The args take a reference of their own, so the caller may release its pointer once the call
    // returns.
    WV2RT_METHOD(put_Response(ICoreWebView2WebResourceResponse* response));
    WV2RT_SLOT(GetDeferral);
    WV2RT_METHOD(get_ResourceContext(int* context));
};

// {aafcc94f-fa27-48fd-97df-830ef75aaec9}
struct ICoreWebView2WebResourceResponse : IUnknown {
    WV2RT_METHOD(get_Content(IStream** content));
    WV2RT_METHOD(put_Content(IStream* content));
    WV2RT_SLOT(get_Headers);
    WV2RT_METHOD(get_StatusCode(int* statusCode));
    WV2RT_METHOD(put_StatusCode(int statusCode));
    WV2RT_METHOD(get_ReasonPhrase(LPWSTR* reasonPhrase));
    WV2RT_METHOD(put_ReasonPhrase(LPCWSTR reasonPhrase));
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
    // This table runs from here at slot 3 to remove_WindowCloseRequested at slot 60, so a line
    // lost or doubled early on shifts nearly all of it.
    WV2RT_METHOD(get_Settings(ICoreWebView2Settings** settings));
    WV2RT_METHOD(get_Source(LPWSTR* uri));
    WV2RT_METHOD(Navigate(LPCWSTR uri));
    WV2RT_SLOT(NavigateToString);
    // An event is a pair of methods: add_ writes a token through its second parameter, and remove_
    // takes that token by value. A token means something only to the event that issued it, as the
    // runtime counts them per event.
    WV2RT_METHOD(add_NavigationStarting(NavigationStartingHandler* eventHandler,
                                        EventRegistrationToken* token));
    WV2RT_METHOD(remove_NavigationStarting(EventRegistrationToken token));
    WV2RT_SLOT(add_ContentLoading);
    WV2RT_SLOT(remove_ContentLoading);
    WV2RT_SLOT(add_SourceChanged);
    WV2RT_SLOT(remove_SourceChanged);
    WV2RT_SLOT(add_HistoryChanged);
    WV2RT_SLOT(remove_HistoryChanged);
    WV2RT_METHOD(add_NavigationCompleted(NavigationCompletedHandler* eventHandler,
                                         EventRegistrationToken* token));
    WV2RT_METHOD(remove_NavigationCompleted(EventRegistrationToken token));
    // Shares its handler type with NavigationStarting, so one handler class can serve both
    // top-level and frame navigations.
    WV2RT_METHOD(add_FrameNavigationStarting(NavigationStartingHandler* eventHandler,
                                             EventRegistrationToken* token));
    WV2RT_METHOD(remove_FrameNavigationStarting(EventRegistrationToken token));
    WV2RT_SLOT(add_FrameNavigationCompleted);
    WV2RT_SLOT(remove_FrameNavigationCompleted);
    WV2RT_SLOT(add_ScriptDialogOpening);
    WV2RT_SLOT(remove_ScriptDialogOpening);
    WV2RT_METHOD(add_PermissionRequested(PermissionRequestedHandler* eventHandler,
                                         EventRegistrationToken* token));
    WV2RT_METHOD(remove_PermissionRequested(EventRegistrationToken token));
    WV2RT_METHOD(add_ProcessFailed(ProcessFailedHandler* eventHandler,
                                   EventRegistrationToken* token));
    WV2RT_METHOD(remove_ProcessFailed(EventRegistrationToken token));
    WV2RT_METHOD(AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript,
                                                     ScriptCompletedHandler* handler));
    WV2RT_SLOT(RemoveScriptToExecuteOnDocumentCreated);
    WV2RT_SLOT(ExecuteScript);
    WV2RT_SLOT(CapturePreview);
    WV2RT_METHOD(Reload());
    // Takes the text of a JSON value, so a string has to arrive with its quotes.
    WV2RT_METHOD(PostWebMessageAsJson(LPCWSTR webMessageAsJson));
    WV2RT_SLOT(PostWebMessageAsString);
    WV2RT_METHOD(add_WebMessageReceived(WebMessageReceivedHandler* handler,
                                        EventRegistrationToken* token));
    WV2RT_METHOD(remove_WebMessageReceived(EventRegistrationToken token));
    WV2RT_SLOT(CallDevToolsProtocolMethod);
    WV2RT_SLOT(get_BrowserProcessId);
    WV2RT_SLOT(get_CanGoBack);
    WV2RT_SLOT(get_CanGoForward);
    WV2RT_SLOT(GoBack);
    WV2RT_SLOT(GoForward);
    WV2RT_SLOT(GetDevToolsProtocolEventReceiver);
    WV2RT_SLOT(Stop);
    WV2RT_METHOD(add_NewWindowRequested(NewWindowRequestedHandler* eventHandler,
                                        EventRegistrationToken* token));
    WV2RT_METHOD(remove_NewWindowRequested(EventRegistrationToken token));
    WV2RT_SLOT(add_DocumentTitleChanged);
    WV2RT_SLOT(remove_DocumentTitleChanged);
    WV2RT_SLOT(get_DocumentTitle);
    WV2RT_SLOT(AddHostObjectToScript);
    WV2RT_SLOT(RemoveHostObjectFromScript);
    WV2RT_SLOT(OpenDevToolsWindow);
    WV2RT_SLOT(add_ContainsFullScreenElementChanged);
    WV2RT_SLOT(remove_ContainsFullScreenElementChanged);
    WV2RT_SLOT(get_ContainsFullScreenElement);
    WV2RT_METHOD(add_WebResourceRequested(WebResourceRequestedHandler* eventHandler,
                                          EventRegistrationToken* token));
    WV2RT_METHOD(remove_WebResourceRequested(EventRegistrationToken token));
    // Works together with add_WebResourceRequested: the event is raised only for a request that at
    // least one filter matches, and a filter without a handler has no effect.
    WV2RT_METHOD(AddWebResourceRequestedFilter(LPCWSTR uri, int resourceContext));
    WV2RT_SLOT(RemoveWebResourceRequestedFilter);
    WV2RT_SLOT(add_WindowCloseRequested);
    WV2RT_SLOT(remove_WindowCloseRequested);
};

#undef WV2RT_METHOD
#undef WV2RT_SLOT

// The interface identifiers, in Microsoft's text form.
namespace iid {
// The texts must equal the identifiers noted above the structs. A wrong digit would make the
// runtime turn down a correct request for that interface.
inline constexpr const wchar_t* kEnvironment = L"{b96d755e-0319-4e92-a296-23436f46a1fc}";
inline constexpr const wchar_t* kController = L"{4d00c0d1-9434-4eb6-8078-8697a560334f}";
inline constexpr const wchar_t* kController2 = L"{c979903e-d4ca-4228-92eb-47ee3fa96eab}";
inline constexpr const wchar_t* kWebView = L"{76eceacb-0462-4d94-ac83-423a6793775e}";
inline constexpr const wchar_t* kSettings = L"{e562e4f0-d7fa-43ac-8d71-c05150499f00}";
inline constexpr const wchar_t* kSettings2 = L"{ee9a0f68-f46c-4e32-ac23-ef8cac224d2a}";
inline constexpr const wchar_t* kSettings3 = L"{fdb5ab74-af33-4854-84f0-0a631deb5eba}";
inline constexpr const wchar_t* kSettings4 = L"{cb56846c-4168-4d53-b04f-03b6d6796ff2}";
inline constexpr const wchar_t* kSettings5 = L"{183e7052-1d03-43a0-ab99-98e043b66b39}";
inline constexpr const wchar_t* kNavigationStartingArgs = L"{5b495469-e119-438a-9b18-7604f25f2e49}";
inline constexpr const wchar_t* kNavigationCompletedArgs =
    L"{30d68b7d-20d9-4752-a9ca-ec8448fbb5c1}";
inline constexpr const wchar_t* kNewWindowRequestedArgs = L"{34acb11c-fc37-4418-9132-f9c21d1eafb9}";
inline constexpr const wchar_t* kPermissionRequestedArgs =
    L"{973ae2ef-ff18-4894-8fb2-3c758f046810}";
inline constexpr const wchar_t* kProcessFailedArgs = L"{8155a9a4-1474-4a86-8cae-151b0fa6b8ca}";
inline constexpr const wchar_t* kWebMessageReceivedArgs = L"{0f99a40c-e962-4207-9e92-e3d542eff849}";
inline constexpr const wchar_t* kWebResourceRequest = L"{97055cd4-512c-4264-8b5f-e3f446cea6a5}";
inline constexpr const wchar_t* kWebResourceRequestedArgs =
    L"{453e667f-12c7-49d4-be6d-ddbe7956f57a}";
inline constexpr const wchar_t* kWebResourceResponse = L"{aafcc94f-fa27-48fd-97df-830ef75aaec9}";
}  // namespace iid

}  // namespace wv2rt
