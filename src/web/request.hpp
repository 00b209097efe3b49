// The web server's reading of a request, apart from its sockets so that
// tests and the fuzzer reach it: the Host check, the query, the static path
// inside the page's folder, the command name, the credential, the page's
// name and the answers' encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::web {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// Whether a Host header names this server: 127.0.0.1 or localhost with the
// TCP port `port`. Anything else may be a page whose name was rebound to
// loopback. For the Unix socket (nullopt), which is reached through a
// forward from whatever local port, the loopback names with any port.
bool is_own_host(std::string_view host, std::optional<std::uint16_t> port);

// The target without its query and fragment.
std::string_view target_path(std::string_view target);

// The value of `name` in the target's query, percent-decoded. Nothing when
// it is absent, given twice or badly escaped; only a whole key matches.
std::optional<std::string> query_value(std::string_view target, std::string_view name);

// The file a GET path names relative to the page's folder, percent-decoded
// ("/" is "index.html"). Nothing for a path that is malformed or could leave
// the folder: empty, "." or ".." segments, backslashes, NUL, also encoded.
std::optional<std::string> static_file(std::string_view path);

// `rel` (from static_file) inside `root`, every symbolic link resolved.
// Nothing when the result is not a regular file inside `root`.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& root,
                                                    const std::string& rel);

// The command a POST path names ("/ipc/<name>"), nothing for other paths. The
// name is as sent, possibly not UTF-8.
std::optional<std::string_view> command_name(std::string_view path);

// The credential of an Authorization header "Bearer <credential>".
std::optional<std::string_view> bearer(std::string_view authorization);

// Whether a page's name for itself is well formed: 1 to 64 of A-Z, a-z,
// 0-9, '-' and '_'.
bool is_page_id(std::string_view id);

// Whether an Accept-Encoding header accepts gzip.
bool accepts_gzip(std::string_view accept_encoding);

// Whether a file of the page may be kept by the browser for good: the build
// names every file under assets/ after its content.
bool is_immutable(std::string_view rel);

// The MIME type of a file of the page's folder, by its extension.
std::string_view mime_of(const std::filesystem::path& file);

}  // namespace tarn::web
