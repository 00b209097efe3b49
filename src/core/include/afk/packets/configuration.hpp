// The Configuration state's packets and their ids.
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

namespace configuration {

namespace s2c::ids {
inline constexpr std::int32_t CookieRequest = 0x00;
inline constexpr std::int32_t PluginMessage = 0x01;
inline constexpr std::int32_t Disconnect = 0x02;
inline constexpr std::int32_t FinishConfiguration = 0x03;
inline constexpr std::int32_t KeepAlive = 0x04;
inline constexpr std::int32_t Ping = 0x05;
inline constexpr std::int32_t ResetChat = 0x06;
inline constexpr std::int32_t RegistryData = 0x07;
inline constexpr std::int32_t AddResourcePack = 0x09;
inline constexpr std::int32_t Transfer = 0x0B;
inline constexpr std::int32_t SelectKnownPacks = 0x0E;
inline constexpr std::int32_t CodeOfConduct = 0x13;
}  // namespace s2c::ids

namespace c2s::ids {
inline constexpr std::int32_t ClientInformation = 0x00;
inline constexpr std::int32_t CookieResponse = 0x01;
inline constexpr std::int32_t PluginMessage = 0x02;
inline constexpr std::int32_t AcknowledgeFinishConfiguration = 0x03;
inline constexpr std::int32_t KeepAlive = 0x04;
inline constexpr std::int32_t Pong = 0x05;
inline constexpr std::int32_t ResourcePackResponse = 0x06;
inline constexpr std::int32_t KnownPacks = 0x07;
inline constexpr std::int32_t AcceptCodeOfConduct = 0x09;
}  // namespace c2s::ids

struct KnownPack {
    std::string_view ns;
    std::string_view id;
    std::string_view version;
    friend bool operator==(const KnownPack&, const KnownPack&) = default;
};

namespace s2c {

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
struct FinishConfiguration {
    static mc::Result<FinishConfiguration> decode(mc::Reader& r);
};
struct KeepAlive {
    std::int64_t id = 0;
    static mc::Result<KeepAlive> decode(mc::Reader& r);
};
struct Ping {
    std::int32_t id = 0;
    static mc::Result<Ping> decode(mc::Reader& r);
};
struct ResetChat {
    static mc::Result<ResetChat> decode(mc::Reader& r);
};
struct RegistryData {
    std::string_view registry;
    // Only for "minecraft:chat_type": every entry in registry order. Empty
    // optional for the registries we ignore.
    std::optional<std::vector<ChatTypeEntry>> chat_types;
    static mc::Result<RegistryData> decode(mc::Reader& r);
};
struct AddResourcePack {
    mc::Uuid pack;
    static mc::Result<AddResourcePack> decode(mc::Reader& r);
};
struct Transfer {
    static mc::Result<Transfer> decode(mc::Reader& r);
};
struct SelectKnownPacks {
    std::vector<KnownPack> packs;  // the first kMaxKnownPacks announced
    static mc::Result<SelectKnownPacks> decode(mc::Reader& r);
};
struct CodeOfConduct {
    static mc::Result<CodeOfConduct> decode(mc::Reader& r);
};

}  // namespace s2c

namespace c2s {

// Fixed answers: Turkish locale, the smallest view, minimal particles.
struct ClientInformation {
    static constexpr std::int32_t kId = ids::ClientInformation;
    void encode(mc::PacketWriter& w) const;
};
struct CookieResponse {
    static constexpr std::int32_t kId = ids::CookieResponse;
    std::string_view key;
    void encode(mc::PacketWriter& w) const;
};
// The one plugin message we send: "minecraft:brand" with a String body.
struct BrandMessage {
    static constexpr std::int32_t kId = ids::PluginMessage;
    std::string_view brand = "vanilla";
    void encode(mc::PacketWriter& w) const;
};
struct AcknowledgeFinishConfiguration {
    static constexpr std::int32_t kId = ids::AcknowledgeFinishConfiguration;
    void encode(mc::PacketWriter& w) const;
};
struct KeepAlive {
    static constexpr std::int32_t kId = ids::KeepAlive;
    std::int64_t id = 0;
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
struct KnownPacks {
    static constexpr std::int32_t kId = ids::KnownPacks;
    std::span<const KnownPack> packs;
    void encode(mc::PacketWriter& w) const;
};
struct AcceptCodeOfConduct {
    static constexpr std::int32_t kId = ids::AcceptCodeOfConduct;
    void encode(mc::PacketWriter& w) const;
};

}  // namespace c2s
}  // namespace configuration

// Results of Resource Pack Response, in the order we send them.
namespace resource_pack_result {
inline constexpr std::int32_t Accepted = 3;
inline constexpr std::int32_t Downloaded = 4;
inline constexpr std::int32_t Loaded = 0;
}  // namespace resource_pack_result

}  // namespace afk
