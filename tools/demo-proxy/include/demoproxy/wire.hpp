// The proxy's side of the protocol 774 packet catalogue: encoders for what a
// server sends and decoders for what a client sends. Each encoder clears the
// writer and writes the packet id and fields. Public so that session tests
// can build exact server packets without a running proxy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "afk/packets.hpp"
#include "demoproxy/nbt_writer.hpp"
#include "demoproxy/types.hpp"
#include "mcproto/buf.hpp"

namespace demoproxy::wire {

inline constexpr std::int32_t kProtocolVersion = 774;
inline constexpr std::string_view kGameVersion = "1.21.11";
using afk::relay::kHelloChannel;
using afk::relay::kProofChannel;
using afk::relay::kStateChannel;
// The player UUID a server in offline mode gives a name: the client's own.
using afk::offline_uuid;

// Chat type values as a chat packet names them: 1-based registry indices.
inline constexpr std::int32_t kChatTypeChat = 1;
inline constexpr std::int32_t kChatTypeWhisper = 2;

namespace login_in {
inline constexpr std::int32_t kLoginStart = 0x00, kPluginResponse = 0x02, kAcknowledged = 0x03;
}
namespace config_in {
inline constexpr std::int32_t kAcknowledgeFinish = 0x03, kKeepAlive = 0x04;
}
namespace play_in {
inline constexpr std::int32_t kConfirmTeleport = 0x00, kChatCommand = 0x06, kChatMessage = 0x08,
                              kClientStatus = 0x0B, kAcknowledgeConfiguration = 0x0F,
                              kKeepAlive = 0x1B, kPingRequest = 0x25;
}

// Login state, S->C.
void login_disconnect(mc::PacketWriter& w, std::string_view json);
void login_success(mc::PacketWriter& w, const mc::Uuid& uuid, std::string_view name);
void set_compression(mc::PacketWriter& w, std::int32_t threshold);
void login_plugin_request(mc::PacketWriter& w, std::int32_t message_id, std::string_view channel,
                          mc::Bytes data);

// Configuration state, S->C.
void config_plugin_message(mc::PacketWriter& w, std::string_view channel, mc::Bytes data);
void config_disconnect(mc::PacketWriter& w, const Text& reason);
void finish_configuration(mc::PacketWriter& w);
void config_keep_alive(mc::PacketWriter& w, std::int64_t id);
void select_known_packs(mc::PacketWriter& w);
void registry_chat_types(mc::PacketWriter& w);
void registry_dimension_types(mc::PacketWriter& w);

// Play state, S->C.
struct PlayerChat {
    std::int32_t global_index = 0;
    mc::Uuid sender;
    std::int32_t index = 0;
    std::optional<std::array<std::uint8_t, 256>> signature;
    std::string message;
    std::int64_t timestamp = 0;
    std::int64_t salt = 0;
    std::int32_t chat_type = kChatTypeChat;
    Text sender_name;
};
void play_login(mc::PacketWriter& w, std::int32_t entity_id, const std::vector<Backend>& backends,
                const Backend& world);
void respawn(mc::PacketWriter& w, std::string_view dimension, std::int64_t seed);
void sync_position(mc::PacketWriter& w, std::int32_t teleport_id, double x, double y, double z,
                   float yaw, float pitch, std::int32_t flags);
void chunk_batch_start(mc::PacketWriter& w);
void chunk_batch_finished(mc::PacketWriter& w, std::int32_t count);
void play_plugin_message(mc::PacketWriter& w, std::string_view channel, mc::Bytes data);
void play_disconnect(mc::PacketWriter& w, const Text& reason);
void play_keep_alive(mc::PacketWriter& w, std::int64_t id);
void play_ping(mc::PacketWriter& w, std::int32_t id);
void pong_response(mc::PacketWriter& w, std::int64_t id);
void system_chat(mc::PacketWriter& w, const Text& text, bool overlay);
void player_chat(mc::PacketWriter& w, const PlayerChat& chat);
void combat_death(mc::PacketWriter& w, std::int32_t player_id, const Text& message);
void set_health(mc::PacketWriter& w, float health);
void set_title(mc::PacketWriter& w, const Text& text);
void start_configuration(mc::PacketWriter& w);

// Plugin payloads.
std::vector<std::uint8_t> hello_data(mc::Bytes server_nonce, std::string_view brand_id);
std::vector<std::uint8_t> proof_data(mc::Bytes signature, bool managed, std::string_view target);
std::vector<std::uint8_t> state_data(std::string_view current, std::string_view target);

// C->S decoders.
struct Handshake {
    std::int32_t protocol = 0;
    std::string address;
    std::uint16_t port = 0;
    std::int32_t next_state = 0;
};
mc::Result<Handshake> read_handshake(mc::Bytes body);

struct LoginStart {
    std::string name;
    mc::Uuid uuid;
};
mc::Result<LoginStart> read_login_start(mc::Bytes body);

struct PluginResponse {
    std::int32_t message_id = 0;
    bool successful = false;
    mc::Bytes data;  // view into the body
};
mc::Result<PluginResponse> read_plugin_response(mc::Bytes body);
// The data of a successful "idlerelay:hello" answer.
mc::Result<HelloReply> read_hello_reply(mc::Bytes data);

mc::Result<std::string> read_text_field(mc::Bytes body, std::size_t max_chars);
mc::Result<std::int64_t> read_long(mc::Bytes body);
mc::Result<std::int32_t> read_varint(mc::Bytes body);

}  // namespace demoproxy::wire
