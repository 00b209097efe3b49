#include <utility>

#include "afk/packets.hpp"
#include "fields.hpp"

namespace afk {

using detail::Fields;
using detail::read_chat_type_and_names;
using mc::ProtoError;

namespace play::s2c {

mc::Result<DisguisedChatMessage> DisguisedChatMessage::decode(mc::Reader& r) {
    Fields f(r);
    DisguisedChatMessage p;
    f.text(p.message);
    read_chat_type_and_names(f, p.chat_type, p.inline_type, p.sender_name, p.target_name);
    return f.done(std::move(p));
}

mc::Result<Login> Login::decode(mc::Reader& r) {
    Fields f(r);
    Login p;
    f.i32(p.entity_id);
    f.boolean(p.hardcore);
    std::int32_t count = 0;
    f.varint(count);
    // Servers send a handful of names. A packet announcing more than we
    // loop over is refused rather than read in part; the session only drops
    // a Login it cannot decode.
    if (f.ok() && count > kMaxDimensionNames) {
        f.fail(ProtoError::invalid_packet("boyut adı sayısı"));
    }
    if (f.ok() && count > 0) p.dimension_names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count && f.ok(); ++i) {
        std::string_view name;
        f.string(name, mc::kMaxText);
        if (f.ok()) p.dimension_names.push_back(name);
    }
    f.varint(p.max_players);
    f.varint(p.view_distance);
    f.varint(p.simulation_distance);
    f.boolean(p.reduced_debug_info);
    f.boolean(p.enable_respawn_screen);
    f.boolean(p.do_limited_crafting);
    f.varint(p.dimension_type);
    f.string(p.dimension_name, mc::kMaxText);
    f.i64(p.hashed_seed);
    return f.done(std::move(p));
}

mc::Result<PongResponse> PongResponse::decode(mc::Reader& r) {
    Fields f(r);
    PongResponse p;
    f.i64(p.id);
    return f.done(std::move(p));
}

mc::Result<PlayerChatMessage> PlayerChatMessage::decode(mc::Reader& r) {
    Fields f(r);
    PlayerChatMessage p;
    f.varint(p.global_index);
    f.uuid(p.sender);
    f.varint(p.index);
    bool has_signature = false;
    f.boolean(has_signature);
    if (f.ok() && has_signature) {
        mc::Bytes sig;
        f.bytes(sig, kSignatureBytes);
        if (f.ok()) p.signature = sig;
    }
    f.string(p.message, mc::kMaxShortText);
    f.i64(p.timestamp);
    f.i64(p.salt);

    f.varint(p.previous_messages);
    if (f.ok() && p.previous_messages > kMaxPreviousMessages) {
        f.fail(ProtoError::invalid_packet("son görülen mesajlar"));
    }
    for (std::int32_t i = 0; i < p.previous_messages && f.ok(); ++i) {
        std::int32_t id = 0;
        f.varint(id);
        if (f.ok() && id == 0) f.skip(kSignatureBytes);
    }

    bool has_unsigned = false;
    f.boolean(has_unsigned);
    if (f.ok() && has_unsigned) {
        mc::Spans content;
        f.text(content);
        if (f.ok()) p.unsigned_content = std::move(content);
    }

    f.varint(p.filter_type);
    if (f.ok() && p.filter_type == 2) {
        std::int32_t longs = 0;
        f.varint(longs);
        // Checked before skipping: a negative count is as short as a large one.
        if (f.ok()) {
            auto n = static_cast<std::uint64_t>(static_cast<std::uint32_t>(longs));
            if (longs < 0 || n * 8 > f.remaining()) {
                f.fail(ProtoError::unexpected_end());
            } else {
                f.skip(static_cast<std::size_t>(n * 8));
            }
        }
    }

    read_chat_type_and_names(f, p.chat_type, p.inline_type, p.sender_name, p.target_name);
    return f.done(std::move(p));
}

mc::Result<CombatDeath> CombatDeath::decode(mc::Reader& r) {
    Fields f(r);
    CombatDeath p;
    f.varint(p.player_id);
    f.text(p.message);
    return f.done(std::move(p));
}

mc::Result<SynchronizePlayerPosition> SynchronizePlayerPosition::decode(mc::Reader& r) {
    Fields f(r);
    SynchronizePlayerPosition p;
    f.varint(p.teleport_id);
    f.f64(p.x);
    f.f64(p.y);
    f.f64(p.z);
    f.skip(3 * sizeof(double));  // velocity
    f.f32(p.yaw);
    f.f32(p.pitch);
    f.i32(p.flags);
    return f.done(std::move(p));
}

mc::Result<Respawn> Respawn::decode(mc::Reader& r) {
    Fields f(r);
    Respawn p;
    f.varint(p.dimension_type);
    f.string(p.dimension_name, mc::kMaxText);
    f.i64(p.hashed_seed);
    return f.done(std::move(p));
}

template <std::int32_t Id>
mc::Result<ScreenText<Id>> ScreenText<Id>::decode(mc::Reader& r) {
    Fields f(r);
    ScreenText p;
    f.text(p.text);
    return f.done(std::move(p));
}
template struct ScreenText<ids::SetActionBarText>;
template struct ScreenText<ids::SetSubtitleText>;
template struct ScreenText<ids::SetTitleText>;

mc::Result<SetHealth> SetHealth::decode(mc::Reader& r) {
    Fields f(r);
    SetHealth p;
    f.f32(p.health);
    return f.done(std::move(p));
}

mc::Result<SystemChatMessage> SystemChatMessage::decode(mc::Reader& r) {
    Fields f(r);
    SystemChatMessage p;
    f.text(p.content);
    f.boolean(p.overlay);
    return f.done(std::move(p));
}

}  // namespace play::s2c

namespace play::c2s {

void ConfirmTeleportation::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_varint(teleport_id);
}

void AcknowledgeMessage::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_varint(count);
}

void ChatCommand::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_string(command);
}

void ChatMessage::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_string(message);
    w.write_i64(timestamp);
    w.write_i64(salt);
    w.write_bool(false);  // no signature
    w.write_varint(message_count);
    // Acknowledged: a fixed bit set of 20 bits, none set.
    w.write_u8(0);
    w.write_u8(0);
    w.write_u8(0);
    w.write_u8(0);  // checksum
}

void ChunkBatchReceived::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_f32(2.0f);
}

void ClientStatus::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_varint(0);
}

void SetPlayerPositionAndRotation::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_f64(x);
    w.write_f64(y);
    w.write_f64(z);
    w.write_f32(yaw);
    w.write_f32(pitch);
    w.write_u8(0);
}

void PingRequest::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_i64(id);
}

}  // namespace play::c2s

}  // namespace afk
