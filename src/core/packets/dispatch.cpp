#include <array>
#include <utility>

#include "afk/packets.hpp"

namespace afk {
namespace {

template <class T>
mc::Result<ServerPacket> as_packet(mc::Reader& r) {
    auto p = T::decode(r);
    if (!p) return p.error();
    return ServerPacket(std::move(*p));
}

using DecodeFn = mc::Result<ServerPacket> (*)(mc::Reader&);
// Per state, the decoder of each id (null: not decoded), so that dispatch
// is one lookup.
using DecoderTable = std::array<DecodeFn, 256>;

template <class... P>
constexpr DecoderTable table_of(PacketList<P...>) {
    DecoderTable t{};
    ((t[static_cast<std::size_t>(P::kId)] = &as_packet<P>), ...);
    return t;
}

constexpr DecoderTable kDecoders[] = {table_of(LoginPackets{}), table_of(ConfigurationPackets{}),
                                      table_of(PlayPackets{})};

template <class... P>
constexpr mc::WantedTable wanted_of(PacketList<P...>) {
    mc::WantedTable t = mc::WantedTable::none();
    auto add = [&t](std::int32_t id) {
        // Not a constant expression: an id out of range, or two packets of
        // one state under one id, fails the build.
        if (id < 0 || id > 255 || t.wants(id)) throw "packet id";
        t = t.with(static_cast<std::uint8_t>(id));
    };
    (add(P::kId), ...);
    return t;
}

constexpr mc::WantedTable kWanted[] = {wanted_of(LoginPackets{}), wanted_of(ConfigurationPackets{}),
                                       wanted_of(PlayPackets{})};

}  // namespace

const mc::WantedTable& wanted_packets(ProtocolState state) {
    return kWanted[static_cast<std::size_t>(state)];
}

mc::Result<ServerPacket> decode_packet(ProtocolState state, std::int32_t id, mc::Bytes body) {
    const DecoderTable& table = kDecoders[static_cast<std::size_t>(state)];
    if (id < 0 || id >= static_cast<std::int32_t>(table.size()) || !table[id])
        return ServerPacket(Ignored{id});
    mc::Reader r(body);
    return table[id](r);
}

}  // namespace afk
