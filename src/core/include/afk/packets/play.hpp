// The Play state's packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "afk/packets/chat_types.hpp"
#include "afk/packets/ids.hpp"
#include "afk/packets/shared.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

namespace afk {

namespace play {

inline constexpr ProtocolState kState = ProtocolState::Play;

namespace s2c {

using ids = ClientboundIds<kState>;

struct ChunkBatchFinished : EmptyPacket<ChunkBatchFinished> {
    static constexpr std::int32_t kId = ids::ChunkBatchFinished;
};
using CookieRequest = shared::s2c::CookieRequest<kState>;
using PluginMessage = shared::s2c::PluginMessage<kState>;
using Disconnect = shared::s2c::Disconnect<kState>;
struct DisguisedChatMessage {
    static constexpr std::int32_t kId = ids::DisguisedChatMessage;
    mc::Spans message;
    std::int32_t chat_type = 0;  // 0: inline_type; otherwise 1-based registry index
    std::optional<ChatTypeEntry> inline_type;
    mc::Spans sender_name;
    std::optional<mc::Spans> target_name;
    static mc::Result<DisguisedChatMessage> decode(mc::Reader& r);
};
using KeepAlive = shared::s2c::KeepAlive<kState>;
struct Login {
    static constexpr std::int32_t kId = ids::Login;
    std::int32_t entity_id = 0;
    bool hardcore = false;
    std::vector<std::string_view> dimension_names;
    std::int32_t max_players = 0;
    std::int32_t view_distance = 0;
    std::int32_t simulation_distance = 0;
    bool reduced_debug_info = false;
    bool enable_respawn_screen = false;
    bool do_limited_crafting = false;
    std::int32_t dimension_type = 0;
    std::string_view dimension_name;
    std::int64_t hashed_seed = 0;
    static mc::Result<Login> decode(mc::Reader& r);
};
using Ping = shared::s2c::Ping<kState>;
struct PongResponse {
    static constexpr std::int32_t kId = ids::PongResponse;
    std::int64_t id = 0;
    static mc::Result<PongResponse> decode(mc::Reader& r);
};
struct PlayerChatMessage {
    static constexpr std::int32_t kId = ids::PlayerChatMessage;
    std::int32_t global_index = 0;
    mc::Uuid sender;
    std::int32_t index = 0;
    std::optional<mc::Bytes> signature;  // 256 bytes when signed
    std::string_view message;
    std::int64_t timestamp = 0;
    std::int64_t salt = 0;
    std::int32_t previous_messages = 0;  // entries skipped, not kept
    std::optional<mc::Spans> unsigned_content;
    std::int32_t filter_type = 0;  // 0 pass-through, 1 fully filtered, 2 partly
    std::int32_t chat_type = 0;
    std::optional<ChatTypeEntry> inline_type;
    mc::Spans sender_name;
    std::optional<mc::Spans> target_name;
    static mc::Result<PlayerChatMessage> decode(mc::Reader& r);
};
struct CombatDeath {
    static constexpr std::int32_t kId = ids::CombatDeath;
    std::int32_t player_id = 0;
    mc::Spans message;
    static mc::Result<CombatDeath> decode(mc::Reader& r);
};
struct SynchronizePlayerPosition {
    static constexpr std::int32_t kId = ids::SynchronizePlayerPosition;
    std::int32_t teleport_id = 0;
    double x = 0, y = 0, z = 0;  // velocity follows on the wire; skipped
    float yaw = 0, pitch = 0;
    std::int32_t flags = 0;
    static mc::Result<SynchronizePlayerPosition> decode(mc::Reader& r);
};
using AddResourcePack = shared::s2c::AddResourcePack<kState>;
struct Respawn {
    static constexpr std::int32_t kId = ids::Respawn;
    std::int32_t dimension_type = 0;
    std::string_view dimension_name;
    std::int64_t hashed_seed = 0;
    static mc::Result<Respawn> decode(mc::Reader& r);
};
// The action bar, title and subtitle: one text component each.
template <std::int32_t Id>
struct ScreenText {
    static constexpr std::int32_t kId = Id;
    mc::Spans text;
    static mc::Result<ScreenText> decode(mc::Reader& r);
};
using SetActionBarText = ScreenText<ids::SetActionBarText>;
struct SetHealth {
    static constexpr std::int32_t kId = ids::SetHealth;
    float health = 0;
    static mc::Result<SetHealth> decode(mc::Reader& r);
};
using SetSubtitleText = ScreenText<ids::SetSubtitleText>;
using SetTitleText = ScreenText<ids::SetTitleText>;
struct StartConfiguration : EmptyPacket<StartConfiguration> {
    static constexpr std::int32_t kId = ids::StartConfiguration;
};
struct SystemChatMessage {
    static constexpr std::int32_t kId = ids::SystemChatMessage;
    mc::Spans content;
    bool overlay = false;
    static mc::Result<SystemChatMessage> decode(mc::Reader& r);
};
using Transfer = shared::s2c::Transfer<kState>;

}  // namespace s2c

namespace c2s {

using ids = ServerboundIds<kState>;

struct ConfirmTeleportation {
    static constexpr std::int32_t kId = ids::ConfirmTeleportation;
    std::int32_t teleport_id = 0;
    void encode(mc::PacketWriter& w) const;
};
struct AcknowledgeMessage {
    static constexpr std::int32_t kId = ids::AcknowledgeMessage;
    std::int32_t count = 0;
    void encode(mc::PacketWriter& w) const;
};
struct ChatCommand {
    static constexpr std::int32_t kId = ids::ChatCommand;
    std::string_view command;  // without the leading slash
    void encode(mc::PacketWriter& w) const;
};
// Unsigned: no signature, nothing acknowledged, checksum 0.
struct ChatMessage {
    static constexpr std::int32_t kId = ids::ChatMessage;
    std::string_view message;
    std::int64_t timestamp = 0;
    std::int64_t salt = 0;
    std::int32_t message_count = 0;
    void encode(mc::PacketWriter& w) const;
};
// Asks for 2 chunks per tick so the server sends as little as it can.
struct ChunkBatchReceived {
    static constexpr std::int32_t kId = ids::ChunkBatchReceived;
    void encode(mc::PacketWriter& w) const;
};
// Action 0: perform respawn.
struct ClientStatus {
    static constexpr std::int32_t kId = ids::ClientStatus;
    void encode(mc::PacketWriter& w) const;
};
struct AcknowledgeConfiguration : EmptyPacket<AcknowledgeConfiguration> {
    static constexpr std::int32_t kId = ids::AcknowledgeConfiguration;
};
using CookieResponse = shared::c2s::CookieResponse<kState>;
using KeepAlive = shared::c2s::KeepAlive<kState>;
struct SetPlayerPositionAndRotation {
    static constexpr std::int32_t kId = ids::SetPlayerPositionAndRotation;
    double x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0;
    void encode(mc::PacketWriter& w) const;  // flags 0
};
struct PingRequest {
    static constexpr std::int32_t kId = ids::PingRequest;
    std::int64_t id = 0;
    void encode(mc::PacketWriter& w) const;
};
struct PlayerLoaded : EmptyPacket<PlayerLoaded> {
    static constexpr std::int32_t kId = ids::PlayerLoaded;
};
using Pong = shared::c2s::Pong<kState>;
using ResourcePackResponse = shared::c2s::ResourcePackResponse<kState>;

}  // namespace c2s
}  // namespace play

}  // namespace afk
