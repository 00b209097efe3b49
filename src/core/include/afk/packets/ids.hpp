// Every packet id this client reads or writes, protocol 774: one table per
// state and direction, so that a new protocol version changes this file.
#pragma once

#include <cstdint>

namespace afk {

enum class ProtocolState : std::uint8_t { Login, Configuration, Play };

// Server to client.
template <ProtocolState S>
struct ClientboundIds;
// Client to server.
template <ProtocolState S>
struct ServerboundIds;

template <>
struct ClientboundIds<ProtocolState::Login> {
    static constexpr std::int32_t Disconnect = 0x00;
    static constexpr std::int32_t EncryptionRequest = 0x01;
    static constexpr std::int32_t LoginSuccess = 0x02;
    static constexpr std::int32_t SetCompression = 0x03;
    static constexpr std::int32_t LoginPluginRequest = 0x04;
    static constexpr std::int32_t CookieRequest = 0x05;
};

template <>
struct ServerboundIds<ProtocolState::Login> {
    static constexpr std::int32_t LoginStart = 0x00;
    static constexpr std::int32_t LoginPluginResponse = 0x02;
    static constexpr std::int32_t LoginAcknowledged = 0x03;
    static constexpr std::int32_t CookieResponse = 0x04;
};

template <>
struct ClientboundIds<ProtocolState::Configuration> {
    static constexpr std::int32_t CookieRequest = 0x00;
    static constexpr std::int32_t PluginMessage = 0x01;
    static constexpr std::int32_t Disconnect = 0x02;
    static constexpr std::int32_t FinishConfiguration = 0x03;
    static constexpr std::int32_t KeepAlive = 0x04;
    static constexpr std::int32_t Ping = 0x05;
    static constexpr std::int32_t ResetChat = 0x06;
    static constexpr std::int32_t RegistryData = 0x07;
    static constexpr std::int32_t AddResourcePack = 0x09;
    static constexpr std::int32_t Transfer = 0x0B;
    static constexpr std::int32_t SelectKnownPacks = 0x0E;
    static constexpr std::int32_t CodeOfConduct = 0x13;
};

template <>
struct ServerboundIds<ProtocolState::Configuration> {
    static constexpr std::int32_t ClientInformation = 0x00;
    static constexpr std::int32_t CookieResponse = 0x01;
    static constexpr std::int32_t PluginMessage = 0x02;
    static constexpr std::int32_t AcknowledgeFinishConfiguration = 0x03;
    static constexpr std::int32_t KeepAlive = 0x04;
    static constexpr std::int32_t Pong = 0x05;
    static constexpr std::int32_t ResourcePackResponse = 0x06;
    static constexpr std::int32_t KnownPacks = 0x07;
    static constexpr std::int32_t AcceptCodeOfConduct = 0x09;
};

template <>
struct ClientboundIds<ProtocolState::Play> {
    static constexpr std::int32_t ChunkBatchFinished = 0x0B;
    static constexpr std::int32_t CookieRequest = 0x15;
    static constexpr std::int32_t PluginMessage = 0x18;
    static constexpr std::int32_t Disconnect = 0x20;
    static constexpr std::int32_t DisguisedChatMessage = 0x21;
    static constexpr std::int32_t KeepAlive = 0x2B;
    static constexpr std::int32_t Login = 0x30;
    static constexpr std::int32_t Ping = 0x3B;
    static constexpr std::int32_t PongResponse = 0x3C;
    static constexpr std::int32_t PlayerChatMessage = 0x3F;
    static constexpr std::int32_t CombatDeath = 0x42;
    static constexpr std::int32_t SynchronizePlayerPosition = 0x46;
    static constexpr std::int32_t AddResourcePack = 0x4F;
    static constexpr std::int32_t Respawn = 0x50;
    static constexpr std::int32_t SetActionBarText = 0x55;
    static constexpr std::int32_t SetHealth = 0x66;
    static constexpr std::int32_t SetSubtitleText = 0x6E;
    static constexpr std::int32_t SetTitleText = 0x70;
    static constexpr std::int32_t StartConfiguration = 0x74;
    static constexpr std::int32_t SystemChatMessage = 0x77;
    static constexpr std::int32_t Transfer = 0x7F;
};

template <>
struct ServerboundIds<ProtocolState::Play> {
    static constexpr std::int32_t ConfirmTeleportation = 0x00;
    static constexpr std::int32_t AcknowledgeMessage = 0x05;
    static constexpr std::int32_t ChatCommand = 0x06;
    static constexpr std::int32_t ChatMessage = 0x08;
    static constexpr std::int32_t ChunkBatchReceived = 0x0A;
    static constexpr std::int32_t ClientStatus = 0x0B;
    static constexpr std::int32_t AcknowledgeConfiguration = 0x0F;
    static constexpr std::int32_t CookieResponse = 0x14;
    static constexpr std::int32_t KeepAlive = 0x1B;
    static constexpr std::int32_t SetPlayerPositionAndRotation = 0x1E;
    static constexpr std::int32_t PingRequest = 0x25;
    static constexpr std::int32_t PlayerLoaded = 0x2B;
    static constexpr std::int32_t Pong = 0x2C;
    static constexpr std::int32_t ResourcePackResponse = 0x30;
};

}  // namespace afk
