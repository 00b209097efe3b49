// The packets this client reads and writes, protocol 774 only. One plain
// struct per packet, grouped by state and direction (s2c: from the server,
// c2s: to it), with one id table per state and direction.
//
// Decoders (`T::decode`) read the listed fields in order and stop; bytes after
// the last field are left unread. String and byte fields are views into the
// packet body and live as long as it does. Encoders (`T::encode`) append the
// packet id and the fields to a PacketWriter the caller has cleared.
#pragma once

#include <cstdint>
#include <variant>

#include "afk/packets/chat_types.hpp"
#include "afk/packets/configuration.hpp"
#include "afk/packets/handshake.hpp"
#include "afk/packets/login.hpp"
#include "afk/packets/play.hpp"
#include "afk/packets/shared.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/codec.hpp"
#include "mcproto/text.hpp"

namespace afk {

inline constexpr std::int32_t PROTOCOL_VERSION = 774;

// Limits on what a server may announce.
inline constexpr std::int32_t kMaxPreviousMessages = 20;
inline constexpr std::int32_t kMaxDecorationParameters = 8;
inline constexpr std::int32_t kMaxChatTypeEntries = 4096;
inline constexpr std::int32_t kMaxDimensionNames = 1024;
inline constexpr std::size_t kMaxKnownPacks = 64;
inline constexpr std::size_t kMaxLoginDisconnectChars = 262'144;
inline constexpr std::size_t kSignatureBytes = 256;

// ---------------------------------------------------------------------------
// Dispatch of received packets

// A packet id this client does not handle in the current state.
struct Ignored {
    std::int32_t id = 0;
};

// The packets this client decodes, per state: the one list that both the
// dispatch and the frame decoder's wanted tables are built from. Every other
// id is ignored.
template <class... P>
struct PacketList {};

using LoginPackets = PacketList<login::s2c::Disconnect, login::s2c::EncryptionRequest,
                                login::s2c::LoginSuccess, login::s2c::SetCompression,
                                login::s2c::LoginPluginRequest, login::s2c::CookieRequest>;
using ConfigurationPackets =
    PacketList<configuration::s2c::CookieRequest, configuration::s2c::PluginMessage,
               configuration::s2c::Disconnect, configuration::s2c::FinishConfiguration,
               configuration::s2c::KeepAlive, configuration::s2c::Ping,
               configuration::s2c::ResetChat, configuration::s2c::RegistryData,
               configuration::s2c::AddResourcePack, configuration::s2c::Transfer,
               configuration::s2c::SelectKnownPacks, configuration::s2c::CodeOfConduct>;
using PlayPackets =
    PacketList<play::s2c::ChunkBatchFinished, play::s2c::CookieRequest, play::s2c::PluginMessage,
               play::s2c::Disconnect, play::s2c::DisguisedChatMessage, play::s2c::KeepAlive,
               play::s2c::Login, play::s2c::Ping, play::s2c::PongResponse,
               play::s2c::PlayerChatMessage, play::s2c::CombatDeath,
               play::s2c::SynchronizePlayerPosition, play::s2c::AddResourcePack, play::s2c::Respawn,
               play::s2c::SetActionBarText, play::s2c::SetHealth, play::s2c::SetSubtitleText,
               play::s2c::SetTitleText, play::s2c::StartConfiguration, play::s2c::SystemChatMessage,
               play::s2c::Transfer>;

namespace detail {
template <class... Lists>
struct VariantOf;
template <class... L, class... C, class... P>
struct VariantOf<PacketList<L...>, PacketList<C...>, PacketList<P...>> {
    using type = std::variant<Ignored, L..., C..., P...>;
};
}  // namespace detail

// A decoded packet of any state.
using ServerPacket = detail::VariantOf<LoginPackets, ConfigurationPackets, PlayPackets>::type;

// Decodes the body (the bytes after the packet id) of a packet received in
// the given state. Ids without a decoder give Ignored.
mc::Result<ServerPacket> decode_packet(ProtocolState state, std::int32_t id, mc::Bytes body);

// The ids decode_packet decodes in a state: every other frame is skipped
// unread by the frame decoder.
const mc::WantedTable& wanted_packets(ProtocolState state);

}  // namespace afk
