// Arbitrary bodies for every packet decoder the server can reach. The first
// byte picks the protocol state, the second the packet id; the rest is the
// body.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "afk/packets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto state = static_cast<afk::ProtocolState>(data[0] % 3);
    const std::int32_t id = data[1];
    const mc::Bytes body(data + 2, size - 2);

    auto packet = afk::decode_packet(state, id, body);
    if (!packet) {
        (void)packet.error().message();
        return 0;
    }
    // The replies built straight from decoded fields.
    mc::PacketWriter w;
    if (auto* packs = std::get_if<afk::configuration::s2c::SelectKnownPacks>(&*packet)) {
        afk::configuration::c2s::KnownPacks{packs->packs}.encode(w);
    } else if (auto* cookie = std::get_if<afk::play::s2c::CookieRequest>(&*packet)) {
        afk::play::c2s::CookieResponse{cookie->key}.encode(w);
    }
    return 0;
}
