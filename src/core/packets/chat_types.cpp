/*
 * Builds ChatTypeEntry values from three sources: a definition written inline in a packet, the NBT
 * of a registry entry, and a built-in table keyed by name. Wire reads go through Fields, which
 * keeps the first error and turns later reads into no-ops, so the readers check ok() only before
 * using a value. registry_entry prefers the NBT and falls back to the table when there is no
 * "chat" compound.
 */
#include <array>
#include <utility>

#include "afk/packets.hpp"
#include "fields.hpp"
#include "mcproto/nbt.hpp"

namespace afk {

using detail::Fields;
using mc::ProtoError;

namespace {

// Removes one leading prefix, so "minecraft:say_command" becomes "say_command"; other namespaces
// stay. substr shortens its length to fit, so a name shorter than the prefix simply fails to
// match.
std::string_view strip_namespace(std::string_view name) {
    constexpr std::string_view kPrefix = "minecraft:";
    if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
    return name;
}

// Out-of-range values are pulled to the nearest end instead of failing the packet: -3 gives
// Sender, 7 gives Content.
ChatParam clamp_param(std::int32_t v) {
    if (v <= 0) return ChatParam::Sender;
    if (v >= 2) return ChatParam::Content;
    return ChatParam::Target;
}

// The key is a view that owns no text, so it must be copied before it outlives the bytes it was
// read from.
struct Decoration {
    std::string_view translation_key;
    std::vector<ChatParam> parameters;
    std::optional<mc::Style> style;
};

void read_decoration(Fields& f, Decoration& d) {
    f.string(d.translation_key, mc::kMaxText);
    std::int32_t count = 0;
    f.varint(count);
    if (!f.ok()) return;
    // Checked before the loop, so an oversized count fails before any parameter is stored.
    if (count > kMaxDecorationParameters) {
        f.fail(ProtoError::invalid_packet("sohbet tipi parametreleri"));
        return;
    }
    for (std::int32_t i = 0; i < count && f.ok(); ++i) {
        std::int32_t p = 0;
        f.varint(p);
        d.parameters.push_back(clamp_param(p));
    }
    std::optional<mc::Nbt> style;
    f.nbt(style);
    if (f.ok() && style) d.style = mc::merge_style(mc::Style{}, *style);
}

void read_inline_type(Fields& f, ChatTypeEntry& out) {
    // Narration is decoded only to move the reader past it; its contents are dropped.
    Decoration chat, narration;
    read_decoration(f, chat);
    read_decoration(f, narration);
    // out is written only after both decorations succeed, so a failure leaves it untouched.
    if (!f.ok()) return;
    out.name = "inline";
    out.translation_key = std::string(chat.translation_key);
    out.parameters = std::move(chat.parameters);
    out.style = chat.style;
}

ChatTypeEntry chat_type_from_nbt(std::string_view name, const mc::Nbt& chat) {
    ChatTypeEntry e;
    e.name = std::string(name);
    const mc::Nbt* key = chat.find("translation_key");
    // A key that is absent or not a string falls back to plain chat.
    e.translation_key = key && key->as_string() ? *key->as_string() : "chat.type.text";

    const mc::Nbt* params = chat.find("parameters");
    if (params && params->as_list()) {
        for (const mc::Nbt& p : *params->as_list()) {
            // Extra parameters are cut off here, whereas the wire reader rejects them. Unknown
            // names are skipped and don't count towards the limit.
            if (e.parameters.size() == static_cast<std::size_t>(kMaxDecorationParameters)) break;
            const std::string* s = p.as_string();
            if (!s) continue;
            if (*s == "sender") {
                e.parameters.push_back(ChatParam::Sender);
            } else if (*s == "target") {
                e.parameters.push_back(ChatParam::Target);
            } else if (*s == "content") {
                e.parameters.push_back(ChatParam::Content);
            }
        }
    } else {
        // Used only when "parameters" is absent or not a list; an empty list stays empty.
        e.parameters = {ChatParam::Sender, ChatParam::Content};
    }

    if (const mc::Nbt* style = chat.find("style")) e.style = mc::merge_style(mc::Style{}, *style);
    return e;
}

}  // namespace

namespace detail {

// Chat type, sender name and target name: the common tail of the two player
// chat packets.
void read_chat_type_and_names(Fields& f, std::int32_t& chat_type,
                              std::optional<ChatTypeEntry>& inline_type, mc::Spans& sender,
                              std::optional<mc::Spans>& target) {
    f.varint(chat_type);
    // Zero means the definition follows in place and must be consumed before the sender name;
    // other values are left for the caller to resolve.
    if (f.ok() && chat_type == 0) {
        ChatTypeEntry entry;
        read_inline_type(f, entry);
        if (f.ok()) inline_type = std::move(entry);
    }
    f.text(sender);
    bool has_target = false;
    f.boolean(has_target);
    if (f.ok() && has_target) {
        mc::Spans t;
        f.text(t);
        if (f.ok()) target = std::move(t);
    }
}

ChatTypeEntry registry_entry(std::string_view name, const std::optional<mc::Nbt>& data) {
    if (data) {
        const mc::Nbt* chat = data->find("chat");
        if (chat && chat->is_compound()) return chat_type_from_nbt(name, *chat);
    }
    return default_chat_type(name);
}

}  // namespace detail

ChatTypeEntry default_chat_type(std::string_view name) {
    struct Default {
        std::string_view name;
        const char* key;
        std::array<ChatParam, 3> params;
        // Number of params in use. Two-parameter rows still have a third, value-initialized slot
        // that must not be copied.
        std::size_t count;
        bool whisper_style;
    };
    using P = ChatParam;
    static constexpr Default kDefaults[] = {
        {"say_command", "chat.type.announcement", {P::Sender, P::Content}, 2, false},
        {"emote_command", "chat.type.emote", {P::Sender, P::Content}, 2, false},
        {"msg_command_incoming",
         "commands.message.display.incoming",
         {P::Sender, P::Content},
         2,
         true},
        {"msg_command_outgoing",
         "commands.message.display.outgoing",
         {P::Target, P::Content},
         2,
         true},
        {"team_msg_command_incoming",
         "chat.type.team.text",
         {P::Target, P::Sender, P::Content},
         3,
         false},
        {"team_msg_command_outgoing",
         "chat.type.team.sent",
         {P::Target, P::Sender, P::Content},
         3,
         false},
    };

    ChatTypeEntry e;
    e.name = std::string(name);
    e.translation_key = "chat.type.text";
    e.parameters = {ChatParam::Sender, ChatParam::Content};
    // Only the lookup uses the bare name; the entry keeps the name as given.
    std::string_view bare = strip_namespace(name);
    for (const Default& d : kDefaults) {
        if (d.name != bare) continue;
        e.translation_key = d.key;
        // For "msg_command_outgoing" count is 2, so this copies Target and Content.
        e.parameters.assign(d.params.begin(), d.params.begin() + d.count);
        if (d.whisper_style) {
            mc::Style s;
            s.color = 0xAAAAAA;
            s.italic = true;
            e.style = s;
        }
        break;
    }
    return e;
}

mc::Result<ChatTypeEntry> read_inline_chat_type(mc::Reader& r) {
    Fields f(r);
    ChatTypeEntry e;
    read_inline_type(f, e);
    return f.done(std::move(e));
}

}  // namespace afk
