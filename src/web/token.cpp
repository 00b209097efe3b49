/*
 * Keeps a secret token of 32 lowercase hex characters in a file. load_or_make_token returns the
 * stored one unless renewal is asked for or read_token turns the file down; it then draws a new
 * token and writes it before handing it out, so a failed write gives an error and no token.
 * token_equals compares a presented token with the real one.
 */
#include "tarn/web/token.hpp"

#include <cstdint>
#include <fstream>
#include <system_error>

#include "afk/app/storage.hpp"
#include "afk/crypto.hpp"

namespace tarn::web {

namespace fs = std::filesystem;

// Each byte gives two digits, high nibble first: 0x3f becomes "3f". Sixteen bytes must fill
// kTokenChars exactly, or well_formed would reject the token at the next load.
std::optional<std::string> random_token() {
    std::uint8_t b[16];
    if (!afk::crypto::random_bytes(b)) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    afk::crypto::secure_zero(b, sizeof b);
    return out;
}

bool token_equals(std::string_view given, std::string_view token) {
    const auto bytes = [](std::string_view s) {
        return afk::crypto::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    return afk::crypto::ct_equal(bytes(given), bytes(token));
}

namespace {

constexpr std::size_t kTokenChars = 32;

bool well_formed(std::string_view t) {
    if (t.size() != kTokenChars) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The token in `file` when it is a small regular file, readable by the user
// alone, holding one well-formed token.
std::optional<std::string> read_token(const fs::path& file) {
    std::error_code ec;
    const auto st = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(st)) return std::nullopt;
#ifndef _WIN32
    // (Windows has no such bits: the profile's folder is the user's alone.)
    using fs::perms;
    if ((st.permissions() & (perms::group_all | perms::others_all)) != perms::none)
        return std::nullopt;
#endif
    std::ifstream in(file, std::ios::binary);
    // Two characters of slack show up an overlong file without reading it all: 32 digits and a
    // newline shrink to 32, while 33 digits stay 33 and fail well_formed.
    std::string text(kTokenChars + 2, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!well_formed(text)) return std::nullopt;
    return text;
}

}  // namespace

afk::Result<std::string> load_or_make_token(const fs::path& file, bool renew) {
    if (!renew)
        if (auto kept = read_token(file)) return *kept;
    auto token = random_token();
    if (!token) return afk::fail("güvenli rastgele sayı kaynağı yok");
    if (auto err = afk::app::replace_file(file, *token + "\n"))
        return afk::fail(file.string() + ": " + *err);
    return *token;
}

}  // namespace tarn::web
