// A WebView2 runtime for the tests under Wine: the client library's entry
// point and the objects it hands out, behaving as Microsoft documents the
// runtime where the program depends on it, with headless Chromium (driven by
// the engine, tests/webview2/engine.mjs, over a loopback link) as the browser:
//
// - every completion and event arrives later on the UI thread's message loop,
//   never inside the call that caused it;
// - a document-created script is in effect for documents that load after its
//   completion handler ran, not before;
// - returned strings are CoTaskMemAlloc'ed; references are counted and a
//   Release too many, a call after the last Release, a call off the UI thread
//   or objects still held once the WebView closed are test failures, as is a
//   call of a method this runtime does not implement;
// - the browser's requests matching a filter go through WebResourceRequested
//   (the response's status, headers and body are what Chromium loads),
//   navigations through NavigationStarting, new windows and permission
//   requests through their events, and a killed browser, a crashed renderer
//   or a hung one is raised as ProcessFailed.
#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "afk/base64.hpp"
#include "interfaces.hpp"
#include "session.hpp"

namespace wv2rt {

namespace {

// Plays the runtime's side of WebView2 towards the program under test. The entry point at the end
// opens a Session and says hello; the engine's "ready" makes an Environment, and its "created"
// gives a View its WebView and Controller, which share it. Calls from the program become JSON
// messages tagged with the view's id. The engine's messages come back through
// Environment::on_engine to WebView::on_engine, which raises events or answers an "ask" with what
// the handlers decided. The classes behind the interfaces derive from Tracked, whose usable()
// guards their methods and whose last_release() lets go of what they hold.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// Answered by this runtime's responses alone.
constexpr const wchar_t* kOwnResponse = L"{3f0c2a5e-7b1d-4c8e-9a26-5d4e8b7c1f90}";

// An event's handlers, as add_/remove_ keep them.
template <class H>
class Handlers {
  public:
    // Keeps one reference per registration. Tokens count up from 1 and are not reused: after two
    // adds (1 and 2) and the removal of 1, the next add gives 3, so an old token cannot remove a
    // newer handler. The same handler added twice is two entries and is called twice.
    HRESULT add(H* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        handler->AddRef();
        token->value = ++last_;
        list_.push_back({token->value, handler});
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        for (auto it = list_.begin(); it != list_.end(); ++it)
            if (it->first == token.value) {
                // The entry leaves the list before its reference is dropped, because Release may
                // run the program's destructor, which may call back into this list.
                H* h = it->second;
                list_.erase(it);
                h->Release();
                return S_OK;
            }
        return S_OK;  // an unknown token is ignored
    }
    bool empty() const { return list_.empty(); }
    // Each handler in turn; one may remove itself (or another) meanwhile.
    template <class A, class B>
    void raise(A a, B b) {
        // The loop runs over a copy, so a handler that adds or removes entries does not disturb
        // the iteration. A handler added during the event is first called for the next one.
        auto copy = list_;
        for (auto& [token, h] : copy) {
            // This extra reference keeps a handler alive through its own Invoke when it removes
            // itself there and the list's reference goes away.
            h->AddRef();
            h->Invoke(a, b);
            h->Release();
        }
    }
    void clear() {
        // The list is emptied before the first Release, so a handler's destructor that calls
        // remove() finds nothing left and no reference is dropped twice.
        auto list = std::move(list_);
        list_.clear();
        for (auto& [token, h] : list)
            h->Release();
    }

