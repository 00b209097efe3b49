// The page in the WebView2 window, without WebView2: which addresses the
// window loads, which embedded file answers a request, and the page's
// messages turned into window operations and commands with their replies.
// Everything here runs under Wine; the embedding only forwards to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "afk/app/app.hpp"
#include "tarn/ui_assets.hpp"

namespace tarn::shell {

// A ".localhost" name: every request to it is answered from the program, and
// were one ever to slip through it would only reach this computer.
inline constexpr std::string_view kPageOrigin = "https://tarn.localhost/";
inline constexpr std::string_view kPageUrl = "https://tarn.localhost/index.html";
inline constexpr const wchar_t* kPageFilter = L"https://tarn.localhost/*";

// Largest message the page may send (the biggest command argument is an
// account list); larger ones are refused unread.
inline constexpr std::size_t kMaxPageMessage = 256 * 1024;

// True for the page's own addresses, the only ones the window navigates to.
bool is_page_uri(std::string_view uri);

// The answer to one request of the page: the file, or 404 without a body.
struct PageResponse {
    int status = 404;
    std::string headers;  // "Name: value" lines joined by "\n", as WebView2 takes them
    std::span<const unsigned char> body;
};
using AssetLookup = std::function<const UiAsset*(std::string_view path)>;
// `uri` is the full request address. Anything but a plain path under the
// page's origin (another origin, "..", a query, a fragment, an escape, a
// backslash) is 404.
PageResponse resolve_page_resource(std::string_view uri, const AssetLookup& lookup);

enum class WindowOp { close, minimize, start_drag, toggle_maximize, set_zoom };
// "window.close" and its four siblings; nothing else.
std::optional<WindowOp> parse_window_op(std::string_view command);

// A window operation with its argument: set_zoom's factor, a number (the
// window keeps it within its limits).
struct WindowCall {
    WindowOp op;
    double zoom = 1.0;
};

// The page's messages: {"id": n, "cmd": name, "args": {...}} from the script
// that gives the page the same handler as the Linux window. Each is answered
// with {"id": n, "reply": {"ok": value} | {"err": text}}.
class PageBridge {
  public:
    using Post = std::function<void(const std::string& json)>;
    using Run = std::function<void(const std::string& name, const nlohmann::json& args,
                                   afk::app::Reply reply)>;
    PageBridge(Post post, Run run, std::function<void(const WindowCall&)> window_op)
        : post_(std::move(post)), run_(std::move(run)), window_op_(std::move(window_op)) {}

    // One message as the web view gives it (JSON text). Wiped afterwards: it
    // may carry a password. A message without a readable id has no one to
    // answer and is dropped with a line on the standard error stream.
    void on_message(std::string& text);

  private:
    void answer(std::uint64_t id, const afk::app::CommandResult& result);

    Post post_;
    Run run_;
    std::function<void(const WindowCall&)> window_op_;
};

// The id a message starts with ({"id":123,...}), read without parsing the
// rest, so that even a refused message gets its error.
std::optional<std::uint64_t> leading_message_id(std::string_view text);

// What the bridge posts for an event.
std::string event_message(const std::string& name, const nlohmann::ordered_json& payload);

// The script run in every document before the page's own: the page's
// WebKit-style handler (window.webkit.messageHandlers.tarn) over the web
// view's message channel, and the events into window.__tarnEvent.
extern const char* const kBridgeScript;

}  // namespace tarn::shell
