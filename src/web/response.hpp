// The web server's answers: every one with the page's Content-Security-Policy,
// no referrer and no CORS header; JSON errors with a Turkish text for the
// page and a fixed code for programs; gzip for the larger ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

namespace tarn::web {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Not kept by the browser (commands, the page's entry) unless the caller
// says otherwise.
Response reply(boost::beast::http::status status, std::string_view type, std::string body);

// {"error": text, "code": machine_code, ...extra}. Never throws, whatever
// bytes the text holds.
Response error_reply(boost::beast::http::status status, std::string_view machine_code,
                     const std::string& text,
                     const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());
Response not_found();
Response bad_arguments(const std::string& why);

// The body gzip-compressed when that makes it smaller (small bodies stay).
void compress(Response& res);

// `data` in gzip form; nothing when zlib fails.
std::optional<std::string> gzip(std::string_view data);

}  // namespace tarn::web
