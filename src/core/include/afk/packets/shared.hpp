// Packets that more than one state has: the same fields under each state's
// own id. Each is written once as a template over the state, so that every
// state still has a type of its own to dispatch on; the state headers name
// the instances (`play::s2c::KeepAlive` is `shared::s2c::KeepAlive<Play>`).
#pragma once

#include <cstdint>
#include <string_view>

#include "afk/packets/ids.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

namespace afk {

// A packet without fields we read or write: only its id and arrival matter.
template <class Self>
struct EmptyPacket {
    static mc::Result<Self> decode(mc::Reader&) { return Self{}; }
    void encode(mc::PacketWriter& w) const { w.write_varint(Self::kId); }
};

namespace shared::s2c {

template <ProtocolState S>
struct CookieRequest {
    static constexpr std::int32_t kId = ClientboundIds<S>::CookieRequest;
    std::string_view key;
    static mc::Result<CookieRequest> decode(mc::Reader& r);
};
template <ProtocolState S>
struct PluginMessage {
    static constexpr std::int32_t kId = ClientboundIds<S>::PluginMessage;
    std::string_view channel;
    mc::Bytes data;
    static mc::Result<PluginMessage> decode(mc::Reader& r);
};
template <ProtocolState S>
struct Disconnect {
    static constexpr std::int32_t kId = ClientboundIds<S>::Disconnect;
    mc::Spans reason;
    static mc::Result<Disconnect> decode(mc::Reader& r);
};
template <ProtocolState S>
struct KeepAlive {
    static constexpr std::int32_t kId = ClientboundIds<S>::KeepAlive;
    std::int64_t id = 0;
    static mc::Result<KeepAlive> decode(mc::Reader& r);
};
template <ProtocolState S>
struct Ping {
    static constexpr std::int32_t kId = ClientboundIds<S>::Ping;
    std::int32_t id = 0;
    static mc::Result<Ping> decode(mc::Reader& r);
};
template <ProtocolState S>
struct AddResourcePack {
    static constexpr std::int32_t kId = ClientboundIds<S>::AddResourcePack;
    mc::Uuid pack;
    static mc::Result<AddResourcePack> decode(mc::Reader& r);
};
template <ProtocolState S>
struct Transfer : EmptyPacket<Transfer<S>> {
    static constexpr std::int32_t kId = ClientboundIds<S>::Transfer;
};

}  // namespace shared::s2c

namespace shared::c2s {

template <ProtocolState S>
struct CookieResponse {
    static constexpr std::int32_t kId = ServerboundIds<S>::CookieResponse;
    std::string_view key;  // as received; we never carry a payload
    void encode(mc::PacketWriter& w) const {
        w.write_varint(kId);
        w.write_string(key);
        w.write_bool(false);
    }
};
template <ProtocolState S>
struct KeepAlive {
    static constexpr std::int32_t kId = ServerboundIds<S>::KeepAlive;
    std::int64_t id = 0;
    void encode(mc::PacketWriter& w) const {
        w.write_varint(kId);
        w.write_i64(id);
    }
};
template <ProtocolState S>
struct Pong {
    static constexpr std::int32_t kId = ServerboundIds<S>::Pong;
    std::int32_t id = 0;
    void encode(mc::PacketWriter& w) const {
        w.write_varint(kId);
        w.write_i32(id);
    }
};
template <ProtocolState S>
struct ResourcePackResponse {
    static constexpr std::int32_t kId = ServerboundIds<S>::ResourcePackResponse;
    mc::Uuid pack;
    std::int32_t result = 0;
    void encode(mc::PacketWriter& w) const {
        w.write_varint(kId);
        w.write_uuid(pack);
        w.write_varint(result);
    }
};

}  // namespace shared::c2s

// Results of Resource Pack Response, in the order we send them.
namespace resource_pack_result {
inline constexpr std::int32_t Accepted = 3;
inline constexpr std::int32_t Downloaded = 4;
inline constexpr std::int32_t Loaded = 0;
}  // namespace resource_pack_result

}  // namespace afk
