// Internal to the packet catalogue: the field reader its decoders share and
// the chat-type readers the configuration and play decoders use.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "afk/packets.hpp"
#include "mcproto/nbt.hpp"

namespace afk::detail {

using mc::ProtoError;

inline mc::Bytes as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads fields one after another and keeps the first error; once a field has
// failed, nothing further is read. Decoders then return that error.
class Fields {
  public:
    explicit Fields(mc::Reader& r) : r_(r) {}

    bool ok() const { return !failed_; }
    void fail(ProtoError e) {
        if (failed_) return;
        failed_ = true;
        error_ = e;
    }
    std::size_t remaining() const { return r_.remaining(); }

    void u8(std::uint8_t& out) {
        get(out, [](mc::Reader& r) { return r.read_u8(); });
    }
    void boolean(bool& out) {
        get(out, [](mc::Reader& r) { return r.read_bool(); });
    }
    void i32(std::int32_t& out) {
        get(out, [](mc::Reader& r) { return r.read_i32(); });
    }
    void i64(std::int64_t& out) {
        get(out, [](mc::Reader& r) { return r.read_i64(); });
    }
    void f32(float& out) {
        get(out, [](mc::Reader& r) { return r.read_f32(); });
    }
    void f64(double& out) {
        get(out, [](mc::Reader& r) { return r.read_f64(); });
    }
    void varint(std::int32_t& out) {
        get(out, [](mc::Reader& r) { return r.read_varint(); });
    }
    void uuid(mc::Uuid& out) {
        get(out, [](mc::Reader& r) { return r.read_uuid(); });
    }
    void string(std::string_view& out, std::size_t max_chars) {
        get(out, [max_chars](mc::Reader& r) { return r.read_string(max_chars); });
    }
    void bytes(mc::Bytes& out, std::size_t n) {
        get(out, [n](mc::Reader& r) { return r.read_bytes(n); });
    }
    void rest(mc::Bytes& out) { bytes(out, r_.remaining()); }
    void skip(std::size_t n) {
        if (failed_) return;
        auto s = r_.skip(n);
        if (!s) fail(s.error());
    }
    void text(mc::Spans& out) {
        get(out, [](mc::Reader& r) { return mc::read_text_component(r); });
    }
    void nbt(std::optional<mc::Nbt>& out) {
        get(out, [](mc::Reader& r) { return mc::read_network_nbt(r); });
    }

    template <class T>
    mc::Result<T> done(T&& packet) {
        if (failed_) return error_;
        return std::forward<T>(packet);
    }

  private:
    template <class T, class Read>
    void get(T& out, Read read) {
        if (failed_) return;
        auto v = read(r_);
        if (v) {
            out = std::move(*v);
        } else {
            fail(v.error());
        }
    }

    mc::Reader& r_;
    // A plain flag rather than std::optional: g++ 12 reports a false
    // maybe-uninitialized on the optional's payload.
    bool failed_ = false;
    ProtoError error_ = ProtoError::unexpected_end();
};

// Chat type, sender name and target name: the common tail of the two player
// chat packets.
void read_chat_type_and_names(Fields& f, std::int32_t& chat_type,
                              std::optional<ChatTypeEntry>& inline_type, mc::Spans& sender,
                              std::optional<mc::Spans>& target);

// A "minecraft:chat_type" registry entry: its data's "chat" compound, or the
// built-in entry for the name when the data is absent.
ChatTypeEntry registry_entry(std::string_view name, const std::optional<mc::Nbt>& data);

}  // namespace afk::detail
