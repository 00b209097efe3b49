#include "mcproto/buf.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using mc::ProtoError;
using mc::Reader;
using Kind = mc::ProtoError::Kind;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    return {v.begin(), v.end()};
}

TEST(Varint, DecodesTable) {
    struct Case {
        std::vector<std::uint8_t> in;
        std::int32_t value;
        std::size_t used;
    };
    const Case cases[] = {
        {bytes({0x00}), 0, 1},
        {bytes({0x01}), 1, 1},
        {bytes({0x7F}), 127, 1},
        {bytes({0x80, 0x01}), 128, 2},
        {bytes({0xAC, 0x02}), 300, 2},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07}), 2147483647, 5},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), -1, 5},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1, 5},  // bits 4-6 of byte 5 dropped
        {bytes({0x80, 0x80, 0x80, 0x80, 0x08}), -2147483648, 5},
    };
    for (const auto& c : cases) {
        Reader r(c.in);
        auto v = r.read_varint();
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*v, c.value);
        EXPECT_EQ(r.pos(), c.used);
    }
}

TEST(Varint, ErrorsLeavePosition) {
    {
        auto in = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80});
        Reader r(in);
        auto v = r.read_varint();
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().kind, Kind::VarIntTooLong);
        EXPECT_EQ(r.pos(), 0u);
    }
    {
        auto in = bytes({0x05, 0x80});
        Reader r(in);
        ASSERT_TRUE(r.read_u8().ok());
        auto v = r.read_varint();
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().kind, Kind::UnexpectedEnd);
        EXPECT_EQ(r.pos(), 1u);
    }
    {
        auto in = bytes({0xFF, 0xFF, 0xFF, 0xFF});  // fifth byte missing
        Reader r(in);
        EXPECT_EQ(r.read_varint().error().kind, Kind::UnexpectedEnd);
        EXPECT_EQ(r.pos(), 0u);
    }
}

TEST(Varint, EncodesAndMeasures) {
    struct Case {
        std::int32_t v;
        std::vector<std::uint8_t> out;
    };
    const Case cases[] = {
        {0, bytes({0x00})},
        {300, bytes({0xAC, 0x02})},
        {774, bytes({0x86, 0x06})},
        {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& c : cases) {
        mc::PacketWriter w;
        w.write_varint(c.v);
        EXPECT_EQ(std::vector<std::uint8_t>(w.bytes().begin(), w.bytes().end()), c.out);
        EXPECT_EQ(mc::varint_len(static_cast<std::uint32_t>(c.v)), c.out.size());
    }
    EXPECT_EQ(mc::varint_len((1u << 21) - 1), 3u);
    EXPECT_EQ(mc::varint_len(1u << 21), 4u);
    EXPECT_EQ(mc::varint_len(0xFFFFFFFFu), 5u);
}

TEST(Reader, StringLimitsAndValidity) {
    auto make = [](std::size_t n, char fill) {
        mc::PacketWriter w;
        w.write_string(std::string(n, fill));
        return std::vector<std::uint8_t>(w.bytes().begin(), w.bytes().end());
    };
    {
        auto in = make(48, 'a');
        Reader r(in);
        auto s = r.read_string(16);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s->size(), 48u);
        EXPECT_EQ(r.remaining(), 0u);
    }
    {
        auto in = make(49, 'a');
        Reader r(in);
        EXPECT_EQ(r.read_string(16).error().kind, Kind::InvalidString);
    }
    {
        auto in = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F});  // length -1
        Reader r(in);
        EXPECT_EQ(r.read_string(16).error().kind, Kind::InvalidString);
    }
    {
        auto in = bytes({0x02, 0xC3, 0x28});
        Reader r(in);
        EXPECT_EQ(r.read_string(16).error().kind, Kind::InvalidString);
    }
    {
        auto in = bytes({0x05, 'a', 'b'});  // promises more than there is
        Reader r(in);
        EXPECT_EQ(r.read_string(16).error().kind, Kind::UnexpectedEnd);
        EXPECT_EQ(r.pos(), 1u);  // the length prefix stays consumed
    }
    {
        auto in = bytes({0x04, 0xF0, 0x9F, 0x98, 0x80});  // one 4-byte character
        Reader r(in);
        auto s = r.read_string(16);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(*s, "\xF0\x9F\x98\x80");
    }
}

