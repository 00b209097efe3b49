// Chat rules on arbitrary text: classification, masking and sanitizing must
// not crash, hang or leave a secret behind in a masked line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "afk/chat.hpp"
#include "afk/registry.hpp"
#include "mcproto/buf.hpp"

namespace {

// Input layout: one byte for the number of secrets (low 2 bits), each secret
// and span text separated by 0x00, one style byte after each span.
struct Input {
    std::vector<afk::SecretString> secrets;
    mc::Spans spans;
};

Input split(std::string_view data) {
    Input in;
    if (data.empty()) return in;
    const unsigned n_secrets = static_cast<unsigned char>(data[0]) & 3u;
    data.remove_prefix(1);
    auto next = [&data] {
        std::size_t end = data.find('\0');
        std::string_view piece = data.substr(0, end);
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        return piece;
    };
    for (unsigned i = 0; i < n_secrets && !data.empty(); ++i) {
        in.secrets.emplace_back(std::string(next()));
    }
    while (!data.empty()) {
        mc::Span span;
        span.text = std::string(next());
        if (!data.empty()) {
            auto style = static_cast<unsigned char>(data[0]);
            data.remove_prefix(1);
            if (style & 1u) span.style.color = style * 0x010101u;
            span.style.bold = (style & 2u) != 0;
        }
        in.spans.push_back(std::move(span));
    }
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Input in = split(bytes);

    std::string text;
    for (const mc::Span& span : in.spans)
        text += span.text;
    (void)afk::classify_line(text);
    (void)afk::is_secret_command(text);

    const std::size_t text_bytes = text.size();
    mc::Spans masked = afk::mask_secrets(in.secrets, in.spans);
    const bool replaced = masked != in.spans;
    std::size_t masked_bytes = 0;
    for (const mc::Span& span : masked) {
        if (replaced && span.text.empty()) __builtin_trap();  // removed once masked
        masked_bytes += span.text.size();
    }
    // Each of at most 64 replacements grows the text by at most the mask.
    if (masked_bytes > text_bytes + 64 * afk::kMask.size()) __builtin_trap();
    // With valid UTF-8 and no U+2022 in the text or the secrets, each mask is
    // one replacement and fewer than 64 of them mean no secret is left.
    auto valid = [](std::string_view v) {
        return mc::is_valid_utf8(
            mc::Bytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
    };
    constexpr std::string_view kBullet = "\u2022";
    bool bullets = !valid(text) || text.find(kBullet) != std::string::npos;
    for (const afk::SecretString& s : in.secrets) {
        bullets = bullets || !valid(s.str()) || s.str().find(kBullet) != std::string::npos;
    }
    if (!bullets) {
        std::string joined;
        for (const mc::Span& span : masked)
            joined += span.text;
        std::size_t masks = 0;
        for (std::size_t at = joined.find(afk::kMask); at != std::string::npos;
             at = joined.find(afk::kMask, at + afk::kMask.size())) {
            ++masks;
        }
        if (masks > afk::kMaxMaskReplacements) __builtin_trap();
        for (const afk::SecretString& s : in.secrets) {
            if (masks < afk::kMaxMaskReplacements && !s.empty() &&
                joined.find(s.str()) != std::string::npos) {
                __builtin_trap();
            }
        }
    }

    std::string shown = afk::display_own_command(in.secrets, text);
    std::string out = afk::sanitize_outgoing(text, 256);
    std::string secret = afk::sanitize_secret(text);
    for (const std::string* s : {&out, &secret}) {
        const mc::Bytes b(reinterpret_cast<const std::uint8_t*>(s->data()), s->size());
        if (!mc::is_valid_utf8(b) || s->find("\u00a7") != std::string::npos) __builtin_trap();
        for (char c : *s) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
        }
    }
    std::size_t code_points = 0;
    for (char c : out)
        code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (code_points > 256) __builtin_trap();
    afk::wipe(out);
    afk::wipe(secret);

    mc::Spans limited = afk::limit_spans(std::move(masked));
    std::size_t limited_bytes = 0;
    for (const mc::Span& span : limited)
        limited_bytes += span.text.size();
    if (limited.size() > afk::kMaxLineSpans ||
        limited_bytes > afk::kMaxLineTextBytes + afk::kEllipsis.size()) {
        __builtin_trap();
    }
    return 0;
}
