// Internal to the text components: the span builder and the colour table
// that the legacy codes and the component renderer share.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "mcproto/text.hpp"

namespace mc::detail {

struct NamedColor {
    std::string_view name;
    std::uint32_t rgb;
};

// In legacy code order: index 0-15 is the code 0-9, a-f.
inline constexpr std::array<NamedColor, 16> kColors{{
    {"black", 0x000000},
    {"dark_blue", 0x0000AA},
    {"dark_green", 0x00AA00},
    {"dark_aqua", 0x00AAAA},
    {"dark_red", 0xAA0000},
    {"dark_purple", 0xAA00AA},
    {"gold", 0xFFAA00},
    {"gray", 0xAAAAAA},
    {"dark_gray", 0x555555},
    {"blue", 0x5555FF},
    {"green", 0x55FF55},
    {"aqua", 0x55FFFF},
    {"red", 0xFF5555},
    {"light_purple", 0xFF55FF},
    {"yellow", 0xFFFF55},
    {"white", 0xFFFFFF},
}};

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The span list of one rendering. The byte cap is per list; the node count
// is shared with the argument lists a translation renders on the side.
class Builder {
  public:
    explicit Builder(std::size_t& nodes) : nodes_(nodes) {}

    void add(std::string_view t, const Style& s) {
        if (total_len_ >= kTextMaxBytes || t.empty()) return;
        std::size_t room = kTextMaxBytes - total_len_;
        if (t.size() > room) {
            std::size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80)
                --cut;
            t = t.substr(0, cut);
            if (t.empty()) return;
        }
        total_len_ += t.size();
        if (!spans_.empty() && spans_.back().style == s) {
            spans_.back().text.append(t);
        } else {
            spans_.push_back(Span{std::string(t), s});
        }
    }

    bool full() const { return total_len_ >= kTextMaxBytes; }
    // Counts one node; false once the limit is passed.
    bool count_node() { return ++nodes_ <= kTextMaxNodes; }
    // Nothing more can be added to this list.
    bool done() const { return full() || nodes_ >= kTextMaxNodes; }
    std::size_t& nodes() { return nodes_; }
    Spans take() { return std::move(spans_); }
    const Spans& spans() const { return spans_; }

  private:
    Spans spans_;
    std::size_t total_len_ = 0;
    std::size_t& nodes_;
};

// Text with § formatting codes, starting from (and "r" returning to) base.
void add_legacy(Builder& b, std::string_view text, const Style& base);

}  // namespace mc::detail
