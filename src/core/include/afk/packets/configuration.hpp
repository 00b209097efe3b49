// The Configuration state's packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "afk/packets/chat_types.hpp"
#include "afk/packets/ids.hpp"
#include "afk/packets/shared.hpp"
#include "mcproto/buf.hpp"

namespace afk {

namespace configuration {

inline constexpr ProtocolState kState = ProtocolState::Configuration;

struct KnownPack {
    std::string_view ns;
    std::string_view id;
    std::string_view version;
    friend bool operator==(const KnownPack&, const KnownPack&) = default;
};

namespace s2c {

using ids = ClientboundIds<kState>;

using CookieRequest = shared::s2c::CookieRequest<kState>;
using PluginMessage = shared::s2c::PluginMessage<kState>;
using Disconnect = shared::s2c::Disconnect<kState>;
struct FinishConfiguration : EmptyPacket<FinishConfiguration> {
    static constexpr std::int32_t kId = ids::FinishConfiguration;
};
using KeepAlive = shared::s2c::KeepAlive<kState>;
using Ping = shared::s2c::Ping<kState>;
struct ResetChat : EmptyPacket<ResetChat> {
    static constexpr std::int32_t kId = ids::ResetChat;
};
struct RegistryData {
    static constexpr std::int32_t kId = ids::RegistryData;
    std::string_view registry;
    // Only for "minecraft:chat_type": every entry in registry order. Empty
    // optional for the registries we ignore.
    std::optional<std::vector<ChatTypeEntry>> chat_types;
    static mc::Result<RegistryData> decode(mc::Reader& r);
};
using AddResourcePack = shared::s2c::AddResourcePack<kState>;
using Transfer = shared::s2c::Transfer<kState>;
struct SelectKnownPacks {
    static constexpr std::int32_t kId = ids::SelectKnownPacks;
    std::vector<KnownPack> packs;  // the first kMaxKnownPacks announced
    static mc::Result<SelectKnownPacks> decode(mc::Reader& r);
};
struct CodeOfConduct : EmptyPacket<CodeOfConduct> {
    static constexpr std::int32_t kId = ids::CodeOfConduct;
};

}  // namespace s2c

namespace c2s {

using ids = ServerboundIds<kState>;

// Fixed answers: Turkish locale, the smallest view, minimal particles.
struct ClientInformation {
    static constexpr std::int32_t kId = ids::ClientInformation;
    void encode(mc::PacketWriter& w) const;
};
using CookieResponse = shared::c2s::CookieResponse<kState>;
// The one plugin message we send: "minecraft:brand" with a String body.
struct BrandMessage {
    static constexpr std::int32_t kId = ids::PluginMessage;
    std::string_view brand = "vanilla";
    void encode(mc::PacketWriter& w) const;
};
struct AcknowledgeFinishConfiguration : EmptyPacket<AcknowledgeFinishConfiguration> {
    static constexpr std::int32_t kId = ids::AcknowledgeFinishConfiguration;
};
using KeepAlive = shared::c2s::KeepAlive<kState>;
using Pong = shared::c2s::Pong<kState>;
using ResourcePackResponse = shared::c2s::ResourcePackResponse<kState>;
struct KnownPacks {
    static constexpr std::int32_t kId = ids::KnownPacks;
    std::span<const KnownPack> packs;
    void encode(mc::PacketWriter& w) const;
};
struct AcceptCodeOfConduct : EmptyPacket<AcceptCodeOfConduct> {
    static constexpr std::int32_t kId = ids::AcceptCodeOfConduct;
};

}  // namespace c2s
}  // namespace configuration

}  // namespace afk
