// The Login state's packets.
#pragma once

#include <cstdint>
#include <string_view>

#include "afk/packets/handshake.hpp"
#include "afk/packets/ids.hpp"
#include "afk/packets/shared.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

namespace afk {

namespace login {

inline constexpr ProtocolState kState = ProtocolState::Login;

namespace s2c {

using ids = ClientboundIds<kState>;

struct Disconnect {
    static constexpr std::int32_t kId = ids::Disconnect;
    mc::Spans reason;  // from JSON text
    static mc::Result<Disconnect> decode(mc::Reader& r);
};
struct EncryptionRequest : EmptyPacket<EncryptionRequest> {
    static constexpr std::int32_t kId = ids::EncryptionRequest;
};
struct LoginSuccess : EmptyPacket<LoginSuccess> {
    static constexpr std::int32_t kId = ids::LoginSuccess;
};
struct SetCompression {
    static constexpr std::int32_t kId = ids::SetCompression;
    std::int32_t threshold = 0;  // negative: off
    static mc::Result<SetCompression> decode(mc::Reader& r);
};
struct LoginPluginRequest {
    static constexpr std::int32_t kId = ids::LoginPluginRequest;
    std::int32_t message_id = 0;
    std::string_view channel;
    mc::Bytes data;
    static mc::Result<LoginPluginRequest> decode(mc::Reader& r);
};
using CookieRequest = shared::s2c::CookieRequest<kState>;

}  // namespace s2c

namespace c2s {

using ids = ServerboundIds<kState>;

struct LoginStart {
    static constexpr std::int32_t kId = ids::LoginStart;
    std::string_view name;
    mc::Uuid uuid;
    // Login Start for an offline-mode account.
    static LoginStart offline(std::string_view name) { return {name, offline_uuid(name)}; }
    void encode(mc::PacketWriter& w) const;
};
struct LoginPluginResponse {
    static constexpr std::int32_t kId = ids::LoginPluginResponse;
    std::int32_t message_id = 0;
    bool successful = false;
    mc::Bytes data;  // written only when successful
    void encode(mc::PacketWriter& w) const;
};
struct LoginAcknowledged : EmptyPacket<LoginAcknowledged> {
    static constexpr std::int32_t kId = ids::LoginAcknowledged;
};
using CookieResponse = shared::c2s::CookieResponse<kState>;

}  // namespace c2s
}  // namespace login

}  // namespace afk
