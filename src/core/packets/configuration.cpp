#include <utility>

#include "afk/packets.hpp"
#include "fields.hpp"

namespace afk {

using detail::Fields;
using detail::registry_entry;
using mc::ProtoError;

namespace configuration::s2c {

mc::Result<RegistryData> RegistryData::decode(mc::Reader& r) {
    Fields f(r);
    RegistryData p;
    f.string(p.registry, mc::kMaxText);
    if (!f.ok() || p.registry != "minecraft:chat_type") return f.done(std::move(p));

    std::int32_t count = 0;
    f.varint(count);
    if (f.ok() && (count < 0 || count > kMaxChatTypeEntries)) {
        f.fail(ProtoError::invalid_packet("chat_type kayıt sayısı"));
    }
    std::vector<ChatTypeEntry> entries;
    if (f.ok()) {
        // An entry takes at least two bytes: a name length and has-data.
        entries.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), f.remaining() / 2));
    }
    for (std::int32_t i = 0; i < count && f.ok(); ++i) {
        std::string_view name;
        bool has_data = false;
        std::optional<mc::Nbt> data;
        f.string(name, mc::kMaxText);
        f.boolean(has_data);
        if (has_data) f.nbt(data);
        if (f.ok()) entries.push_back(registry_entry(name, data));
    }
    // Only a list read to the end replaces the previous one.
    if (f.ok()) p.chat_types = std::move(entries);
    return f.done(std::move(p));
}

mc::Result<SelectKnownPacks> SelectKnownPacks::decode(mc::Reader& r) {
    Fields f(r);
    SelectKnownPacks p;
    std::int32_t count = 0;
    f.varint(count);
    // Every pack is read, so a forged count runs out of bytes; only the
    // first ones are kept.
    for (std::int32_t i = 0; i < count && f.ok(); ++i) {
        KnownPack pack;
        f.string(pack.ns, mc::kMaxText);
        f.string(pack.id, mc::kMaxText);
        f.string(pack.version, mc::kMaxText);
        if (f.ok() && p.packs.size() < kMaxKnownPacks) p.packs.push_back(pack);
    }
    return f.done(std::move(p));
}

}  // namespace configuration::s2c

namespace configuration::c2s {

void ClientInformation::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_string("tr_tr");
    w.write_u8(2);        // view distance
    w.write_varint(0);    // chat mode: enabled
    w.write_bool(true);   // chat colours
    w.write_u8(0x7F);     // all skin parts
    w.write_varint(1);    // main hand: right
    w.write_bool(false);  // text filtering
    w.write_bool(false);  // server listings
    w.write_varint(2);    // particles: minimal
}

void BrandMessage::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_string("minecraft:brand");
    w.write_string(brand);
}

void KnownPacks::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_varint(static_cast<std::int32_t>(packs.size()));
    for (const KnownPack& p : packs) {
        w.write_string(p.ns);
        w.write_string(p.id);
        w.write_string(p.version);
    }
}

}  // namespace configuration::c2s

}  // namespace afk
