// Chat types: the entries of the chat type registry and inline definitions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

namespace afk {

enum class ChatParam : std::uint8_t { Sender = 0, Target = 1, Content = 2 };

// One entry of the "minecraft:chat_type" registry, or an inline definition.
struct ChatTypeEntry {
    std::string name;
    std::string translation_key;
    std::vector<ChatParam> parameters;  // 0 to 8
    std::optional<mc::Style> style;
    friend bool operator==(const ChatTypeEntry&, const ChatTypeEntry&) = default;
};

// The built-in entry for a registry name ("minecraft:" prefix optional).
ChatTypeEntry default_chat_type(std::string_view name);

// An inline chat type: a chat decoration, then a narration decoration that is
// read and dropped. The entry is named "inline".
mc::Result<ChatTypeEntry> read_inline_chat_type(mc::Reader& r);

}  // namespace afk
