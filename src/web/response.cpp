#include "response.hpp"

#include <zlib.h>

#include <boost/beast/http/field.hpp>

#include "afk/page_policy.hpp"

namespace tarn::web {

namespace http = boost::beast::http;

namespace {

// Below this a gzip header and trailer gain nothing worth a round of zlib.
constexpr std::size_t kCompressFrom = 1024;

}  // namespace

Response reply(http::status status, std::string_view type, std::string body) {
    Response res(status, 11);
    res.set(http::field::content_type, type);
    res.set("Content-Security-Policy", afk::kContentSecurityPolicy);
    // No address of this page (nor a credential) goes to another site, and
    // no CORS header lets another origin read an answer.
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

Response error_reply(http::status status, std::string_view machine_code, const std::string& text,
                     const nlohmann::ordered_json& extra) {
    nlohmann::ordered_json body{{"error", text}, {"code", machine_code}};
    body.update(extra);
    return reply(status, "application/json",
                 body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response not_found() {
    return error_reply(http::status::not_found, "not_found", "bulunamadı");
}

Response bad_arguments(const std::string& why) {
    return error_reply(http::status::bad_request, "bad_arguments", "geçersiz argümanlar: " + why);
}

std::optional<std::string> gzip(std::string_view data) {
    z_stream z{};
    // 15 + 16: the largest window, with a gzip header and trailer.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

void compress(Response& res) {
    if (res.body().size() < kCompressFrom) return;
    auto packed = gzip(res.body());
    if (!packed || packed->size() >= res.body().size()) return;
    res.body() = std::move(*packed);
    res.set(http::field::content_encoding, "gzip");
    res.set(http::field::vary, "Accept-Encoding");
}

}  // namespace tarn::web
