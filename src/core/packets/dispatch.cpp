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

// The packets this client decodes, per state: the one list that both the
// dispatch and the frame decoder's wanted tables are built from.
struct Decoder {
    std::int32_t id;
    mc::Result<ServerPacket> (*decode)(mc::Reader&);
};

template <class P>
constexpr Decoder decoder(std::int32_t id) {
    return {id, &as_packet<P>};
}

namespace li = login::s2c;
namespace ci = configuration::s2c;
namespace pi = play::s2c;

constexpr Decoder kLoginDecoders[] = {
    decoder<li::Disconnect>(li::ids::Disconnect),
    decoder<li::EncryptionRequest>(li::ids::EncryptionRequest),
    decoder<li::LoginSuccess>(li::ids::LoginSuccess),
    decoder<li::SetCompression>(li::ids::SetCompression),
    decoder<li::LoginPluginRequest>(li::ids::LoginPluginRequest),
    decoder<li::CookieRequest>(li::ids::CookieRequest),
};

constexpr Decoder kConfigurationDecoders[] = {
    decoder<ci::CookieRequest>(ci::ids::CookieRequest),
    decoder<ci::PluginMessage>(ci::ids::PluginMessage),
    decoder<ci::Disconnect>(ci::ids::Disconnect),
    decoder<ci::FinishConfiguration>(ci::ids::FinishConfiguration),
    decoder<ci::KeepAlive>(ci::ids::KeepAlive),
    decoder<ci::Ping>(ci::ids::Ping),
    decoder<ci::ResetChat>(ci::ids::ResetChat),
    decoder<ci::RegistryData>(ci::ids::RegistryData),
    decoder<ci::AddResourcePack>(ci::ids::AddResourcePack),
    decoder<ci::Transfer>(ci::ids::Transfer),
    decoder<ci::SelectKnownPacks>(ci::ids::SelectKnownPacks),
    decoder<ci::CodeOfConduct>(ci::ids::CodeOfConduct),
};

constexpr Decoder kPlayDecoders[] = {
    decoder<pi::ChunkBatchFinished>(pi::ids::ChunkBatchFinished),
    decoder<pi::CookieRequest>(pi::ids::CookieRequest),
    decoder<pi::PluginMessage>(pi::ids::PluginMessage),
    decoder<pi::Disconnect>(pi::ids::Disconnect),
    decoder<pi::DisguisedChatMessage>(pi::ids::DisguisedChatMessage),
    decoder<pi::KeepAlive>(pi::ids::KeepAlive),
    decoder<pi::Login>(pi::ids::Login),
    decoder<pi::Ping>(pi::ids::Ping),
    decoder<pi::PongResponse>(pi::ids::PongResponse),
    decoder<pi::PlayerChatMessage>(pi::ids::PlayerChatMessage),
    decoder<pi::CombatDeath>(pi::ids::CombatDeath),
    decoder<pi::SynchronizePlayerPosition>(pi::ids::SynchronizePlayerPosition),
    decoder<pi::AddResourcePack>(pi::ids::AddResourcePack),
    decoder<pi::Respawn>(pi::ids::Respawn),
    decoder<pi::SetActionBarText>(pi::ids::SetActionBarText),
    decoder<pi::SetHealth>(pi::ids::SetHealth),
    decoder<pi::SetSubtitleText>(pi::ids::SetSubtitleText),
    decoder<pi::SetTitleText>(pi::ids::SetTitleText),
    decoder<pi::StartConfiguration>(pi::ids::StartConfiguration),
    decoder<pi::SystemChatMessage>(pi::ids::SystemChatMessage),
    decoder<pi::Transfer>(pi::ids::Transfer),
};

using DecodeFn = mc::Result<ServerPacket> (*)(mc::Reader&);
// Per state, the decoder of each id (null: not decoded), so that dispatch
// is one lookup.
using DecoderTable = std::array<DecodeFn, 256>;

template <std::size_t N>
constexpr DecoderTable table_of(const Decoder (&list)[N]) {
    DecoderTable t{};
    for (const Decoder& d : list)
        t[static_cast<std::size_t>(d.id)] = d.decode;
    return t;
}

constexpr DecoderTable kDecoders[] = {table_of(kLoginDecoders), table_of(kConfigurationDecoders),
                                      table_of(kPlayDecoders)};

template <std::size_t N>
constexpr mc::WantedTable wanted_of(const Decoder (&list)[N]) {
    mc::WantedTable t = mc::WantedTable::none();
    for (const Decoder& d : list)
        t = t.with(static_cast<std::uint8_t>(d.id));
    return t;
}

constexpr mc::WantedTable kWanted[] = {wanted_of(kLoginDecoders), wanted_of(kConfigurationDecoders),
                                       wanted_of(kPlayDecoders)};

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
