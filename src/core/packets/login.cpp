#include <utility>

#include "afk/packets.hpp"
#include "fields.hpp"

namespace afk {

using detail::Fields;

namespace login::s2c {

mc::Result<Disconnect> Disconnect::decode(mc::Reader& r) {
    Fields f(r);
    std::string_view json;
    f.string(json, kMaxLoginDisconnectChars);
    Disconnect p;
    if (f.ok()) p.reason = mc::spans_from_json(json);
    return f.done(std::move(p));
}

mc::Result<SetCompression> SetCompression::decode(mc::Reader& r) {
    Fields f(r);
    SetCompression p;
    f.varint(p.threshold);
    return f.done(std::move(p));
}

mc::Result<LoginPluginRequest> LoginPluginRequest::decode(mc::Reader& r) {
    Fields f(r);
    LoginPluginRequest p;
    f.varint(p.message_id);
    f.string(p.channel, mc::kMaxText);
    f.rest(p.data);
    return f.done(std::move(p));
}

}  // namespace login::s2c

namespace login::c2s {

void LoginStart::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_string(name);
    w.write_uuid(uuid);
}

void LoginPluginResponse::encode(mc::PacketWriter& w) const {
    w.write_varint(kId);
    w.write_varint(message_id);
    w.write_bool(successful);
    if (successful) w.write_bytes(data);
}

}  // namespace login::c2s

}  // namespace afk