TEST(Reader, FixedWidthRoundTrip) {
    mc::PacketWriter w;
    w.write_u8(0xFE);
    w.write_bool(true);
    w.write_u16(0xBEEF);
    w.write_i32(-123456);
    w.write_i64(-1234567890123LL);
    w.write_f32(2.5f);
    w.write_f64(-0.125);
    w.write_uuid({0x0102030405060708ULL, 0x090A0B0C0D0E0F10ULL});
    std::vector<std::uint8_t> buf(w.bytes().begin(), w.bytes().end());
    EXPECT_EQ(buf[2], 0xBE);  // big-endian
    Reader r(buf);
    EXPECT_EQ(*r.read_u8(), 0xFE);
    EXPECT_TRUE(*r.read_bool());
    EXPECT_EQ(*r.read_u16(), 0xBEEF);
    EXPECT_EQ(*r.read_i32(), -123456);
    EXPECT_EQ(*r.read_i64(), -1234567890123LL);
    EXPECT_EQ(*r.read_f32(), 2.5f);
    EXPECT_EQ(*r.read_f64(), -0.125);
    auto u = r.read_uuid();
    EXPECT_EQ(u->hi, 0x0102030405060708ULL);
    EXPECT_EQ(u->lo, 0x090A0B0C0D0E0F10ULL);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Reader, ShortReadsFailWithoutMoving) {
    auto in = bytes({0x02, 0x00, 0x00, 0x00});
    Reader r(in);
    EXPECT_TRUE(*r.read_bool());  // any non-zero byte is true
    EXPECT_EQ(r.read_i32().error().kind, Kind::UnexpectedEnd);
    EXPECT_EQ(r.pos(), 1u);
    EXPECT_EQ(r.read_i64().error().kind, Kind::UnexpectedEnd);
    EXPECT_EQ(r.read_uuid().error().kind, Kind::UnexpectedEnd);
    EXPECT_EQ(r.read_bytes(4).error().kind, Kind::UnexpectedEnd);
    EXPECT_FALSE(r.skip(4).ok());
    EXPECT_EQ(r.pos(), 1u);
    auto b = r.read_bytes(3);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->size(), 3u);
}

TEST(ProtoError, Messages) {
    EXPECT_EQ(ProtoError::unexpected_end().message(), "paket beklenenden kısa");
    EXPECT_EQ(ProtoError::varint_too_long().message(), "VarInt çok uzun");
    EXPECT_EQ(ProtoError::invalid_string().message(), "geçersiz metin");
    EXPECT_EQ(ProtoError::invalid_nbt("çok derin").message(), "geçersiz NBT: çok derin");
    EXPECT_EQ(ProtoError::too_large(5000000).message(), "paket çok büyük (5000000 bayt)");
    EXPECT_EQ(ProtoError::invalid_frame("uzunluk").message(), "geçersiz çerçeve: uzunluk");
    EXPECT_EQ(ProtoError::compression("bozuk zlib verisi").message(),
              "sıkıştırma hatası: bozuk zlib verisi");
    EXPECT_EQ(ProtoError::invalid_packet("sohbet tipi parametreleri").message(),
              "geçersiz paket: sohbet tipi parametreleri");
}

TEST(Utf8, Validation) {
    struct Case {
        std::vector<std::uint8_t> in;
        bool ok;
    };
    const Case cases[] = {
        {bytes({'a', 'b'}), true},
        {bytes({0xC3, 0xA7}), true},               // ç
        {bytes({0xC0, 0x80}), false},              // overlong NUL
        {bytes({0xED, 0xA0, 0x80}), false},        // surrogate
        {bytes({0xF4, 0x90, 0x80, 0x80}), false},  // above U+10FFFF
        {bytes({0xE2, 0x80}), false},              // truncated
        {bytes({0x80}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mc::is_valid_utf8(c.in), c.ok);
}

TEST(Uuid, Text) {
    mc::Uuid u{0xb50ad385829d3141ULL, 0xa2167e7d7539ba7fULL};
    EXPECT_EQ(u.to_string(), "b50ad385-829d-3141-a216-7e7d7539ba7f");
}

}  // namespace
