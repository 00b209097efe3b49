#include <algorithm>
#include <string>

#include "mcproto/text.hpp"
#include "text_builder.hpp"

namespace mc {

using detail::Builder;

namespace {

constexpr std::string_view kSection = "\xC2\xA7";  // §

Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t utf8_len(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// Spans always hold valid UTF-8 (the page and the JSON writer rely on it):
// a malformed sequence becomes U+FFFD.
std::string repair_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = utf8_len(static_cast<unsigned char>(s[i]));
        if (i + n <= s.size() && is_valid_utf8(as_bytes(s.substr(i, n)))) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += 1;
        }
    }
    return out;
}

void apply_color_code(Style& style, std::uint32_t rgb) {
    style = Style{};
    style.color = rgb;
}

}  // namespace

namespace detail {

void add_legacy(Builder& b, std::string_view text, const Style& base) {
    std::size_t p = text.find(kSection);
    if (p == std::string_view::npos) {
        b.add(text, base);
        return;
    }
    Style cur = base;
    std::size_t seg = 0;
    while (p != std::string_view::npos) {
        b.add(text.substr(seg, p - seg), cur);
        std::size_t i = p + kSection.size();
        if (i >= text.size()) {
            seg = text.size();
            break;
        }
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = std::min(utf8_len(c), text.size() - i);
        i += len;
        if (len == 1) {
            if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
            int hex = hex_value(static_cast<char>(c));
            if (hex >= 0) {
                apply_color_code(cur, kColors[static_cast<std::size_t>(hex)].rgb);
            } else {
                switch (c) {
                    case 'k': cur.obfuscated = true; break;
                    case 'l': cur.bold = true; break;
                    case 'm': cur.strikethrough = true; break;
                    case 'n': cur.underlined = true; break;
                    case 'o': cur.italic = true; break;
                    case 'r': cur = base; break;
                    case 'x': {
                        // §x§R§R§G§G§B§B; with fewer pairs the x does nothing.
                        std::uint32_t rgb = 0;
                        std::size_t q = i;
                        int pairs = 0;
                        for (; pairs < 6; ++pairs, q += 3) {
                            if (q + 2 >= text.size() || text.compare(q, 2, kSection) != 0) break;
                            int d = hex_value(text[q + 2]);
                            if (d < 0) break;
                            rgb = (rgb << 4) | static_cast<std::uint32_t>(d);
                        }
                        if (pairs == 6) {
                            apply_color_code(cur, rgb);
                            i = q;
                        }
                        break;
                    }
                    default: break;
                }
            }
        }
        seg = i;
        p = text.find(kSection, i);
    }
    b.add(text.substr(seg), cur);
}

}  // namespace detail

Spans spans_from_legacy(std::string_view text) {
    std::size_t nodes = 0;
    Builder b(nodes);
    if (is_valid_utf8(as_bytes(text))) {
        add_legacy(b, text, Style{});
    } else {
        add_legacy(b, repair_utf8(text), Style{});
    }
    return b.take();
}

}  // namespace mc
