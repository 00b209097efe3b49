/*
 * Links UI-thread COM objects to an engine over a TCP socket that carries one JSON object per
 * line. A reader thread splits the incoming bytes into lines and queues them, then posts a wake
 * message to a hidden window. The thread that called open() must pump messages, since the window
 * procedure drains both posted tasks and engine lines there. Tracked objects report misuse through
 * the same session, which writes it to standard error and sends it to the engine.
 */
#include "session.hpp"

#include <objbase.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wv2rt {

namespace {

constexpr UINT kWake = WM_APP + 77;
constexpr const wchar_t* kWindowClass = L"TarnWebView2TestRuntimeQueue";
// Objects gone for good are freed only this many later: a call on one
// meanwhile is reported, not a crash.
constexpr std::size_t kRetiredKept = 4096;

}  // namespace

std::wstring wide(std::string_view text) {
    // MultiByteToWideChar fails on a zero length, so empty text returns early. The explicit length
    // means the input needs no terminator and n counts none.
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const wchar_t* text) {
    if (!text || !*text) return {};
    // With length -1 the count includes the terminator: L"ab" gives n = 3, and the resize below
    // brings the string back to 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);  // the terminator
    return out;
}

LPWSTR task_string(std::string_view text) {
    const std::wstring w = wide(text);
    // Room for the terminator too: "ab" takes 6 bytes, and empty text still yields a valid string
    // of one zero character.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

GUID parse_iid(const wchar_t* text) {
    GUID id{};
    IIDFromString(text, &id);
    return id;
}

Tracked::Tracked(std::shared_ptr<Session> session, std::string name, int view)
    : session_(std::move(session)), name_(std::move(name)), view_(view) {
    // The parameter has been moved from by now, so the member must be used. The session stores a
    // plain pointer, not a reference.
    session_->track(this);
}

ULONG Tracked::add_ref() {
    // A call on the wrong thread is reported but still counted, so one mistake does not also upset
    // the later balance of references.
    if (!session_->on_ui_thread()) session_->fault(name_ + "::AddRef called off the UI thread");
    if (dead_) {
        session_->fault(name_ + "::AddRef called after its last Release");
        return 0;
    }
    return static_cast<ULONG>(++refs_);
}

ULONG Tracked::release() {
    if (!session_->on_ui_thread()) session_->fault(name_ + "::Release called off the UI thread");
    if (dead_ || refs_ <= 0) {
        session_->fault(name_ + " released more often than it was referenced");
        return 0;
    }
    // An object created and then referenced once goes 1, 2, back to 1, and ends at 0 on the second
    // release.
    if (--refs_ > 0) return static_cast<ULONG>(refs_);
    // Set before the hook runs, so that a call made on the object from last_release() is already
    // reported as late. Handing it to retire() comes last, because the session owns it from then
    // on.
    dead_ = true;
    last_release();
    session_->retire(this);
    return 0;
}

bool Tracked::usable(const char* method) {
    // Unlike add_ref() and release(), which only report a wrong thread, this also tells the caller
    // to refuse the call.
    if (!session_->on_ui_thread()) {
        session_->fault(name_ + "::" + method + " called off the UI thread");
        return false;
    }
    if (dead_) {
        session_->fault(name_ + "::" + method + " called after its last Release");
        return false;
    }
    return true;
}

HRESULT Tracked::not_implemented(const char* method) {
    session_->fault(name_ + "::" + method + " called, which the test runtime does not implement");
    return E_NOTIMPL;
}

std::shared_ptr<Session> Session::open(std::string& error) {
    std::shared_ptr<Session> s(new Session());
    s->ui_thread_ = GetCurrentThreadId();

    // A window class can be registered once per process, so later sessions reuse this first
    // result, including a failure.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Session::window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) {
        error = "the queue window's class could not be registered";
        return nullptr;
    }
    s->window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!s->window_) {
        error = "the queue window could not be made";
        return nullptr;
    }
    // Must precede the reader's start: window_proc finds the session through this value and
    // ignores a wake while it is null.
    SetWindowLongPtrW(s->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s.get()));

    const char* engine = std::getenv("TARN_WEBVIEW2_ENGINE");
    std::string address = engine ? engine : "";
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = "TARN_WEBVIEW2_ENGINE names no engine (host:port)";
        // From here on a failure returns a session with its window but no link, along with the
        // error text. Null is returned just when the window itself cannot be had, so callers must
        // check both.
        return s;
    }
    static const bool winsock = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!winsock || getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(),
                                &hints, &found) != 0) {
        error = "the engine's address does not resolve: " + address;
        return s;
    }
    s->socket_ = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected =
        s->socket_ != INVALID_SOCKET &&
        connect(s->socket_, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    if (!connected) {
        error = "the engine does not answer at " + address + " (" +
                std::to_string(WSAGetLastError()) + ")";
        return s;
    }
    s->link_open_ = true;
    // The thread takes a plain pointer because a shared one would keep the session alive from its
    // own reader. The destructor joins the thread before the members go.
    s->reader_ = std::thread([raw = s.get()] { raw->read_loop(); });
    return s;
}

