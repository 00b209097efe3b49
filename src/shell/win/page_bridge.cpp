#include "page_bridge.hpp"

#include <cstdio>
#include <utility>

#include "afk/json_input.hpp"
#include "afk/page_policy.hpp"
#include "afk/secret.hpp"

namespace tarn::shell {

using nlohmann::json;

namespace {

bool plain_path(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return false;
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '/';
        if (!ok) return false;
    }
    return path.empty() || path.front() != '/';
}

std::string reply_message(std::uint64_t id, const afk::app::CommandResult& result) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    if (result)
        reply["ok"] = *result;
    else
        reply["err"] = result.error();
    nlohmann::ordered_json out{{"id", id}, {"reply", std::move(reply)}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send_reply(const PageBridge::Post& post, std::uint64_t id,
                const afk::app::CommandResult& result) {
    std::string text = reply_message(id, result);
    post(text);
    afk::wipe(text);
}

}  // namespace

bool is_page_uri(std::string_view uri) {
    return uri.substr(0, kPageOrigin.size()) == kPageOrigin;
}

PageResponse resolve_page_resource(std::string_view uri, const AssetLookup& lookup) {
    PageResponse response;
    response.headers = "Content-Type: text/plain; charset=utf-8\nCache-Control: no-store";
    if (!is_page_uri(uri)) return response;
    std::string_view path = uri.substr(kPageOrigin.size());
    if (!plain_path(path)) return response;
    if (path.empty()) path = "index.html";
    const UiAsset* asset = lookup(path);
    if (!asset) return response;

    std::string mime(asset->mime);
    if (mime == "text/html") mime += "; charset=utf-8";
    response.status = 200;
    response.headers = "Content-Type: " + mime +
                       "\nContent-Security-Policy: " + afk::kContentSecurityPolicy +
                       "\nCache-Control: no-store\nX-Content-Type-Options: nosniff";
    response.body = asset->bytes;
    return response;
}

std::optional<WindowOp> parse_window_op(std::string_view command) {
    if (command == "window.close") return WindowOp::close;
    if (command == "window.minimize") return WindowOp::minimize;
    if (command == "window.start_drag") return WindowOp::start_drag;
    if (command == "window.toggle_maximize") return WindowOp::toggle_maximize;
    if (command == "window.set_zoom") return WindowOp::set_zoom;
    return std::nullopt;
}

std::optional<std::uint64_t> leading_message_id(std::string_view text) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    auto expect = [&](std::string_view s) {
        skip();
        if (text.substr(i, s.size()) != s) return false;
        i += s.size();
        return true;
    };
    if (!expect("{") || !expect("\"id\"") || !expect(":")) return std::nullopt;
    skip();
    std::uint64_t id = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (digits == 18) return std::nullopt;  // no id the page sends is this long
        id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    skip();
    if (i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
    return id;
}

void PageBridge::on_message(std::string& text) {
    const auto early_id = leading_message_id(text);
    auto refuse = [&](std::string error) {
        if (early_id)
            answer(*early_id, afk::fail(std::move(error)));
        else
            std::fprintf(stderr, "sayfa mesajı yanıtsız bırakıldı: %s\n", error.c_str());
    };
    if (text.size() > kMaxPageMessage) {
        afk::wipe(text);
        return refuse("geçersiz mesaj: çok büyük");
    }
    auto parsed = afk::parse_json_input(text);
    afk::wipe(text);
    if (!parsed) return refuse("geçersiz mesaj: " + parsed.error());

    json& msg = *parsed;
    auto id = msg.is_object() ? msg.find("id") : msg.end();
    auto cmd = msg.is_object() ? msg.find("cmd") : msg.end();
    auto args = msg.is_object() ? msg.find("args") : msg.end();
    const bool well_formed = msg.is_object() && id != msg.end() && id->is_number_unsigned() &&
                             cmd != msg.end() && cmd->is_string() &&
                             (args == msg.end() || args->is_object());
    if (!well_formed) {
        afk::wipe_json(msg);
        return refuse("geçersiz mesaj");
    }
    const std::uint64_t call = id->get<std::uint64_t>();
    const std::string name = cmd->get<std::string>();
    json call_args = args != msg.end() ? std::move(*args) : json::object();
    afk::wipe_json(msg);

    if (name.rfind("window.", 0) == 0) {
        auto op = parse_window_op(name);
        if (!op) {
            answer(call, afk::fail("bilinmeyen komut: " + name));
        } else {
            WindowCall window{*op};
            if (*op == WindowOp::set_zoom) {
                auto factor = call_args.find("factor");
                if (factor == call_args.end() || !factor->is_number()) {
                    answer(call, afk::fail("geçersiz yakınlaştırma oranı"));
                    afk::wipe_json(call_args);
                    return;
                }
                window.zoom = factor->get<double>();
            }
            // Answered first: a close takes the page away.
            answer(call, nlohmann::ordered_json());
            window_op_(window);
        }
    } else {
        run_(name, call_args, [post = post_, call](afk::app::CommandResult result) {
            send_reply(post, call, result);
        });
    }
    afk::wipe_json(call_args);
}

void PageBridge::answer(std::uint64_t id, const afk::app::CommandResult& result) {
    send_reply(post_, id, result);
}

std::string event_message(const std::string& name, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json out{{"event", name}, {"payload", payload}};
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The page posts {id, cmd, args}; the program answers {id, reply} and pushes
// {event, payload}. Only the page's own origin gets the handler.
const char* const kBridgeScript = R"js((() => {
  const view = window.chrome && window.chrome.webview;
  if (!view || window.location.origin !== 'https://tarn.localhost') return;
  const waiting = new Map();
  let next = 1;
  view.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const done = waiting.get(m.id);
      if (done) {
        waiting.delete(m.id);
        done(m.reply);
      }
    } else if (typeof m.event === 'string' && window.__tarnEvent) {
      window.__tarnEvent(m.event, m.payload);
    }
  });
  const tarn = {
    postMessage: (msg) => new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      view.postMessage({ id, cmd: msg && msg.cmd, args: msg && msg.args });
    }),
  };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { tarn } } });
})();)js";

}  // namespace tarn::shell
