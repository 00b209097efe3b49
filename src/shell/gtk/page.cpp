#include "page.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "afk/json_input.hpp"
#include "afk/page_policy.hpp"
#include "afk/secret.hpp"
#include "tarn/ui_assets.hpp"
#include "window.hpp"

namespace tarn::shell {

using nlohmann::json;

namespace {

using CommandResult = afk::Result<nlohmann::ordered_json>;

constexpr std::string_view kOrigin = "tarn://app/";

void fail_request(WebKitURISchemeRequest* request, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) return fail_request(request, "not found");
    const UiAsset* asset = find_ui_asset(webkit_uri_scheme_request_get_path(request));
    if (!asset) return fail_request(request, "not found");

    // The bytes live in the program: the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    std::string mime(asset->mime);
    if (mime == "text/html") mime += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", afk::kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// A pending answer to one message: the reply object and the JS context it
// belongs to, kept alive until the answer is given on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string json_text;
};

void send_reply(PendingReply* p) {
    JSCValue* value = jsc_value_new_from_json(p->context, p->json_text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    afk::wipe(p->json_text);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

std::string reply_text(const CommandResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (result)
        out["ok"] = *result;
    else
        out["err"] = result.error();
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& window = *static_cast<MainWindow*>(data);
    char* raw = jsc_value_to_json(value, 0);
    auto parsed = afk::parse_json_input(raw ? raw : "");
    if (raw) {
        afk::wipe(raw, std::char_traits<char>::length(raw));  // may carry a password
        g_free(raw);
    }

    auto pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                    {}};
    auto answer = [pending](std::string& text) {
        pending->json_text = std::move(text);
        afk::wipe(text);
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                send_reply(static_cast<PendingReply*>(p));
                return G_SOURCE_REMOVE;
            },
            pending);
    };
    auto answer_result = [&answer](const CommandResult& result) {
        std::string text = reply_text(result);
        answer(text);
    };

    if (!parsed) {
        answer_result(afk::fail("geçersiz mesaj: " + parsed.error()));
        return TRUE;
    }
    json& msg = *parsed;
    auto cmd = msg.is_object() ? msg.find("cmd") : msg.end();
    if (!msg.is_object() || cmd == msg.end() || !cmd->is_string()) {
        answer_result(afk::fail("geçersiz mesaj"));
        afk::wipe_json(msg);
        return TRUE;
    }
    const std::string name = cmd->get<std::string>();
    json args = msg.contains("args") ? std::move(msg["args"]) : json::object();
    afk::wipe_json(msg);

    if (name == "window.set_zoom") {
        auto it = args.is_object() ? args.find("factor") : args.end();
        const double factor = it != args.end() && it->is_number() ? it->get<double>() : 0;
        if (factor >= kMinZoom && factor <= kMaxZoom) {
            window.set_zoom(factor);
            answer_result(nlohmann::ordered_json());
        } else {
            answer_result(afk::fail("geçersiz argüman: factor"));
        }
    } else if (name.rfind("window.", 0) == 0) {
        const std::string op = name.substr(7);
        if (op != "close" && op != "minimize" && op != "start_drag" && op != "toggle_maximize") {
            answer_result(afk::fail("bilinmeyen komut: " + name));
        } else {
            // Answer before a close destroys the page.
            answer_result(nlohmann::ordered_json());
            window.window_op(op);
        }
    } else {
        window.host().page_command(name, args, std::move(answer));
    }
    afk::wipe_json(args);
    return TRUE;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    return uri.substr(0, kOrigin.size()) == kOrigin;
}

void register_page_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

void connect_ipc(WebKitUserContentManager* manager, MainWindow& window) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tarn",
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::tarn", G_CALLBACK(on_message),
                     &window);
}

std::string event_script(const std::string& name, const std::string& payload_json) {
    // JSON is a JavaScript expression; names are ours.
    return "window.__tarnEvent && window.__tarnEvent(" + json(name).dump() + ", " + payload_json +
           ");";
}

}  // namespace tarn::shell
