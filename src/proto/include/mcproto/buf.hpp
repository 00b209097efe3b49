// Wire primitives of the Minecraft Java protocol: a read cursor over one
// packet, a reusable writer for one outgoing packet, and the codec's single
// error type. Errors are values; nothing here throws or allocates on read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "afk/result.hpp"

namespace mc {

using Bytes = std::span<const std::uint8_t>;

struct ProtoError {
    enum class Kind : std::uint8_t {
        UnexpectedEnd,
        VarIntTooLong,
        InvalidString,
        InvalidNbt,     // text payload
        TooLarge,       // size payload
        InvalidFrame,   // text payload
        Compression,    // text payload
        InvalidPacket,  // text payload
    };

    Kind kind;
    const char* text = "";   // static text for the text-carrying kinds
    std::uint64_t size = 0;  // TooLarge only; never negative

    static ProtoError unexpected_end() { return {Kind::UnexpectedEnd}; }
    static ProtoError varint_too_long() { return {Kind::VarIntTooLong}; }
    static ProtoError invalid_string() { return {Kind::InvalidString}; }
    static ProtoError invalid_nbt(const char* t) { return {Kind::InvalidNbt, t}; }
    static ProtoError too_large(std::uint64_t n) { return {Kind::TooLarge, "", n}; }
    static ProtoError invalid_frame(const char* t) { return {Kind::InvalidFrame, t}; }
    static ProtoError compression(const char* t) { return {Kind::Compression, t}; }
    static ProtoError invalid_packet(const char* t) { return {Kind::InvalidPacket, t}; }

    // The Turkish text shown to the user.
    std::string message() const;

    friend bool operator==(const ProtoError& a, const ProtoError& b) {
        return a.kind == b.kind && std::string_view(a.text) == std::string_view(b.text) &&
               a.size == b.size;
    }
};

// A value or a ProtoError.
template <class T>
using Result = afk::Expected<T, ProtoError>;

// Result of an operation that yields nothing.
using Unit = afk::Unit;
using Status = Result<Unit>;
inline Status ok_status() {
    return Unit{};
}

struct Uuid {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    friend bool operator==(const Uuid&, const Uuid&) = default;
    std::string to_string() const;  // lowercase, hyphenated
};

// Number of bytes the VarInt encoding of v takes.
constexpr std::size_t varint_len(std::uint32_t v) {
    if (v < (1u << 7)) return 1;
    if (v < (1u << 14)) return 2;
    if (v < (1u << 21)) return 3;
    if (v < (1u << 28)) return 4;
    return 5;
}

// Maximum character counts callers pass to read_string.
inline constexpr std::size_t kMaxText = 32767;
inline constexpr std::size_t kMaxShortText = 256;

// Read cursor over one packet body. Views it returns point into the packet.
class Reader {
  public:
    explicit Reader(Bytes data) : data_(data) {}

    Result<std::uint8_t> read_u8();
    Result<std::int8_t> read_i8();
    Result<bool> read_bool();
    Result<std::uint16_t> read_u16();
    Result<std::int16_t> read_i16();
    Result<std::int32_t> read_i32();
    Result<std::int64_t> read_i64();
    Result<float> read_f32();
    Result<double> read_f64();
    Result<std::int32_t> read_varint();
    // Length prefix stays consumed when a later check fails.
    Result<std::string_view> read_string(std::size_t max_chars);
    Result<Bytes> read_bytes(std::size_t n);
    Status skip(std::size_t n);
    Result<Uuid> read_uuid();

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t pos() const { return pos_; }

  private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// One outgoing packet: id VarInt followed by the fields. Reused per
// connection: clear() keeps the capacity.
class PacketWriter {
  public:
    PacketWriter() = default;
    explicit PacketWriter(std::size_t capacity) { buf_.reserve(capacity); }

    void clear() { buf_.clear(); }
    void reserve(std::size_t n) { buf_.reserve(n); }

    void write_u8(std::uint8_t v) { buf_.push_back(v); }
    void write_bool(bool v) { buf_.push_back(v ? 1 : 0); }
    void write_u16(std::uint16_t v);
    void write_i32(std::int32_t v);
    void write_i64(std::int64_t v);
    void write_f32(float v);
    void write_f64(double v);
    void write_varint(std::int32_t v);
    void write_string(std::string_view s);
    void write_bytes(Bytes b);
    void write_uuid(const Uuid& u);

    Bytes bytes() const { return buf_; }
    std::size_t size() const { return buf_.size(); }
    std::vector<std::uint8_t>& buffer() { return buf_; }

  private:
    std::vector<std::uint8_t> buf_;
};

// Appends the VarInt encoding of v (as unsigned 32-bit) to out.
void append_varint(std::vector<std::uint8_t>& out, std::uint32_t v);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(Bytes b);

}  // namespace mc
