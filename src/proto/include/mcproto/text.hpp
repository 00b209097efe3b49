// Chat text components (JSON, NBT or legacy § strings) flattened into
// styled spans, with a small built-in Turkish translation table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcproto/buf.hpp"
#include "mcproto/nbt.hpp"

namespace mc {

struct Style {
    std::optional<std::uint32_t> color;  // 0xRRGGBB
    bool bold = false;
    bool italic = false;
    bool underlined = false;
    bool strikethrough = false;
    bool obfuscated = false;
    friend bool operator==(const Style&, const Style&) = default;
};

struct Span {
    std::string text;
    Style style;
    friend bool operator==(const Span&, const Span&) = default;
};

using Spans = std::vector<Span>;

// Limits of one rendering.
inline constexpr int kTextMaxDepth = 64;
inline constexpr std::size_t kTextMaxNodes = 10'000;
inline constexpr std::size_t kTextMaxBytes = 32'768;
inline constexpr int kJsonMaxNesting = 128;

Spans spans_from_json(std::string_view json);
Spans spans_from_nbt(const Nbt& component);
Spans spans_from_legacy(std::string_view text);
// A component field of a packet: network NBT, then spans (empty for tag 0).
Result<Spans> read_text_component(Reader& r);

Spans translate(std::string_view key, const std::string* fallback, std::span<const Nbt> args,
                const Style& style);
Spans translate_with_spans(std::string_view key, std::span<const Spans> args, const Style& style);

std::string plain_text(std::span<const Span> spans);
Style merge_style(const Style& inherited, const Nbt& component);

// "#rrggbb", lowercase.
std::string color_hex(std::uint32_t rgb);

// JSON form: {"text", "color"?, "bold"?: true, ...}. nlohmann::json keeps
// its keys sorted; the ordered_json overload writes them in this order.
void to_json(nlohmann::json& j, const Span& span);
void to_json(nlohmann::ordered_json& j, const Span& span);

// The built-in Turkish template of a translation key, or null.
const char* builtin_translation(std::string_view key);

}  // namespace mc
