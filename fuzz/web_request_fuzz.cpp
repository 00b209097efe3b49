// The web server's reading of one request: Beast's parser with the server's
// limits, then our checks on what it gives (Host, query, static path, command
// name, credential, page name, encoding) and the arguments. Nothing may throw
// or crash, and what passes a check must hold what the check promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "afk/json_input.hpp"
#include "json_depth.hpp"
#include "request.hpp"
#include "response.hpp"

namespace {

namespace http = boost::beast::http;

void check_static_file(const std::string& rel) {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/') std::abort();
    if (rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos) std::abort();
    for (std::size_t start = 0;;) {
        const auto slash = rel.find('/', start);
        const std::string_view segment =
            std::string_view(rel).substr(start, slash == std::string::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") std::abort();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// 127.0.0.1 or localhost (in any case) with the port, nothing else.
bool own_host(std::string_view host) {
    const std::string h = lower(host);
    return h == "127.0.0.1:8080" || h == "localhost:8080";
}

// For the socket: either name, then nothing or a colon and 1 to 5 digits up
// to 65535.
bool loopback_any_port(std::string_view host) {
    const std::string h = lower(host);
    for (std::string_view name : {"127.0.0.1", "localhost"}) {
        if (h.substr(0, name.size()) != name) continue;
        const std::string_view rest = std::string_view(h).substr(name.size());
        if (rest.empty()) return true;
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
        if (rest.find_first_not_of("0123456789", 1) != std::string_view::npos) return false;
        return std::stoul(std::string(rest.substr(1))) <= 65535;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn::web;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (!ec && used < size && !parser.is_done())
        used += parser.put(boost::asio::const_buffer(data + used, size - used), ec);
    if (!parser.is_header_done()) return 0;

    const auto& req = parser.get();
    const std::string_view host(req[http::field::host]);
    if (is_own_host(host, 8080) != own_host(host)) std::abort();
    if (is_own_host(host, std::nullopt) != loopback_any_port(host)) std::abort();
    const std::string_view target(req.target());
    const std::string_view path = target_path(target);
    if (auto rel = static_file(path)) check_static_file(*rel);
    if (auto name = command_name(path))
        (void)error_reply(boost::beast::http::status::bad_request, "bad_command",
                          "bilinmeyen komut: " + std::string(*name));
    (void)query_value(target, "session");
    if (auto page = query_value(target, "page"); page && is_page_id(*page) && page->size() > 64)
        std::abort();
    (void)bearer(std::string_view(req[http::field::authorization]));
    (void)accepts_gzip(std::string_view(req[http::field::accept_encoding]));

    if (parser.is_done()) {
        auto args = afk::parse_json_input(req.body());
        if (args) {
            if (json_depth(*args) > afk::kMaxJsonDepth) std::abort();
            (void)args->dump();  // the parser accepts only UTF-8: printing never throws
            afk::wipe_json(*args);
        }
    }
    return 0;
}
