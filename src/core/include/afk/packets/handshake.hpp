// The handshake and the offline identity; the proxy plugin's names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcproto/buf.hpp"
#include "mcproto/text.hpp"

namespace afk {

// ---------------------------------------------------------------------------
// The network's proxy plugin: the marker this client appends to the
// handshake address, the plugin channels, and the domain of what the proxy
// signs.
namespace relay {
inline constexpr std::string_view kMarker = "idlerelay";
inline constexpr std::string_view kHelloChannel = "idlerelay:hello";
inline constexpr std::string_view kProofChannel = "idlerelay:proof";
inline constexpr std::string_view kStateChannel = "idlerelay:state";
inline constexpr std::string_view kProofDomain = "idlerelay/v1";
}  // namespace relay

// Handshaking (one packet, sent before Login Start)

struct Handshake {
    static constexpr std::int32_t kId = 0x00;
    std::string_view host;
    std::uint16_t port = 0;
    // Appends NUL + the relay marker to the address so the proxy plugin
    // knows us.
    bool relay_marker = false;
    void encode(mc::PacketWriter& w) const;
};

// The offline-mode UUID of a user name (name-based, version 3).
mc::Uuid offline_uuid(std::string_view name);

}  // namespace afk