  private:
    std::vector<std::pair<__int64, H*>> list_;
    __int64 last_ = 0;
};

// Gives the caller a fresh copy of the text as a task-allocated wide string, which the caller has
// to free. A failed allocation shows as a null result and becomes E_OUTOFMEMORY.
HRESULT out_string(LPWSTR* out, const std::string& value) {
    if (!out) return E_POINTER;
    *out = task_string(value);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Callers with a bool field name the type, as in out_value<BOOL>(v, user_): BOOL is an int, so
// deducing T from both arguments would give two different types and not compile.
template <class T>
HRESULT out_value(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// "*" matches any run of characters, "?" one or none (AddWebResourceRequestedFilter).
bool wildcard(std::wstring_view pattern, std::wstring_view text) {
    // The end of the pattern matches only the end of the text, so a filter has to cover the whole
    // address and not just its start.
    if (pattern.empty()) return text.empty();
    // Tries each length the star could swallow, from nothing up to the whole text; that last try,
    // i == text.size(), lets a trailing star match. For "a*c" and "abbc" the star is tried with
    // "", "b" and then "bb", where "c" meets "c".
    if (pattern[0] == L'*')
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (wildcard(pattern.substr(1), text.substr(i))) return true;
    // First the case where the question mark stands for nothing: "a?c" matches "ac" here. If the
    // rest does not fit, the code below lets it take one character, as for "abc".
    if (pattern[0] == L'?' && wildcard(pattern.substr(1), text)) return true;
    if (text.empty()) return false;
    // All lengths of the star were tried above, so there is no match left to find. Without this
    // line the star would go on to be compared as an ordinary character.
    if (pattern[0] == L'*') return false;
    if (pattern[0] != L'?' && pattern[0] != text[0]) return false;
    return wildcard(pattern.substr(1), text.substr(1));
}

class Environment;
class WebView;

// ---- event args -------------------------------------------------------------

class NavigationStartingArgs final : public ICoreWebView2NavigationStartingEventArgs,
                                     public Tracked {
  public:
    // Takes a snapshot of the engine's message, so the getters need no further exchange with the
    // engine. Fields the message lacks get defaults: an empty address, not user initiated, not
    // redirected, navigation 0.
    NavigationStartingArgs(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(std::move(s), "ICoreWebView2NavigationStartingEventArgs", view),
          uri_(m.value("uri", "")),
          user_(m.value("user", false)),
          redirect_(m.value("redirect", false)),
          id_(m.value("nav", 0ull)) {}
    WV2RT_UNKNOWN(iid::kNavigationStartingArgs)
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return usable("get_Uri") ? out_string(uri, uri_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        return usable("get_IsUserInitiated") ? out_value<BOOL>(v, user_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
        return usable("get_IsRedirected") ? out_value<BOOL>(v, redirect_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders() override {
        return not_implemented("get_RequestHeaders");
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
        return usable("get_Cancel") ? out_value<BOOL>(v, cancel_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        if (!usable("put_Cancel")) return E_UNEXPECTED;
        // Any non-zero BOOL counts as true. With several handlers the last one to call this
        // decides, since they all share the same args object.
        cancel_ = v != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        return usable("get_NavigationId") ? out_value<UINT64>(v, id_) : E_UNEXPECTED;
    }
    // For the runtime alone: raise() reads it after the handlers have run, and answer_request
    // sends it to the engine as "cancel".
    bool cancel() const { return cancel_; }

  private:
    std::string uri_;
    bool user_, redirect_;
    UINT64 id_;
    bool cancel_ = false;
};

// Reports the end of a navigation. There is nothing for a handler to decide here, so unlike the
// starting args it has no setter and its event sends no reply. A message without "ok" counts as a
// failed navigation.
class NavigationCompletedArgs final : public ICoreWebView2NavigationCompletedEventArgs,
                                      public Tracked {
  public:
    NavigationCompletedArgs(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(std::move(s), "ICoreWebView2NavigationCompletedEventArgs", view),
          ok_(m.value("ok", false)),
          status_(m.value("status", 0)),
          id_(m.value("nav", 0ull)) {}
    WV2RT_UNKNOWN(iid::kNavigationCompletedArgs)
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
        return usable("get_IsSuccess") ? out_value<BOOL>(v, ok_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* v) override {
        return usable("get_WebErrorStatus") ? out_value(v, status_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        return usable("get_NavigationId") ? out_value<UINT64>(v, id_) : E_UNEXPECTED;
    }

  private:
    bool ok_;
    int status_;
    UINT64 id_;
};

// Carries a request for a new window and collects whether the program dealt with it. Supplying a
// window of its own or deferring the answer is not implemented, so put_Handled is the one way for
// a handler to influence the outcome.
class NewWindowRequestedArgs final : public ICoreWebView2NewWindowRequestedEventArgs,
                                     public Tracked {
  public:
    NewWindowRequestedArgs(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(std::move(s), "ICoreWebView2NewWindowRequestedEventArgs", view),
          uri_(m.value("uri", "")),
          user_(m.value("user", false)) {}
    WV2RT_UNKNOWN(iid::kNewWindowRequestedArgs)
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return usable("get_Uri") ? out_string(uri, uri_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow() override { return not_implemented("put_NewWindow"); }
    HRESULT STDMETHODCALLTYPE get_NewWindow() override { return not_implemented("get_NewWindow"); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        if (!usable("put_Handled")) return E_UNEXPECTED;
        handled_ = v != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
        return usable("get_Handled") ? out_value<BOOL>(v, handled_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        return usable("get_IsUserInitiated") ? out_value<BOOL>(v, user_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral() override { return not_implemented("GetDeferral"); }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures() override {
        return not_implemented("get_WindowFeatures");
    }
    bool handled() const { return handled_; }

  private:
    std::string uri_;
    bool user_;
    // Stays false when no handler is registered or none calls put_Handled; the engine is then told
    // that nobody handled the window.
    bool handled_ = false;
};

// Carries a permission request and collects the program's decision. The decision is read as soon
// as the handlers return, which is why a handler has to call put_State before it returns.
class PermissionRequestedArgs final : public ICoreWebView2PermissionRequestedEventArgs,
                                      public Tracked {
  public:
    PermissionRequestedArgs(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(std::move(s), "ICoreWebView2PermissionRequestedEventArgs", view),
          uri_(m.value("uri", "")),
          kind_(m.value("kind", 0)),
          user_(m.value("user", false)) {}
    WV2RT_UNKNOWN(iid::kPermissionRequestedArgs)
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return usable("get_Uri") ? out_string(uri, uri_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(int* v) override {
        return usable("get_PermissionKind") ? out_value(v, kind_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        return usable("get_IsUserInitiated") ? out_value<BOOL>(v, user_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_State(int* v) override {
        return usable("get_State") ? out_value(v, state_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_State(int v) override {
        if (!usable("put_State")) return E_UNEXPECTED;
        // Accepts 0 to 2. A value such as 3 is refused and leaves the state set before it in
        // place.
        if (v < kPermissionDefault || v > kPermissionDeny) return E_INVALIDARG;
        state_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral() override { return not_implemented("GetDeferral"); }
    int state() const { return state_; }

  private:
    std::string uri_;
    int kind_;
    bool user_;
    int state_ = kPermissionDefault;
};

// Takes the kind as a number and not a message, since on_engine has already read it there to
// decide what else to do.
class ProcessFailedArgs final : public ICoreWebView2ProcessFailedEventArgs, public Tracked {
  public:
    ProcessFailedArgs(std::shared_ptr<Session> s, int view, int kind)
        : Tracked(std::move(s), "ICoreWebView2ProcessFailedEventArgs", view), kind_(kind) {}
    WV2RT_UNKNOWN(iid::kProcessFailedArgs)
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* v) override {
        return usable("get_ProcessFailedKind") ? out_value(v, kind_) : E_UNEXPECTED;
    }

  private:
    int kind_;
};

// Carries one message from the page, with the address of the page that sent it. The content is
// kept as JSON text, and a message without content reads as null.
class WebMessageReceivedArgs final : public ICoreWebView2WebMessageReceivedEventArgs,
                                     public Tracked {
  public:
    WebMessageReceivedArgs(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(std::move(s), "ICoreWebView2WebMessageReceivedEventArgs", view),
          source_(m.value("source", "")),
          json_(m.value("json", "null")) {}
    WV2RT_UNKNOWN(iid::kWebMessageReceivedArgs)
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        return usable("get_Source") ? out_string(v, source_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
        return usable("get_WebMessageAsJson") ? out_string(v, json_) : E_UNEXPECTED;
    }
    // A string message as itself; anything else is E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
        if (!usable("TryGetWebMessageAsString")) return E_UNEXPECTED;
        if (!v) return E_POINTER;
        *v = nullptr;
        // Parsing without exceptions yields a discarded value for broken text, which is no string
        // either and so ends in the same E_INVALIDARG. The text "hi" in quotes gives hi; {"a":1}
        // and 42 are refused, and the result pointer stays null.
        json parsed = json::parse(json_, nullptr, false);
        if (!parsed.is_string()) return E_INVALIDARG;
        return out_string(v, parsed.get<std::string>());
    }

  private:
    std::string source_;
    std::string json_;
};

// The read-only view of a request that WebResourceRequestedArgs hands out. It is counted on its
// own, so a handler may hold it longer than the args, but no longer than the WebView. The method
// is GET if the message names none.
class WebResourceRequest final : public ICoreWebView2WebResourceRequest, public Tracked {
  public:
    WebResourceRequest(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(std::move(s), "ICoreWebView2WebResourceRequest", view),
          uri_(m.value("uri", "")),
          method_(m.value("method", "GET")) {}
    WV2RT_UNKNOWN(iid::kWebResourceRequest)
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        return usable("get_Uri") ? out_string(v, uri_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_Uri() override { return not_implemented("put_Uri"); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
        return usable("get_Method") ? out_string(v, method_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_Method() override { return not_implemented("put_Method"); }
    HRESULT STDMETHODCALLTYPE get_Content() override { return not_implemented("get_Content"); }
    HRESULT STDMETHODCALLTYPE put_Content() override { return not_implemented("put_Content"); }
    HRESULT STDMETHODCALLTYPE get_Headers() override { return not_implemented("get_Headers"); }

  private:
    std::string uri_;
    std::string method_;
};

// A response the program fills in and hands back through put_Response. The environment makes it
// without knowing a WebView, hence the -1 in place of a view's id. It holds a reference to the
// content stream, which is read only when the engine's request is answered.
class WebResourceResponse final : public ICoreWebView2WebResourceResponse, public Tracked {
  public:
    WebResourceResponse(std::shared_ptr<Session> s, IStream* content, int status,
                        std::string reason, std::string headers)
        : Tracked(std::move(s), "ICoreWebView2WebResourceResponse", -1),
          content_(content),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {
        if (content_) content_->AddRef();
    }
    WV2RT_UNKNOWN(iid::kWebResourceResponse, kOwnResponse)
    HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override {
        if (!usable("get_Content")) return E_UNEXPECTED;
        if (!v) return E_POINTER;
        *v = content_;
        if (content_) content_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* v) override {
        if (!usable("put_Content")) return E_UNEXPECTED;
        // The new stream gains its reference before the old one loses its own, so setting the
        // stream that is already held does not destroy it in between. Null removes the content.
        if (v) v->AddRef();
        if (content_) content_->Release();
        content_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers() override { return not_implemented("get_Headers"); }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
        return usable("get_StatusCode") ? out_value(v, status_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int v) override {
        if (!usable("put_StatusCode")) return E_UNEXPECTED;
        status_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override {
        return usable("get_ReasonPhrase") ? out_string(v, reason_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR v) override {
        if (!usable("put_ReasonPhrase")) return E_UNEXPECTED;
        reason_ = utf8(v);
        return S_OK;
    }

    // What the engine fulfils the request with: the headers are "the raw
    // response header string delimited by newline", "Name: value" each; the
    // content is read to its end.
    json answer() {
        // Starts as an array so that a response without headers is sent as [] and not as null.
        // "Content-Type: text/html\r\nX-A: 1" becomes [["Content-Type","text/html"],["X-A","1"]];
        // an array of pairs keeps the order and repeated names.
        json headers = json::array();
        std::size_t start = 0;
        while (start < headers_.size()) {
            std::size_t end = headers_.find('\n', start);
            // The last line needs no newline after it: its end is then the end of the string, and
            // the next start lies past it, which stops the loop.
            if (end == std::string::npos) end = headers_.size();
            std::string line = headers_.substr(start, end - start);
            // Splitting is done at \n, so headers written with \r\n would otherwise carry the \r
            // into their values.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start = end + 1;
            if (line.empty()) continue;
            const auto colon = line.find(':');
            // A line without a colon, or with nothing before it, is a mistake of the program: it
            // is reported as a test failure and left out, while the other headers are still sent.
            if (colon == std::string::npos || colon == 0) {
                session_->fault("a response header line is not \"Name: value\": " + line);
                continue;
            }
            std::string value = line.substr(colon + 1);
            // Drops the spaces after the colon but not those at the end of the value. A value may
            // itself hold colons, since the split was made at the first one.
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            headers.push_back({line.substr(0, colon), value});
        }
        std::vector<std::uint8_t> body;
        // Reading starts where the stream's position stands, so the program has to rewind a stream
        // it has just written. No stream gives an empty body.
        if (content_) {
            std::uint8_t buf[65536];
            for (;;) {
                ULONG n = 0;
                const HRESULT hr = content_->Read(buf, sizeof buf, &n);
                // The bytes are kept before the result is looked at, because S_FALSE marks a read
                // that reached the end and may still have delivered some. n starts at 0, so a
                // failed read that sets nothing adds nothing.
                body.insert(body.end(), buf, buf + n);
                if (FAILED(hr) || hr == S_FALSE || n == 0) break;
            }
        }
        // The body is encoded as base64 because it may hold arbitrary bytes, which a JSON string
        // cannot carry.
        return {{"status", status_},
                {"reason", reason_},
                {"headers", std::move(headers)},
                {"body", afk::encode_base64(body)}};
    }

  protected:
    // Gives back the stream together with the program's last reference to the response; clearing
    // the pointer keeps it from being released again.
    void last_release() override {
        if (content_) content_->Release();
        content_ = nullptr;
    }

  private:
    IStream* content_;
    int status_;
    std::string reason_;
    std::string headers_;
};

// Links a request to the response a handler chooses for it. It owns one reference to the request
// object it creates and one to the response last set, and gives both back in last_release().
class WebResourceRequestedArgs final : public ICoreWebView2WebResourceRequestedEventArgs,
                                       public Tracked {
  public:
    // The session is copied here and not moved as in the other args, because the request object
    // created next needs it too.
    WebResourceRequestedArgs(std::shared_ptr<Session> s, int view, const json& m)
        : Tracked(s, "ICoreWebView2WebResourceRequestedEventArgs", view),
          request_(new WebResourceRequest(s, view, m)),
          context_(m.value("context", 0)) {}
    WV2RT_UNKNOWN(iid::kWebResourceRequestedArgs)
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
        if (!usable("get_Request")) return E_UNEXPECTED;
        if (!v) return E_POINTER;
        // The caller gets a reference of its own, on top of the one the args hold until their last
        // release.
        request_->AddRef();
        *v = request_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override {
        if (!usable("get_Response")) return E_UNEXPECTED;
        if (!v) return E_POINTER;
        *v = response_;
        if (response_) response_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
        if (!usable("put_Response")) return E_UNEXPECTED;
        // As with put_Content, the new reference comes before the old one goes, so setting the
        // same response again does no harm. Null takes a response back, and the request is then
        // answered as if none had been set.
        if (v) v->AddRef();
        if (response_) response_->Release();
        response_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral() override { return not_implemented("GetDeferral"); }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(int* v) override {
        return usable("get_ResourceContext") ? out_value(v, context_) : E_UNEXPECTED;
    }

    // The response set, or nothing (the request then goes on to the network).
    json answer() {
        if (!response_) return json::object();
        // Only responses of this runtime's making, which answer its own
        // identifier.
        void* ours = nullptr;
        // The private identifier proves that the object is a WebResourceResponse. The casts below
        // rest on this test, as a program could pass any object that implements the public
        // interface.
        if (FAILED(response_->QueryInterface(parse_iid(kOwnResponse), &ours)) || !ours) {
            session_->fault("put_Response with a response the environment did not create");
            return json::object();
        }
        // Goes back down the inheritance one step at a time, from the IUnknown that QueryInterface
        // gave to the interface and on to the class, so that the compiler can adjust the pointer
        // where the class has several bases.
        auto* response = static_cast<WebResourceResponse*>(
            static_cast<ICoreWebView2WebResourceResponse*>(static_cast<IUnknown*>(ours)));
        json answer = response->answer();
        // Balances the reference QueryInterface added; the one held in response_ stays until
        // last_release().
        response->Release();
        return {{"response", std::move(answer)}};
    }

  protected:
    void last_release() override {
        request_->Release();
        if (response_) response_->Release();
        response_ = nullptr;
    }

  private:
    WebResourceRequest* request_;  // the runtime's reference
    ICoreWebView2WebResourceResponse* response_ = nullptr;
    int context_;
};

// Raises an event with fresh args and drops the runtime's own reference
// afterwards; returns what the handlers decided.
template <class Args, class H, class Decide>
auto raise(Handlers<H>& handlers, ICoreWebView2* sender, Args* args, Decide decide) {
    // The handlers run to their end first, then the decision is read, and only then does the
    // runtime drop its reference: the args must outlive the reading. Without handlers the decision
    // is the args' default, such as "not cancelled".
    handlers.raise(sender, args);
    auto decided = decide(*args);
    args->Release();
    return decided;
}

// ---- a WebView: what its controller, its ICoreWebView2 and its settings share

struct SettingsValues {
    // The values a new WebView starts with: everything is on except password autosave. A program
    // that relies on something being off has to switch it off itself, which the engine then learns
    // from the settings message.
    bool script = true, web_message = true, script_dialogs = true, status_bar = true,
         dev_tools = true, context_menus = true, host_objects = true, zoom_control = true,
         error_page = true, accelerator_keys = true, password_autosave = false,
         general_autofill = true, pinch_zoom = true;
    // The keys repeat the names of the interface's properties, as the engine receives them. A new
    // setting needs a field, a key here and a line in the Settings class.
    json to_json() const {
        return {{"IsScriptEnabled", script},
                {"IsWebMessageEnabled", web_message},
                {"AreDefaultScriptDialogsEnabled", script_dialogs},
                {"IsStatusBarEnabled", status_bar},
                {"AreDevToolsEnabled", dev_tools},
                {"AreDefaultContextMenusEnabled", context_menus},
                {"AreHostObjectsAllowed", host_objects},
                {"IsZoomControlEnabled", zoom_control},
                {"IsBuiltInErrorPageEnabled", error_page},
                {"AreBrowserAcceleratorKeysEnabled", accelerator_keys},
                {"IsPasswordAutosaveEnabled", password_autosave},
                {"IsGeneralAutofillEnabled", general_autofill},
                {"IsPinchZoomEnabled", pinch_zoom}};
    }
};

class Controller;

// The state one WebView's objects have in common. The Controller, the WebView and the Settings
// objects hold it through a shared_ptr, so it outlives whichever of them goes first and a late
// call can still read closed. The entry for it in the environment's views_ also keeps it.
struct View {
    int id = 0;
    std::shared_ptr<Session> session;
    bool closed = false;
    bool browser_gone = false;
    RECT bounds{};
    double zoom = 1.0;
    bool visible = true;
    Color background{255, 255, 255, 255};
    std::string source = "about:blank";
    SettingsValues settings;
    // Filled by AddWebResourceRequestedFilter and searched for each request. One match is enough,
    // so neither order nor duplicates matter.
    std::vector<std::pair<std::wstring, int>> filters;
    std::map<std::string, ScriptCompletedHandler*> scripts;  // waiting for the engine
    WebView* webview = nullptr;                              // the runtime's reference
    Controller* controller = nullptr;                        // none of the runtime's
    std::function<void()> closed_hook;                       // the environment's
    Handlers<NavigationStartingHandler> navigation_starting, frame_navigation_starting;
    Handlers<NavigationCompletedHandler> navigation_completed;
    Handlers<NewWindowRequestedHandler> new_window_requested;
    Handlers<PermissionRequestedHandler> permission_requested;
    Handlers<ProcessFailedHandler> process_failed;
    Handlers<WebMessageReceivedHandler> web_message_received;
    Handlers<WebResourceRequestedHandler> web_resource_requested;

    // Stamps the view's id on an outgoing message. The parameter is a copy, so the caller's
    // message is not changed.
    void send(json message) {
        message["view"] = id;
        session->send(message);
    }
    // Sends the complete set at any change, so the engine need not keep track of single settings
    // or of their order.
    void send_settings() { send({{"t", "settings"}, {"settings", settings.to_json()}}); }
    // Bounds and zoom go together, as either one changes what the page sees. Bounds of left 10,
    // top 20, right 810 and bottom 620 are sent as width 800 and height 600; the position is left
    // out.
    void send_viewport() {
        send({{"t", "viewport"},
              {"width", bounds.right - bounds.left},
              {"height", bounds.bottom - bounds.top},
              {"zoom", zoom}});
    }
    void close();
};

// A thin front for View::settings. get_Settings makes a new object for each call, yet all of them
// read and write the same values. Setting a property takes effect here at once and is sent to the
// engine; no reply is awaited.
class Settings final : public ICoreWebView2Settings5, public Tracked {
  public:
    // The base is initialised before view_, so view->id is read before the pointer is moved away.
    Settings(std::shared_ptr<Session> s, std::shared_ptr<View> view)
        : Tracked(std::move(s), "ICoreWebView2Settings", view->id), view_(std::move(view)) {}
    WV2RT_UNKNOWN(iid::kSettings, iid::kSettings2, iid::kSettings3, iid::kSettings4,
                  iid::kSettings5)

#define WV2RT_SETTING(Name, field)                                                              \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                                    \
        return usable("get_" #Name) ? out_value<BOOL>(v, view_->settings.field) : E_UNEXPECTED; \
    }                                                                                           \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                                     \
        if (!usable("put_" #Name)) return E_UNEXPECTED;                                         \
        view_->settings.field = v != FALSE;                                                     \
        view_->send_settings();                                                                 \
        return S_OK;                                                                            \
    }
    WV2RT_SETTING(IsScriptEnabled, script)
    WV2RT_SETTING(IsWebMessageEnabled, web_message)
    WV2RT_SETTING(AreDefaultScriptDialogsEnabled, script_dialogs)
    WV2RT_SETTING(IsStatusBarEnabled, status_bar)
    WV2RT_SETTING(AreDevToolsEnabled, dev_tools)
    WV2RT_SETTING(AreDefaultContextMenusEnabled, context_menus)
    WV2RT_SETTING(AreHostObjectsAllowed, host_objects)
    WV2RT_SETTING(IsZoomControlEnabled, zoom_control)
    WV2RT_SETTING(IsBuiltInErrorPageEnabled, error_page)
    WV2RT_SETTING(AreBrowserAcceleratorKeysEnabled, accelerator_keys)
    WV2RT_SETTING(IsPasswordAutosaveEnabled, password_autosave)
    WV2RT_SETTING(IsGeneralAutofillEnabled, general_autofill)
    WV2RT_SETTING(IsPinchZoomEnabled, pinch_zoom)
#undef WV2RT_SETTING
    HRESULT STDMETHODCALLTYPE get_UserAgent() override {
        return not_implemented("get_UserAgent");
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent() override {
        return not_implemented("put_UserAgent");
    }

  private:
    std::shared_ptr<View> view_;
};

// The browser side of a WebView: the program's calls go out through the view as messages, and
// on_engine takes the engine's messages in. It keeps no state of its own; handlers, filters and
// settings live in the View, where View::close can clear them.
class WebView final : public ICoreWebView2, public Tracked {
  public:
    WebView(std::shared_ptr<Session> s, std::shared_ptr<View> view)
        : Tracked(std::move(s), "ICoreWebView2", view->id), view_(std::move(view)) {}
    WV2RT_UNKNOWN(iid::kWebView)

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        if (const HRESULT hr = check("get_Settings"); FAILED(hr)) return hr;
        if (!out) return E_POINTER;
        *out = new Settings(session_, view_);  // its one reference is the caller's
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        if (const HRESULT hr = check("get_Source"); FAILED(hr)) return hr;
        return out_string(out, view_->source);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (const HRESULT hr = check("Navigate"); FAILED(hr)) return hr;
        if (!uri || !*uri) return E_INVALIDARG;
        // Only passes the request on. get_Source keeps giving the old address until the engine
        // reports a completed main navigation with its new one.
        view_->send({{"t", "navigate"}, {"uri", utf8(uri)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString() override {
        return not_implemented("NavigateToString");
    }
// Writes the add_ and remove_ pair of one event on top of the Handlers list named. Both go through
// check(), so after Close a handler can be neither added nor removed; by then close() has released
// them all.
#define WV2RT_EVENT(Name, list, Type)                                                             \
    HRESULT STDMETHODCALLTYPE add_##Name(Type* handler, EventRegistrationToken* token) override { \
        if (const HRESULT hr = check("add_" #Name); FAILED(hr)) return hr;                        \
        return view_->list.add(handler, token);                                                   \
    }                                                                                             \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {              \
        if (const HRESULT hr = check("remove_" #Name); FAILED(hr)) return hr;                     \
        return view_->list.remove(token);                                                         \
    }
    WV2RT_EVENT(NavigationStarting, navigation_starting, NavigationStartingHandler)
    WV2RT_EVENT(NavigationCompleted, navigation_completed, NavigationCompletedHandler)
    WV2RT_EVENT(FrameNavigationStarting, frame_navigation_starting, NavigationStartingHandler)
    WV2RT_EVENT(PermissionRequested, permission_requested, PermissionRequestedHandler)
    WV2RT_EVENT(ProcessFailed, process_failed, ProcessFailedHandler)
    WV2RT_EVENT(WebMessageReceived, web_message_received, WebMessageReceivedHandler)
    WV2RT_EVENT(NewWindowRequested, new_window_requested, NewWindowRequestedHandler)
    WV2RT_EVENT(WebResourceRequested, web_resource_requested, WebResourceRequestedHandler)
#undef WV2RT_EVENT
    HRESULT STDMETHODCALLTYPE
    AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ScriptCompletedHandler* handler) override {
        if (const HRESULT hr = check("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
        if (!script) return E_INVALIDARG;
        // The id ties the engine's later scriptAdded to the handler waiting in the scripts map. It
        // is also what the handler receives as the script's identifier.
        const std::string id = std::to_string(session_->next_id());
        // A null handler is allowed: the script is still sent, and the scriptAdded for it finds no
        // entry and is ignored. The entry is made before the message goes out, so the answer
        // cannot miss it.
        if (handler) {
            handler->AddRef();
            view_->scripts[id] = handler;
        }
        view_->send({{"t", "script"}, {"id", id}, {"source", utf8(script)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (const HRESULT hr = check("Reload"); FAILED(hr)) return hr;
        view_->send({{"t", "reload"}});
        return S_OK;
    }
    // Any JSON value; anything else is refused as the runtime does.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        if (const HRESULT hr = check("PostWebMessageAsJson"); FAILED(hr)) return hr;
        if (!message) return E_INVALIDARG;
        std::string text = utf8(message);
        // Parsed only to test the text, which then goes to the engine as the program wrote it.
        // Plain hi is refused; "hi" in quotes, 42 and null pass.
        if (json::parse(text, nullptr, false).is_discarded()) {
            session_->fault("PostWebMessageAsJson with a message that is not JSON");
            return E_INVALIDARG;
        }
        // With web messages switched off the message is dropped without notice, and the program
        // still gets S_OK.
        if (view_->settings.web_message) view_->send({{"t", "post"}, {"json", std::move(text)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) override {
        if (const HRESULT hr = check("AddWebResourceRequestedFilter"); FAILED(hr)) return hr;
        if (!uri) return E_INVALIDARG;
        view_->filters.emplace_back(uri, context);
        return S_OK;
    }

// Overrides a parameterless slot with one that fails and reports its own name. The Controller
// below uses the macro too, so it is undefined only after that class.
#define WV2RT_NOT_IMPLEMENTED(name)             \
    HRESULT STDMETHODCALLTYPE name() override { \
        return not_implemented(#name);          \
    }
    WV2RT_NOT_IMPLEMENTED(add_ContentLoading)
    WV2RT_NOT_IMPLEMENTED(remove_ContentLoading)
    WV2RT_NOT_IMPLEMENTED(add_SourceChanged)
    WV2RT_NOT_IMPLEMENTED(remove_SourceChanged)
    WV2RT_NOT_IMPLEMENTED(add_HistoryChanged)
    WV2RT_NOT_IMPLEMENTED(remove_HistoryChanged)
    WV2RT_NOT_IMPLEMENTED(add_FrameNavigationCompleted)
    WV2RT_NOT_IMPLEMENTED(remove_FrameNavigationCompleted)
    WV2RT_NOT_IMPLEMENTED(add_ScriptDialogOpening)
    WV2RT_NOT_IMPLEMENTED(remove_ScriptDialogOpening)
    WV2RT_NOT_IMPLEMENTED(RemoveScriptToExecuteOnDocumentCreated)
    WV2RT_NOT_IMPLEMENTED(ExecuteScript)
    WV2RT_NOT_IMPLEMENTED(CapturePreview)
    WV2RT_NOT_IMPLEMENTED(PostWebMessageAsString)
    WV2RT_NOT_IMPLEMENTED(CallDevToolsProtocolMethod)
    WV2RT_NOT_IMPLEMENTED(get_BrowserProcessId)
    WV2RT_NOT_IMPLEMENTED(get_CanGoBack)
    WV2RT_NOT_IMPLEMENTED(get_CanGoForward)
    WV2RT_NOT_IMPLEMENTED(GoBack)
    WV2RT_NOT_IMPLEMENTED(GoForward)
    WV2RT_NOT_IMPLEMENTED(GetDevToolsProtocolEventReceiver)
    WV2RT_NOT_IMPLEMENTED(Stop)
    WV2RT_NOT_IMPLEMENTED(add_DocumentTitleChanged)
    WV2RT_NOT_IMPLEMENTED(remove_DocumentTitleChanged)
    WV2RT_NOT_IMPLEMENTED(get_DocumentTitle)
    WV2RT_NOT_IMPLEMENTED(AddHostObjectToScript)
    WV2RT_NOT_IMPLEMENTED(RemoveHostObjectFromScript)
    WV2RT_NOT_IMPLEMENTED(OpenDevToolsWindow)
    WV2RT_NOT_IMPLEMENTED(add_ContainsFullScreenElementChanged)
    WV2RT_NOT_IMPLEMENTED(remove_ContainsFullScreenElementChanged)
    WV2RT_NOT_IMPLEMENTED(get_ContainsFullScreenElement)
    WV2RT_NOT_IMPLEMENTED(RemoveWebResourceRequestedFilter)
    WV2RT_NOT_IMPLEMENTED(add_WindowCloseRequested)
    WV2RT_NOT_IMPLEMENTED(remove_WindowCloseRequested)

    // The engine's messages about this view.
    void on_engine(const json& m);

  private:
    // Usable, and the WebView not closed (closed, most methods fail with
    // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)).
    HRESULT check(const char* method) {
        // This test comes first because it covers misuse of the object itself, which must be
        // reported even on a closed WebView. Being closed is an ordinary state and gives an error
        // code without a fault.
        if (!usable(method)) return E_UNEXPECTED;
        return view_->closed ? kInvalidState : S_OK;
    }
    void answer_request(const json& m);
    // Answers an "ask". The id is copied from the question, so the engine can tell which of its
    // waiting requests this settles; body has to be an object for the two keys to be added.
    void reply(const json& m, json body) {
        body["t"] = "reply";
        body["id"] = m.value("id", 0);
        session_->send(body);
    }

    std::shared_ptr<View> view_;
};

// The handle that decides how long a WebView lives. The runtime drops its own reference once the
// completion handler has run, so the program's references alone keep the controller; Close or the
// last Release ends the WebView through View::close.
class Controller final : public ICoreWebView2Controller2, public Tracked {
  public:
    Controller(std::shared_ptr<Session> s, std::shared_ptr<View> view)
        : Tracked(std::move(s), "ICoreWebView2Controller", view->id), view_(std::move(view)) {}
    WV2RT_UNKNOWN(iid::kController, iid::kController2)

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        if (const HRESULT hr = check("get_IsVisible"); FAILED(hr)) return hr;
        return out_value<BOOL>(v, view_->visible);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        if (const HRESULT hr = check("put_IsVisible"); FAILED(hr)) return hr;
        view_->visible = v != FALSE;
        view_->send({{"t", "visible"}, {"value", view_->visible}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override {
        if (const HRESULT hr = check("get_Bounds"); FAILED(hr)) return hr;
        return out_value(v, view_->bounds);
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
        if (const HRESULT hr = check("put_Bounds"); FAILED(hr)) return hr;
        // An empty rectangle, with right equal to left, is allowed; only a reversed one is
        // refused. The old bounds then stay in force.
        if (v.right < v.left || v.bottom < v.top) return E_INVALIDARG;
        view_->bounds = v;
        view_->send_viewport();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* v) override {
        if (const HRESULT hr = check("get_ZoomFactor"); FAILED(hr)) return hr;
        return out_value(v, view_->zoom);
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double v) override {
        if (const HRESULT hr = check("put_ZoomFactor"); FAILED(hr)) return hr;
        // Written as a negation so that NaN, for which every comparison is false, is refused along
        // with zero and negative factors.
        if (!(v > 0)) return E_INVALIDARG;
        view_->zoom = v;
        view_->send_viewport();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
        if (const HRESULT hr = check("MoveFocus"); FAILED(hr)) return hr;
        if (reason < 0 || reason > 2) return E_INVALIDARG;  // COREWEBVIEW2_MOVE_FOCUS_REASON
        view_->send({{"t", "focus"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return check("NotifyParentWindowPositionChanged");
    }
    // Closes the WebView: its handlers are released, no event follows, and
    // the program's references are checked once the call has returned.
    HRESULT STDMETHODCALLTYPE Close() override {
        // Tests usable() and not check(), so a second Close is no error: View::close returns at
        // once and the program gets S_OK.
        if (!usable("Close")) return E_UNEXPECTED;
        view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (const HRESULT hr = check("get_CoreWebView2"); FAILED(hr)) return hr;
        if (!out) return E_POINTER;
        // The runtime keeps the reference the WebView was created with until the view closes; the
        // caller gets another one and has to release it.
        view_->webview->AddRef();
        *out = view_->webview;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* v) override {
        if (const HRESULT hr = check("get_DefaultBackgroundColor"); FAILED(hr)) return hr;
        return out_value(v, view_->background);
    }
    // Opaque or fully transparent only.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color v) override {
        if (const HRESULT hr = check("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
        if (v.A != 0 && v.A != 255) return E_INVALIDARG;
        view_->background = v;
        char text[16];
        // The struct starts with alpha, the text ends with it. Alpha 255 with red 16, green 32 and
        // blue 48 gives "#102030ff", nine characters and the terminator, which fit the buffer.
        std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", v.R, v.G, v.B, v.A);
        view_->send({{"t", "background"}, {"color", text}});
        return S_OK;
    }
    WV2RT_NOT_IMPLEMENTED(add_ZoomFactorChanged)
    WV2RT_NOT_IMPLEMENTED(remove_ZoomFactorChanged)
    WV2RT_NOT_IMPLEMENTED(SetBoundsAndZoomFactor)
    WV2RT_NOT_IMPLEMENTED(add_MoveFocusRequested)
    WV2RT_NOT_IMPLEMENTED(remove_MoveFocusRequested)
    WV2RT_NOT_IMPLEMENTED(add_GotFocus)
    WV2RT_NOT_IMPLEMENTED(remove_GotFocus)
    WV2RT_NOT_IMPLEMENTED(add_LostFocus)
    WV2RT_NOT_IMPLEMENTED(remove_LostFocus)
    WV2RT_NOT_IMPLEMENTED(add_AcceleratorKeyPressed)
    WV2RT_NOT_IMPLEMENTED(remove_AcceleratorKeyPressed)
    WV2RT_NOT_IMPLEMENTED(get_ParentWindow)
    WV2RT_NOT_IMPLEMENTED(put_ParentWindow)

  protected:
    // A controller the program let go of without Close is closed with it.
    void last_release() override {
        view_->controller = nullptr;
        if (!view_->closed) view_->close();
    }

  private:
    HRESULT check(const char* method) {
        if (!usable(method)) return E_UNEXPECTED;
        return view_->closed ? kInvalidState : S_OK;
    }
    std::shared_ptr<View> view_;
};
#undef WV2RT_NOT_IMPLEMENTED

// Ends a WebView from either side, an explicit Close or the controller's last Release. It marks
// the view closed, lets go of the program's handlers, tells the engine and the environment, and
// puts off the check for leaked references.
void View::close() {
    if (closed) return;
    // Set before anything is released: a handler's destructor may call back into the WebView or
    // drop the controller, and must then find the view closed and not start this a second time.
    closed = true;
    // Scripts whose completion is still due are given up: their handlers are released without a
    // call, and a scriptAdded that arrives later finds no entry.
    for (auto& [id, h] : scripts)
        h->Release();
    scripts.clear();
    navigation_starting.clear();
    frame_navigation_starting.clear();
    navigation_completed.clear();
    new_window_requested.clear();
    permission_requested.clear();
    process_failed.clear();
    web_message_received.clear();
    web_resource_requested.clear();
    send({{"t", "close"}});
    // Lets the environment see whether this was its last open WebView. It looks at closed, so it
    // has to be called after that was set.
    if (closed_hook) closed_hook();
    WebView* own = webview;
    // Checked once the program's call has returned: by then it has let go of
    // everything of this WebView.
    session->post([s = session, view = id, own] {
        // The runtime's own reference goes first; otherwise the list of held objects would contain
        // the WebView itself and each close would be reported. What remains belongs to the
        // program, and every such object is a fault with its name and count.
        own->Release();
        for (const Tracked* o : s->held(view))
            s->fault(o->name() + " still referenced (" + std::to_string(o->references()) +
                     ") after its WebView was closed");
    });
}

// Sorts the engine's messages by their "t". Some are plain news and raise an event or complete a
// call; an "ask" has the engine waiting and goes to answer_request. An unknown kind is ignored.
void WebView::on_engine(const json& m) {
    const std::string t = m.value("t", "");
    if (t == "scriptAdded") {
        auto it = view_->scripts.find(m.value("id", ""));
        if (it == view_->scripts.end()) return;
        ScriptCompletedHandler* h = it->second;
        // The entry goes before the call, because the handler may close the WebView. View::close
        // releases whatever is still in the map, and this handler would then be released twice.
        view_->scripts.erase(it);
        const std::wstring id = wide(m.value("id", ""));
        h->Invoke(S_OK, id.c_str());
        h->Release();
    } else if (t == "ask") {
        answer_request(m);
    } else if (t == "navigationCompleted") {
        if (view_->closed) return;
        // A frame's navigation raises the event but does not change the address get_Source gives.
        // It is updated before the event, so a handler already reads the new one.
        if (m.value("main", true) && m.contains("source")) view_->source = m.value("source", "");
        raise(view_->navigation_completed, this,
              new NavigationCompletedArgs(session_, view_->id, m), [](auto&) { return 0; });
    } else if (t == "message") {
        // Off means off in both directions: PostWebMessageAsJson sends nothing, and a message from
        // the page is dropped here even if the engine still delivers it.
        if (view_->closed || !view_->settings.web_message) return;
        raise(view_->web_message_received, this, new WebMessageReceivedArgs(session_, view_->id, m),
              [](auto&) { return 0; });
    } else if (t == "processFailed") {
        if (view_->closed) return;
        const int kind = m.value("kind", 0);
        raise(view_->process_failed, this, new ProcessFailedArgs(session_, view_->id, kind),
              [](auto&) { return 0; });
        if (kind == kBrowserProcessExited) view_->browser_gone = true;
    }
}

// Lets the program decide something the browser is waiting for. The event is raised, its args are
// read back and the decision is sent, all before this returns. Every path sends a reply, since the
// engine has asked and expects one.
void WebView::answer_request(const json& m) {
    const std::string what = m.value("what", "");
    // After the close there are no handlers left to ask. The empty object says that nothing was
    // decided.
    if (view_->closed) return reply(m, json::object());
    if (what == "navigationStarting") {
        auto& list =
            m.value("frame", false) ? view_->frame_navigation_starting : view_->navigation_starting;
        // The sender is this WebView for frames as well; a program tells the two apart by which
        // event it registered for.
        const bool cancel = raise(list, this, new NavigationStartingArgs(session_, view_->id, m),
                                  [](NavigationStartingArgs& a) { return a.cancel(); });
        return reply(m, {{"cancel", cancel}});
    }
    if (what == "newWindow") {
        const bool handled = raise(view_->new_window_requested, this,
                                   new NewWindowRequestedArgs(session_, view_->id, m),
                                   [](NewWindowRequestedArgs& a) { return a.handled(); });
        return reply(m, {{"handled", handled}});
    }
    if (what == "permission") {
        const int state = raise(view_->permission_requested, this,
                                new PermissionRequestedArgs(session_, view_->id, m),
                                [](PermissionRequestedArgs& a) { return a.state(); });
        return reply(m, {{"state", state}});
    }
    if (what == "request") {
        const std::wstring uri = wide(m.value("uri", ""));
        const int context = m.value("context", 0);
        bool filtered = false;
        for (const auto& [pattern, ctx] : view_->filters)
            filtered = filtered ||
                       ((ctx == kResourceContextAll || ctx == context) && wildcard(pattern, uri));
        // Both a matching filter and a handler are needed for the event. An empty answer lets the
        // request go on to the network.
        if (!filtered || view_->web_resource_requested.empty()) return reply(m, json::object());
        // The response is turned into JSON inside the decision step, while the args still hold
        // their reference to it and to its content stream.
        json answer = raise(view_->web_resource_requested, this,
                            new WebResourceRequestedArgs(session_, view_->id, m),
                            [](WebResourceRequestedArgs& a) { return a.answer(); });
        return reply(m, std::move(answer));
    }
    // A question this runtime does not know is reported as a fault of the test, yet it is still
    // answered so that the engine does not wait.
    session_->fault("the engine asked about " + what);
    reply(m, json::object());
}

// ---- the environment -----------------------------------------------------------

class Environment final : public ICoreWebView2Environment, public Tracked {
  public:
    // The environment belongs to no single WebView, hence the -1. The version is the text from the
    // engine's "ready" message.
    Environment(std::shared_ptr<Session> s, std::string version)
        : Tracked(std::move(s), "ICoreWebView2Environment", -1), version_(std::move(version)) {}
    WV2RT_UNKNOWN(iid::kEnvironment)

    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* handler) override {
        if (!usable("CreateCoreWebView2Controller")) return E_UNEXPECTED;
        if (!handler) return E_POINTER;
        if (!IsWindow(parent)) return E_INVALIDARG;
        // Held until the outcome is delivered, as the program may release its own reference once
        // this call has returned. The two ways out, the posted failure and the pending entry, each
        // give it back after Invoke.
        handler->AddRef();
        auto view = std::make_shared<View>();
        view->id = session_->next_id();
        view->session = session_;
        // The WebView starts with the size of its parent's client area, which begins at 0, 0: a
        // client area of 800 by 600 is sent as exactly that. The program needs put_Bounds only to
        // change it.
        GetClientRect(parent, &view->bounds);
        if (browser_gone_ || !session_->link_open()) {
            // The failure is known already, but it is delivered from the message loop, so that the
            // program does not see its handler run inside the call. The call itself succeeds, as
            // it would with a browser.
            session_->post([handler] {
                handler->Invoke(kInvalidState, nullptr);
                handler->Release();
            });
            return S_OK;
        }
        // Stored before the message is sent, so the engine's "created" or "createFailed" finds the
        // view by its id. Until then the view is not in views_ and takes no other messages.
        pending_[view->id] = {view, handler};
        view->send({{"t", "create"},
                    {"width", view->bounds.right - view->bounds.left},
                    {"height", view->bounds.bottom - view->bounds.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        if (!usable("CreateWebResourceResponse")) return E_UNEXPECTED;
        if (!out) return E_POINTER;
        *out = new WebResourceResponse(session_, content, status, utf8(reason), utf8(headers));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        return usable("get_BrowserVersionString") ? out_string(out, version_) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable() override {
        return not_implemented("add_NewBrowserVersionAvailable");
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable() override {
        return not_implemented("remove_NewBrowserVersionAvailable");
    }

    void on_engine(const json& m);

  protected:
    // Without this the browser would go on running when the program closes its WebViews first and
    // releases the environment last. The opposite order is covered by closed_hook, which makes the
    // same test.
    void last_release() override { end_if_unused(); }

  private:
    // Released by the program with no WebView open: its browser ends, as an
    // environment's browser process does when nothing uses it any more.
    void end_if_unused() {
        // A creation still pending counts as use: its controller may yet arrive and needs the
        // browser.
        if (!dead() || !pending_.empty()) return;
        for (const auto& [id, view] : views_)
            if (!view->closed) return;
        // Closing the link is posted, so the call that led here, a Release or a Close, finishes
        // first. The lambda holds the session and not the environment, whose last reference may
        // just have gone.
        session_->post([s = session_] { s->close_link(); });
    }

    // Ties the half-made view to the handler to be told; this entry stands for one reference to
    // the handler.
    struct Pending {
        std::shared_ptr<View> view;
        ControllerCompletedHandler* handler;
    };
    std::string version_;
    std::map<int, Pending> pending_;
    // Closed views stay in the map, so a late message for one still finds its WebView, which sees
    // that it is closed and ignores it or sends an empty reply.
    std::map<int, std::shared_ptr<View>> views_;
    bool browser_gone_ = false;
};

// Handles what concerns the environment as a whole, the outcome of a creation and the end of the
// browser, and passes the rest to the WebView named by "view".
void Environment::on_engine(const json& m) {
    const std::string t = m.value("t", "");
    const int id = m.value("view", 0);
    if (t == "created" || t == "createFailed") {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        Pending p = it->second;
        // Removed before the handler is called: should the program close and release everything
        // inside the handler, end_if_unused must not take this finished creation for a pending
        // one.
        pending_.erase(it);
        if (t == "createFailed") {
            // The engine may give a result code of its own; without one the failure is E_FAIL. The
            // view goes away with p, as nothing else refers to it.
            p.handler->Invoke(static_cast<HRESULT>(m.value("hr", static_cast<long>(E_FAIL))),
                              nullptr);
            p.handler->Release();
            return;
        }
        // The WebView, the hook and the entry in views_ have to be in place before Invoke. The
        // handler will normally call get_CoreWebView2 at once, which uses the webview pointer
        // without a test, and it may even close the view.
        p.view->webview = new WebView(session_, p.view);  // the runtime's reference
        p.view->closed_hook = [this] { end_if_unused(); };
        auto* controller = new Controller(session_, p.view);
        p.view->controller = controller;
        views_[id] = p.view;
        p.handler->Invoke(S_OK, controller);
        p.handler->Release();
        // If the handler took no reference, this is the last one, and the controller closes its
        // view through last_release().
        controller->Release();  // the program holds its own
        return;
    }
    if (t == "browserExited" || t == "linkClosed") {
        // The browser process is gone: every WebView is told, then closed.
        browser_gone_ = true;
        for (auto& [view_id, view] : views_)
            if (!view->closed && view->webview)
                view->webview->on_engine({{"t", "processFailed"}, {"kind", kBrowserProcessExited}});
        // The creations still waiting fail as well. The flag set above matters here: a handler
        // that asks for another controller now gets the posted failure, so no entry is added to
        // the map during the loop.
        for (auto& [view_id, p] : pending_) {
            p.handler->Invoke(kInvalidState, nullptr);
            p.handler->Release();
        }
        pending_.clear();
        return;
    }
    // A message for a view that is unknown or still pending is dropped, apart from a question,
    // which gets an empty reply below so that the engine is not left waiting.
    auto view = views_.find(id);
    if (view != views_.end() && view->second->webview) {
        view->second->webview->on_engine(m);
        return;
    }
    if (t == "ask") session_->send({{"t", "reply"}, {"id", m.value("id", 0)}});
}

// Every session lives as long as the process: its objects may be called
// (wrongly) after everything was released, and is then reported.
std::vector<std::shared_ptr<Session>>* g_sessions = new std::vector<std::shared_ptr<Session>>();

}  // namespace
}  // namespace wv2rt

using namespace wv2rt;

// The client library's entry point, as the loader calls it: (check for a
// browser process already running, runtime type (0 installed, 1 a fixed
// folder), user data folder, environment options or null, completion handler).
extern "C" HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    EnvironmentCompletedHandler* handler) {
    (void)check_running;
    (void)options;
    // Misuse is answered at once through the return value, before the handler is referenced. From
    // the AddRef on, a failure reaches the program through the handler and the call returns S_OK.
    if (!handler) return E_POINTER;
    // WebView2's objects live in a single-threaded apartment the program set
    // up before (CreateCoreWebView2EnvironmentWithOptions).
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT apartment = CoGetApartmentType(&type, &qualifier);
    if (apartment == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
    // Events arrive through the thread's message loop, which a single-threaded apartment has by
    // its nature. The main one is reported as a type of its own and so has to be named too; any
    // other apartment is refused.
    if (FAILED(apartment) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA))
        return RPC_E_CHANGED_MODE;
    if (runtime_type != 0 && runtime_type != 1) return E_INVALIDARG;

    std::string error;
    auto session = Session::open(error);
    if (!session) return E_FAIL;
    g_sessions->push_back(session);
    handler->AddRef();
    // The session exists but has no engine behind it. The program is told as if no runtime were
    // installed, with the file not found code, and the cause goes to stderr for whoever reads the
    // test's output.
    if (!session->link_open()) {
        std::fprintf(stderr, "WebView2 test runtime: %s\n", error.c_str());
        session->post([handler] {
            handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
            handler->Release();
        });
        return S_OK;
    }
    // A pointer shared with the callback below, null until the engine has answered the hello. It
    // serves as the state: null means the next message is that answer, anything else goes to the
    // environment.
    auto environment = std::make_shared<Environment*>(nullptr);
    // The callback is handed to the session itself, so a strong pointer in it would make the
    // session one of its own owners.
    std::weak_ptr<Session> weak = session;
    session->on_message([weak, environment, handler](const json& m) mutable {
        auto s = weak.lock();
        if (!s) return;
        const std::string t = m.value("t", "");
        if (!*environment) {
            // The engine's answer to the hello, or its failure.
            if (t == "ready") {
                // The program takes its own reference in the handler; once it
                // lets go the object stays (dead) for the session's last messages.
                *environment = new Environment(s, m.value("version", ""));
                // The environment is stored before this call, so that messages arriving from now
                // on go to it and not into this branch again.
                handler->Invoke(S_OK, *environment);
                (*environment)->Release();
            } else {
                handler->Invoke(static_cast<HRESULT>(m.value("hr", static_cast<long>(E_FAIL))),
                                nullptr);
            }
            handler->Release();
            return;
        }
        (*environment)->on_engine(m);
    });
    // Sent last, when the callback is in place to take the answer. The process id, the runtime
    // type and the data folder are what the engine learns about the program at the start.
    session->send({{"t", "hello"},
                   {"pid", GetCurrentProcessId()},
                   {"runtimeType", runtime_type},
                   {"userDataFolder", utf8(user_data_folder)}});
    return S_OK;
}

// Objects may still be in use: never unloaded.
extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return S_FALSE;
}
