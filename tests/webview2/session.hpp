// The test runtime's side of one environment: its loopback link to the
// engine (the Node process that drives headless Chromium), the queue that
// brings the engine's messages to the UI thread's message loop, and the
// bookkeeping of every COM object it hands out (references, the thread they
// are called on, calls after the last Release).
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace wv2rt {

using nlohmann::json;

std::wstring wide(std::string_view utf8);
std::string utf8(const wchar_t* text);
// A copy the caller frees with CoTaskMemFree, as WebView2's strings are.
LPWSTR task_string(std::string_view utf8);
GUID parse_iid(const wchar_t* text);

class Session;

// Every object the runtime hands out: its references as the program holds
// them, checked, and kept (not freed) after the last Release so that a later
// call is reported instead of crashing.
class Tracked {
  public:
    Tracked(std::shared_ptr<Session> session, std::string name, int view);
    virtual ~Tracked() = default;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    ULONG add_ref();
    ULONG release();
    long references() const { return refs_; }
    bool dead() const { return dead_; }
    const std::string& name() const { return name_; }
    int view() const { return view_; }

  protected:
    // On the UI thread and not yet released for good; else reported.
    bool usable(const char* method);
    HRESULT not_implemented(const char* method);
    // After the last reference went.
    virtual void last_release() {}

    std::shared_ptr<Session> session_;

  private:
    std::string name_;
    int view_;
    long refs_ = 1;  // the runtime's own while it hands the object over
    bool dead_ = false;
};

// QueryInterface, AddRef and Release for an object of one interface chain.
#define WV2RT_UNKNOWN(...)                                                               \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {         \
        return query(riid, out, {__VA_ARGS__});                                          \
    }                                                                                    \
    ULONG STDMETHODCALLTYPE AddRef() override {                                          \
        return add_ref();                                                                \
    }                                                                                    \
    ULONG STDMETHODCALLTYPE Release() override {                                         \
        return release();                                                                \
    }                                                                                    \
    HRESULT query(REFIID riid, void** out, std::initializer_list<const wchar_t*> iids) { \
        if (!out) return E_POINTER;                                                      \
        *out = nullptr;                                                                  \
        if (!usable("QueryInterface")) return E_UNEXPECTED;                              \
        bool known = IsEqualGUID(riid, IID_IUnknown);                                    \
        for (const wchar_t* iid : iids)                                                  \
            known = known || IsEqualGUID(riid, parse_iid(iid));                          \
        if (!known) return E_NOINTERFACE;                                                \
        *out = static_cast<IUnknown*>(this);                                             \
        add_ref();                                                                       \
        return S_OK;                                                                     \
    }

class Session : public std::enable_shared_from_this<Session> {
  public:
    using Handler = std::function<void(const json& message)>;

    // On the calling (UI) thread; connects to the engine named by
    // TARN_WEBVIEW2_ENGINE ("127.0.0.1:port"). Error text when it cannot.
    static std::shared_ptr<Session> open(std::string& error);
    ~Session();

    // Messages from the engine, on the UI thread, one per message-loop turn.
    void on_message(Handler handler) { handler_ = std::move(handler); }
    // Work for the UI thread's loop: never run inside the caller's call.
    void post(std::function<void()> task);
    void send(const json& message);
    // A test failure: told to the engine and on the standard error stream.
    void fault(const std::string& text);

    bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread_; }
    bool link_open() const { return link_open_; }
    void close_link();

    void track(Tracked* object);
    // Live objects (references above zero) of one view, or of all with -1.
    std::vector<const Tracked*> held(int view) const;
    // The object went for good; freed once enough newer ones have gone.
    void retire(Tracked* object);

    int next_id() { return ++last_id_; }

  private:
    Session() = default;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void drain();
    void read_loop();

    DWORD ui_thread_ = 0;
    HWND window_ = nullptr;
    SOCKET socket_ = INVALID_SOCKET;
    std::thread reader_;
    bool link_open_ = false;
    std::mutex mu_;  // guards inbox_, tasks_ and window_ across threads
    std::deque<std::string> inbox_;
    std::deque<std::function<void()>> tasks_;
    bool reader_done_ = false;
    Handler handler_;
    std::vector<Tracked*> objects_;
    std::deque<std::unique_ptr<Tracked>> retired_;
    int last_id_ = 0;
};

}  // namespace wv2rt
