#include "request.hpp"

#include <algorithm>
#include <system_error>

#include "afk/chat.hpp"

namespace tarn::web {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = afk::ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Percent-decoded; nothing for a bad escape. `plus` reads '+' as a space
// (a query's form encoding).
std::optional<std::string> percent_decode(std::string_view s, bool plus = false) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += plus && s[i] == '+' ? ' ' : s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]);
        const int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool is_loopback_name(std::string_view name) {
    return name == "127.0.0.1" || afk::ascii_iequals(name, "localhost");
}

bool is_port(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    unsigned n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= 65535;
}

}  // namespace

bool is_own_host(std::string_view host, std::optional<std::uint16_t> port) {
    const auto colon = host.rfind(':');
    if (!is_loopback_name(host.substr(0, colon))) return false;
    const std::string_view given =
        colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
    if (!port) return colon == std::string_view::npos || is_port(given);
    // Without a port the browser means 80.
    if (colon == std::string_view::npos) return *port == 80;
    return given == std::to_string(*port);
}

std::string_view target_path(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    std::optional<std::string> found;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const auto key = percent_decode(pair.substr(0, eq), true);
        if (!key || *key != name) continue;
        if (found) return std::nullopt;
        found = percent_decode(
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!found) return std::nullopt;
    }
    return found;
}

std::optional<std::string> static_file(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path == "/") return "index.html";
    std::string rel;
    std::string_view rest = path.substr(1);
    for (;;) {
        const auto slash = rest.find('/');
        auto segment = percent_decode(rest.substr(0, slash));
        if (!segment || segment->empty() || *segment == "." || *segment == ".." ||
            segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        if (!rel.empty()) rel += '/';
        rel += *segment;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return rel;
}

std::optional<fs::path> resolve_inside(const fs::path& root, const std::string& rel) {
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::canonical(base / rel, ec);
    if (ec) return std::nullopt;
    // Inside by whole components: "/srv/ui2" is not inside "/srv/ui".
    const auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (b != base.end() || f == file.end()) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::optional<std::string_view> command_name(std::string_view path) {
    constexpr std::string_view prefix = "/ipc/";
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    return path.substr(prefix.size());
}

std::optional<std::string_view> bearer(std::string_view authorization) {
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() <= scheme.size() ||
        !afk::ascii_iequals(authorization.substr(0, scheme.size()), scheme))
        return std::nullopt;
    return authorization.substr(scheme.size());
}

bool is_page_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-' || c == '_';
    });
}

bool accepts_gzip(std::string_view accept_encoding) {
    // "gzip, deflate, br", "gzip;q=0.5", "*"; q=0 refuses. gzip named
    // outright wins over "*".
    std::optional<bool> gzip;
    std::optional<bool> any;
    std::string_view rest = accept_encoding;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto semi = item.find(';');
        const std::string_view coding = afk::ascii_trim(item.substr(0, semi));
        bool refused = false;
        if (semi != std::string_view::npos) {
            std::string_view param = afk::ascii_trim(item.substr(semi + 1));
            if (param.size() >= 2 && afk::ascii_lower(param[0]) == 'q' && param[1] == '=') {
                param.remove_prefix(2);
                refused = !param.empty() && param[0] == '0' &&
                          param.find_first_not_of("0.", 1) == std::string_view::npos;
            }
        }
        if (afk::ascii_iequals(coding, "gzip")) gzip = !refused;
        if (coding == "*") any = !refused;
    }
    return gzip.value_or(any.value_or(false));
}

bool is_immutable(std::string_view rel) {
    return rel.substr(0, 7) == "assets/";
}

std::string_view mime_of(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

}  // namespace tarn::web
