// The Login state's packets and their ids.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "afk/packets/handshake.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

namespace afk {

namespace login {

namespace s2c::ids {
inline constexpr std::int32_t Disconnect = 0x00;
inline constexpr std::int32_t EncryptionRequest = 0x01;
inline constexpr std::int32_t LoginSuccess = 0x02;
inline constexpr std::int32_t SetCompression = 0x03;
inline constexpr std::int32_t LoginPluginRequest = 0x04;
inline constexpr std::int32_t CookieRequest = 0x05;
}  // namespace s2c::ids

namespace c2s::ids {
inline constexpr std::int32_t LoginStart = 0x00;
inline constexpr std::int32_t LoginPluginResponse = 0x02;
inline constexpr std::int32_t LoginAcknowledged = 0x03;
inline constexpr std::int32_t CookieResponse = 0x04;
}  // namespace c2s::ids

namespace s2c {

struct Disconnect {
    mc::Spans reason;  // from JSON text
    static mc::Result<Disconnect> decode(mc::Reader& r);
};
struct EncryptionRequest {
    static mc::Result<EncryptionRequest> decode(mc::Reader& r);
};
struct LoginSuccess {
    static mc::Result<LoginSuccess> decode(mc::Reader& r);
};
struct SetCompression {
    std::int32_t threshold = 0;  // negative: off
    static mc::Result<SetCompression> decode(mc::Reader& r);
};
struct LoginPluginRequest {
    std::int32_t message_id = 0;
    std::string_view channel;
    mc::Bytes data;
    static mc::Result<LoginPluginRequest> decode(mc::Reader& r);
};
struct CookieRequest {
    std::string_view key;
    static mc::Result<CookieRequest> decode(mc::Reader& r);
};

}  // namespace s2c

namespace c2s {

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
struct LoginAcknowledged {
    static constexpr std::int32_t kId = ids::LoginAcknowledged;
    void encode(mc::PacketWriter& w) const;
};
struct CookieResponse {
    static constexpr std::int32_t kId = ids::CookieResponse;
    std::string_view key;  // as received; we never carry a payload
    void encode(mc::PacketWriter& w) const;
};

}  // namespace c2s
}  // namespace login

}  // namespace afk
