// The Play state's packets and their ids.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

#include "afk/packets/chat_types.hpp"

namespace afk {

namespace play {

namespace s2c::ids {
inline constexpr std::int32_t ChunkBatchFinished = 0x0B;
inline constexpr std::int32_t CookieRequest = 0x15;
inline constexpr std::int32_t PluginMessage = 0x18;
inline constexpr std::int32_t Disconnect = 0x20;
inline constexpr std::int32_t DisguisedChatMessage = 0x21;
inline constexpr std::int32_t KeepAlive = 0x2B;
inline constexpr std::int32_t Login = 0x30;
inline constexpr std::int32_t Ping = 0x3B;
inline constexpr std::int32_t PongResponse = 0x3C;
inline constexpr std::int32_t PlayerChatMessage = 0x3F;
inline constexpr std::int32_t CombatDeath = 0x42;
inline constexpr std::int32_t SynchronizePlayerPosition = 0x46;
inline constexpr std::int32_t AddResourcePack = 0x4F;
inline constexpr std::int32_t Respawn = 0x50;
inline constexpr std::int32_t SetActionBarText = 0x55;
inline constexpr std::int32_t SetHealth = 0x66;
inline constexpr std::int32_t SetSubtitleText = 0x6E;
inline constexpr std::int32_t SetTitleText = 0x70;
inline constexpr std::int32_t StartConfiguration = 0x74;
inline constexpr std::int32_t SystemChatMessage = 0x77;
inline constexpr std::int32_t Transfer = 0x7F;
}  // namespace s2c::ids

namespace c2s::ids {
inline constexpr std::int32_t ConfirmTeleportation = 0x00;
inline constexpr std::int32_t AcknowledgeMessage = 0x05;
inline constexpr std::int32_t ChatCommand = 0x06;
inline constexpr std::int32_t ChatMessage = 0x08;
inline constexpr std::int32_t ChunkBatchReceived = 0x0A;
inline constexpr std::int32_t ClientStatus = 0x0B;
inline constexpr std::int32_t AcknowledgeConfiguration = 0x0F;
inline constexpr std::int32_t CookieResponse = 0x14;
inline constexpr std::int32_t KeepAlive = 0x1B;
inline constexpr std::int32_t SetPlayerPositionAndRotation = 0x1E;
inline constexpr std::int32_t PingRequest = 0x25;
inline constexpr std::int32_t PlayerLoaded = 0x2B;
inline constexpr std::int32_t Pong = 0x2C;
inline constexpr std::int32_t ResourcePackResponse = 0x30;
}  // namespace c2s::ids

namespace s2c {

struct ChunkBatchFinished {
    static mc::Result<ChunkBatchFinished> decode(mc::Reader& r);
};
struct CookieRequest {
    std::string_view key;
    static mc::Result<CookieRequest> decode(mc::Reader& r);
};
struct PluginMessage {
    std::string_view channel;
    mc::Bytes data;
    static mc::Result<PluginMessage> decode(mc::Reader& r);
};
struct Disconnect {
    mc::Spans reason;
    static mc::Result<Disconnect> decode(mc::Reader& r);
};
struct DisguisedChatMessage {
    mc::Spans message;
    std::int32_t chat_type = 0;  // 0: inline_type; otherwise 1-based registry index
    std::optional<ChatTypeEntry> inline_type;
    mc::Spans sender_name;
    std::optional<mc::Spans> target_name;
    static mc::Result<DisguisedChatMessage> decode(mc::Reader& r);
};
struct KeepAlive {
    std::int64_t id = 0;
    static mc::Result<KeepAlive> decode(mc::Reader& r);
};
struct Login {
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
struct Ping {
    std::int32_t id = 0;
    static mc::Result<Ping> decode(mc::Reader& r);
};
struct PongResponse {
    std::int64_t id = 0;
    static mc::Result<PongResponse> decode(mc::Reader& r);
};
struct PlayerChatMessage {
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
    std::int32_t player_id = 0;
    mc::Spans message;
    static mc::Result<CombatDeath> decode(mc::Reader& r);
};
struct SynchronizePlayerPosition {
    std::int32_t teleport_id = 0;
    double x = 0, y = 0, z = 0;  // velocity follows on the wire; skipped
    float yaw = 0, pitch = 0;
    std::int32_t flags = 0;
    static mc::Result<SynchronizePlayerPosition> decode(mc::Reader& r);
};
struct AddResourcePack {
    mc::Uuid pack;
    static mc::Result<AddResourcePack> decode(mc::Reader& r);
};
struct Respawn {
    std::int32_t dimension_type = 0;
    std::string_view dimension_name;
    std::int64_t hashed_seed = 0;
    static mc::Result<Respawn> decode(mc::Reader& r);
};
struct SetActionBarText {
    mc::Spans text;
    static mc::Result<SetActionBarText> decode(mc::Reader& r);
};
struct SetHealth {
    float health = 0;
    static mc::Result<SetHealth> decode(mc::Reader& r);
};
struct SetSubtitleText {
    mc::Spans text;
    static mc::Result<SetSubtitleText> decode(mc::Reader& r);
};
struct SetTitleText {
    mc::Spans text;
    static mc::Result<SetTitleText> decode(mc::Reader& r);
};
struct StartConfiguration {
    static mc::Result<StartConfiguration> decode(mc::Reader& r);
};
struct SystemChatMessage {
    mc::Spans content;
    bool overlay = false;
    static mc::Result<SystemChatMessage> decode(mc::Reader& r);
};
struct Transfer {
    static mc::Result<Transfer> decode(mc::Reader& r);
};

}  // namespace s2c

namespace c2s {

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
struct AcknowledgeConfiguration {
    static constexpr std::int32_t kId = ids::AcknowledgeConfiguration;
    void encode(mc::PacketWriter& w) const;
};
struct CookieResponse {
    static constexpr std::int32_t kId = ids::CookieResponse;
    std::string_view key;
    void encode(mc::PacketWriter& w) const;
};
struct KeepAlive {
    static constexpr std::int32_t kId = ids::KeepAlive;
    std::int64_t id = 0;
    void encode(mc::PacketWriter& w) const;
};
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
struct PlayerLoaded {
    static constexpr std::int32_t kId = ids::PlayerLoaded;
    void encode(mc::PacketWriter& w) const;
};
struct Pong {
    static constexpr std::int32_t kId = ids::Pong;
    std::int32_t id = 0;
    void encode(mc::PacketWriter& w) const;
};
struct ResourcePackResponse {
    static constexpr std::int32_t kId = ids::ResourcePackResponse;
    mc::Uuid pack;
    std::int32_t result = 0;
    void encode(mc::PacketWriter& w) const;
};

}  // namespace c2s
}  // namespace play

}  // namespace afk