Session::~Session() {
    // Closing the socket ends the blocking recv, without which the join would hang. The window
    // goes after the join because the reader posts to it, and DestroyWindow works only on the
    // thread that made it.
    close_link();
    if (reader_.joinable()) reader_.join();
    if (window_) DestroyWindow(window_);
}

void Session::close_link() {
    if (!link_open_) return;
    link_open_ = false;
    shutdown(socket_, SD_BOTH);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

void Session::post(std::function<void()> task) {
    // The lock is not held while tasks run, so a task may post another. That one runs after the
    // current task returns, possibly in the same drain.
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    PostMessageW(window_, kWake, 0, 0);
}

void Session::send(const json& message) {
    if (!link_open_) return;
    // Compact JSON escapes newlines inside strings, so the appended one can only mean the end of a
    // message. Invalid UTF-8 is replaced instead of throwing.
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A socket may accept fewer bytes than offered, hence the loop; the cap of 1 << 20 bytes
        // keeps the length within int.
        const int n = ::send(socket_, p, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), 0);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void Session::fault(const std::string& text) {
    std::fprintf(stderr, "WebView2 test runtime: %s\n", text.c_str());
    std::fflush(stderr);
    send({{"t", "fault"}, {"text", text}});
}

void Session::track(Tracked* object) {
    objects_.push_back(object);
}

std::vector<const Tracked*> Session::held(int view) const {
    std::vector<const Tracked*> out;
    for (const Tracked* o : objects_)
        if (!o->dead() && o->references() > 0 && (view < 0 || o->view() == view)) out.push_back(o);
    return out;
}

void Session::retire(Tracked* object) {
    retired_.emplace_back(object);
    while (retired_.size() > kRetiredKept) {
        Tracked* old = retired_.front().get();
        // Must leave the list before it is freed, or held() would read a dead pointer. The 4097th
        // retirement frees the oldest, never the object just added.
        objects_.erase(std::remove(objects_.begin(), objects_.end(), old), objects_.end());
        retired_.pop_front();
    }
}

void Session::read_loop() {
    std::string pending;
    char buf[65536];
    for (;;) {
        const int n = recv(socket_, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        // One recv may carry several lines or part of one: after "{}\n{" the line "{}" is queued
        // and "{" waits for the next bytes.
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        if (lines.empty()) continue;
        std::lock_guard lock(mu_);
        for (auto& l : lines)
            inbox_.push_back(std::move(l));
        // One wake per batch is enough, since drain() goes on until both queues are empty.
        PostMessageW(window_, kWake, 0, 0);
    }
    std::lock_guard lock(mu_);
    // Set after the last complete line was queued; an unfinished line still pending is dropped.
    reader_done_ = true;
    PostMessageW(window_, kWake, 0, 0);
}

LRESULT CALLBACK Session::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kWake) {
        if (auto* s = reinterpret_cast<Session*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            s->drain();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Session::drain() {
    // Keeps the session while its handlers may drop the last other owner.
    auto self = shared_from_this();
    for (;;) {
        std::function<void()> task;
        std::string line;
        bool ended = false;
        {
            std::lock_guard lock(mu_);
            // Tasks go before engine lines, and the end of the link comes last, so lines received
            // before it are still handled.
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            } else if (!inbox_.empty()) {
                line = std::move(inbox_.front());
                inbox_.pop_front();
            } else if (reader_done_ && link_open_) {
                ended = true;
            } else {
                return;
            }
        }
        if (task) {
            task();
        } else if (ended) {
            // Clears link_open_, so the next pass does not see the end again and linkClosed is
            // delivered once. A link closed from this side first gives no such message.
            close_link();
            if (handler_) handler_(json{{"t", "linkClosed"}});
        } else {
            // With exceptions off, bad JSON comes back as a discarded value. A valid message that
            // arrives while no handler is set is dropped.
            json message = json::parse(line, nullptr, false);
            if (message.is_discarded() || !message.is_object())
                fault("the engine sent a line that is not a JSON object");
            else if (handler_)
                handler_(message);
        }
    }
}

}  // namespace wv2rt
