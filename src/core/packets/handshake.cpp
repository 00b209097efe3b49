#include "afk/crypto.hpp"
#include "afk/packets.hpp"
#include "fields.hpp"

namespace afk {

using detail::as_bytes;

void Handshake::encode(mc::PacketWriter& w) const {
    using relay::kMarker;
    w.write_varint(kId);
    w.write_varint(PROTOCOL_VERSION);
    if (relay_marker) {
        w.write_varint(static_cast<std::int32_t>(host.size() + 1 + kMarker.size()));
        w.write_bytes(as_bytes(host));
        w.write_u8(0);
        w.write_bytes(as_bytes(kMarker));
    } else {
        w.write_string(host);
    }
    w.write_u16(port);
    w.write_varint(2);  // next state: login
}

mc::Uuid offline_uuid(std::string_view name) {
    std::string input = "OfflinePlayer:";
    input += name;
    crypto::Md5Digest md = crypto::md5(as_bytes(input));
    md[6] = static_cast<std::uint8_t>((md[6] & 0x0F) | 0x30);  // version 3
    md[8] = static_cast<std::uint8_t>((md[8] & 0x3F) | 0x80);  // RFC 4122 variant
    mc::Uuid u;
    for (int i = 0; i < 8; ++i) {
        u.hi = (u.hi << 8) | md[i];
        u.lo = (u.lo << 8) | md[8 + i];
    }
    return u;
}

}  // namespace afk
