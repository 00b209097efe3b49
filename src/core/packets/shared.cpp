#include <utility>

#include "afk/packets.hpp"
#include "fields.hpp"

namespace afk::shared::s2c {

using detail::Fields;

template <ProtocolState S>
mc::Result<CookieRequest<S>> CookieRequest<S>::decode(mc::Reader& r) {
    Fields f(r);
    CookieRequest p;
    f.string(p.key, mc::kMaxText);
    return f.done(std::move(p));
}

template <ProtocolState S>
mc::Result<PluginMessage<S>> PluginMessage<S>::decode(mc::Reader& r) {
    Fields f(r);
    PluginMessage p;
    f.string(p.channel, mc::kMaxText);
    f.rest(p.data);
    return f.done(std::move(p));
}

template <ProtocolState S>
mc::Result<Disconnect<S>> Disconnect<S>::decode(mc::Reader& r) {
    Fields f(r);
    Disconnect p;
    f.text(p.reason);
    return f.done(std::move(p));
}

template <ProtocolState S>
mc::Result<KeepAlive<S>> KeepAlive<S>::decode(mc::Reader& r) {
    Fields f(r);
    KeepAlive p;
    f.i64(p.id);
    return f.done(std::move(p));
}

template <ProtocolState S>
mc::Result<Ping<S>> Ping<S>::decode(mc::Reader& r) {
    Fields f(r);
    Ping p;
    f.i32(p.id);
    return f.done(std::move(p));
}

template <ProtocolState S>
mc::Result<AddResourcePack<S>> AddResourcePack<S>::decode(mc::Reader& r) {
    Fields f(r);
    AddResourcePack p;
    f.uuid(p.pack);
    return f.done(std::move(p));
}

// The states that have each packet.
template struct CookieRequest<ProtocolState::Login>;
template struct CookieRequest<ProtocolState::Configuration>;
template struct CookieRequest<ProtocolState::Play>;
template struct PluginMessage<ProtocolState::Configuration>;
template struct PluginMessage<ProtocolState::Play>;
template struct Disconnect<ProtocolState::Configuration>;
template struct Disconnect<ProtocolState::Play>;
template struct KeepAlive<ProtocolState::Configuration>;
template struct KeepAlive<ProtocolState::Play>;
template struct Ping<ProtocolState::Configuration>;
template struct Ping<ProtocolState::Play>;
template struct AddResourcePack<ProtocolState::Configuration>;
template struct AddResourcePack<ProtocolState::Play>;

}  // namespace afk::shared::s2c
