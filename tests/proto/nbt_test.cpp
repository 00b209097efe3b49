/*
 * Checks the NBT reader against bytes laid out by hand, from one value of every tag up to input
 * that is malformed, too large or too deep. W appends big-endian bytes through chained calls; a
 * Reader over the result goes to read_network_nbt, which expects the root tag followed straight by
 * its payload, with no root name. read_error reduces that path to a message, empty on success, for
 * tests that compare just the outcome. The tests for cost and for the order of checks call
 * read_nbt directly, because it takes the tag, depth and budget as arguments.
 */
#include "mcproto/nbt.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

using mc::Nbt;
using mc::NbtBudget;
using mc::ProtoError;
using mc::Reader;
using Kind = mc::ProtoError::Kind;

namespace {

using ByteVec = std::vector<std::uint8_t>;

// Small writer for hand-built NBT.
struct W {
    // The writers return W&, so the b at the end of a chain such as W().u8(9).b is an lvalue and
    // is copied into the caller's vector before the temporary W goes away.
    ByteVec b;
    // Keeps the low eight bits of v, which lets the wider writers pass shifted values without
    // masking them first.
    W& u8(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // High byte first: u16(0x8000) appends 80 00, as the cast in u8 drops the upper bits of the
    // second argument.
    W& u16(int v) { return u8(v >> 8).u8(v); }
    // The 64-bit parameter accepts negative counts as well as unsigned bit patterns; the cast then
    // keeps the low 32 bits. i32(-2) appends FF FF FF FE.
    W& i32(std::int64_t v) {
        auto u = static_cast<std::uint32_t>(v);
        return u8(u >> 24).u8(u >> 16).u8(u >> 8).u8(u);
    }
    // Writes the high half first, then the low half, whose upper bits i32 cuts off. i64(-3)
    // appends FF seven times and then FD.
    W& i64(std::int64_t v) {
        auto u = static_cast<std::uint64_t>(v);
        return i32(static_cast<std::int64_t>(u >> 32)).i32(static_cast<std::int64_t>(u));
    }
    // The prefix counts bytes, not characters, and has 16 bits, so s must stay below 65,536 bytes
    // or the prefix no longer matches the data.
    W& str(std::string_view s) {
        u16(static_cast<int>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Adds no length prefix; a caller that builds a string from raw bytes writes the prefix
    // itself.
    W& raw(const ByteVec& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// Tests compare whole messages, so a change to the reader's wording has to be repeated here and in
// the expected reasons.
std::string nbt_error(std::string_view reason) {
    return "geçersiz NBT: " + std::string(reason);
}

// Reads a whole network NBT value; returns the error message or "".
std::string read_error(const ByteVec& in) {
    // Bytes left over behind the value go unnoticed here. Tests that care where reading stops keep
    // their own Reader and look at pos or remaining.
    Reader r(in);
    auto v = mc::read_network_nbt(r);
    return v.ok() ? "" : v.error().message();
}

TEST(Nbt, ReadsEveryTag) {
    // A compound with one entry of every tag, read whole.
    W w;
    w.u8(10);
    w.u8(1).str("b").u8(0xFE);
    w.u8(2).str("s").u16(0x8000);
    w.u8(3).str("i").i32(-2);
    w.u8(4).str("l").i64(0x0102030405060708);
    w.u8(5).str("f").i32(0x3FC00000);          // 1.5f
    // The literal is too large for int64_t and is therefore unsigned; the conversion keeps its
    // bits, which are those of the double.
    w.u8(6).str("d").i64(0xC004000000000000);  // -2.5
    w.u8(7).str("ba").i32(3).u8(1).u8(0xFF).u8(3);
    w.u8(8).str("str").str("hi");
    // A list states its element tag and count once: tag 3, count 2, then the bare payloads 7 and 8
    // with no tags or names.
    w.u8(9).str("li").u8(3).i32(2).i32(7).i32(8);
    w.u8(10).str("c").u8(8).str("k").str("v").u8(0);
    w.u8(11).str("ia").i32(2).i32(-1).i32(5);
    w.u8(12).str("la").i32(1).i64(-3);
    // Closes the root compound; the End tag in the line for "c" closes just the inner one.
    w.u8(0);
    Reader r(w.b);
    auto v = mc::read_network_nbt(r);
    ASSERT_TRUE(v.ok()) << v.error().message();
    // Success and presence are separate: v holds a result, and inside it an optional that is empty
    // for an End tag at the root. Hence the double dereference below.
    ASSERT_TRUE(v->has_value());
    const Nbt& root = **v;
    EXPECT_EQ(r.remaining(), 0u);
    ASSERT_EQ(root.as_compound()->size(), 12u);
    EXPECT_EQ(std::get<std::int8_t>(root.find("b")->value), -2);
    EXPECT_EQ(std::get<std::int16_t>(root.find("s")->value), -32768);
    EXPECT_EQ(std::get<std::int32_t>(root.find("i")->value), -2);
    EXPECT_EQ(std::get<std::int64_t>(root.find("l")->value), 0x0102030405060708);
    EXPECT_EQ(std::get<float>(root.find("f")->value), 1.5f);
    EXPECT_EQ(std::get<double>(root.find("d")->value), -2.5);
    EXPECT_EQ(std::get<std::vector<std::int8_t>>(root.find("ba")->value),
              (std::vector<std::int8_t>{1, -1, 3}));
    EXPECT_EQ(*root.find("str")->as_string(), "hi");
    const auto& li = *root.find("li")->as_list();
    ASSERT_EQ(li.size(), 2u);
    EXPECT_EQ(std::get<std::int32_t>(li[1].value), 8);
    EXPECT_EQ(*root.find("c")->find("k")->as_string(), "v");
    EXPECT_EQ(std::get<std::vector<std::int32_t>>(root.find("ia")->value),
              (std::vector<std::int32_t>{-1, 5}));
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(root.find("la")->value),
              (std::vector<std::int64_t>{-3}));
    EXPECT_EQ(root.find("missing"), nullptr);
    EXPECT_EQ(root.find("b")->find("b"), nullptr);  // not a compound

    // Every strict prefix runs out of data; never another error.
    for (std::size_t cut = 0; cut < w.b.size(); ++cut) {
        // The longest prefix lacks just the final End tag, and even that must count as unfinished.
        ByteVec part(w.b.begin(), w.b.begin() + static_cast<std::ptrdiff_t>(cut));
        Reader pr(part);
        auto pv = mc::read_network_nbt(pr);
        ASSERT_FALSE(pv.ok()) << "cut at " << cut;
        EXPECT_EQ(pv.error().kind, Kind::UnexpectedEnd) << "cut at " << cut;
    }
}

// A lone End tag at the root is a success without a value. It takes one byte, so the 0x42 behind
// it stays unread.
TEST(Nbt, EndTagIsNoValue) {
    ByteVec in{0x00, 0x42};
    Reader r(in);
    auto v = mc::read_network_nbt(r);
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(v->has_value());
    EXPECT_EQ(r.pos(), 1u);
}

TEST(Nbt, CompoundKeepsOrderAndDuplicates) {
    W w;
    w.u8(10).u8(3).str("a").i32(1).u8(3).str("z").i32(2).u8(3).str("a").i32(3).u8(0);
    Reader r(w.b);
    auto v = mc::read_network_nbt(r);
    ASSERT_TRUE(v.ok());
    const auto& c = *(*v)->as_compound();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].first, "a");
    EXPECT_EQ(c[1].first, "z");
    EXPECT_EQ(c[2].first, "a");
    // find returns the first match, so the later "a" with value 3 can be reached only by walking
    // the entries.
    EXPECT_EQ(std::get<std::int32_t>((*v)->find("a")->value), 1);
}

TEST(Nbt, ListShapes) {
    {
        // Element tag End: empty whatever the count, only the header consumed.
        ByteVec in = W().u8(9).u8(0).i32(5).u8(0xAA).b;
        Reader r(in);
        auto v = mc::read_network_nbt(r);
        ASSERT_TRUE(v.ok());
        EXPECT_TRUE((*v)->as_list()->empty());
        // Six bytes are the root tag, the element tag and the four-byte count. The count of 5 is
        // not followed up, so 0xAA stays unread.
        EXPECT_EQ(r.pos(), 6u);
    }
    {
        // A negative count passes with element tag End, while the Errors test expects the same
        // count to fail with element tag 1.
        ByteVec in = W().u8(9).u8(0).i32(-1).b;
        Reader r(in);
        EXPECT_TRUE(mc::read_network_nbt(r).ok());
    }
    {
        // Unknown element tag with no elements reads nothing.
        ByteVec in = W().u8(9).u8(13).i32(0).b;
        Reader r(in);
        auto v = mc::read_network_nbt(r);
        ASSERT_TRUE(v.ok());
        EXPECT_TRUE((*v)->as_list()->empty());
    }
    {
        ByteVec in = W().u8(9).u8(8).i32(2).str("a").str("b").b;
        Reader r(in);
        auto v = mc::read_network_nbt(r);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(*(*v)->as_list()->at(1).as_string(), "b");
    }
}

TEST(Nbt, Errors) {
    struct Case {
        const char* name;
        ByteVec in;
        std::string error;
    };
    const std::string end = ProtoError::unexpected_end().message();
    // Huge counts must give the end-of-data error although they also exceed the budget, so a
    // length is held against the remaining bytes first. Two ints need 8 bytes and find 7; two
    // strings need at least 2 length bytes each, 4 in all, and find 3. 268,435,456 longs take 2^31
    // bytes, one more than a signed 32-bit size can hold.
    const Case cases[] = {
        {"unknown root tag", W().u8(13).b, nbt_error("bilinmeyen etiket")},
        {"unknown tag 255", W().u8(255).b, nbt_error("bilinmeyen etiket")},
        {"unknown entry tag", W().u8(10).u8(13).str("x").u8(0).b, nbt_error("bilinmeyen etiket")},
        {"unknown list element", W().u8(9).u8(13).i32(1).u8(0).b, nbt_error("bilinmeyen etiket")},
        {"negative byte array", W().u8(7).i32(-1).b, nbt_error("negatif uzunluk")},
        {"negative int array", W().u8(11).i32(-5).b, nbt_error("negatif uzunluk")},
        {"negative long array", W().u8(12).i32(INT32_MIN).b, nbt_error("negatif uzunluk")},
        {"negative list", W().u8(9).u8(1).i32(-1).b, nbt_error("negatif uzunluk")},
        {"huge list count", W().u8(9).u8(1).i32(2147483647).u8(0).u8(0).b, end},
        {"huge compound list count", W().u8(9).u8(10).i32(2147483647).b, end},
        {"huge byte array", W().u8(7).i32(2147483647).u8(1).b, end},
        {"huge long array", W().u8(12).i32(268435456).i64(1).b, end},
        {"int array one short", W().u8(11).i32(2).i32(1).u8(0).u8(0).u8(0).b, end},
        {"list of strings under minimum", W().u8(9).u8(8).i32(2).u8(0).u8(0).u8(0).b, end},
        {"compound without end", W().u8(10).u8(1).str("a").u8(1).b, end},
        {"string longer than data", W().u8(8).u16(10).u8('a').b, end},
        {"empty input", ByteVec{}, end},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error(c.in), c.error) << c.name;
    }
}

TEST(Nbt, BudgetBoundary) {
    struct Case {
        std::int32_t n;
        bool ok;
    };
    // A byte array costs 24 plus its length. 24 + 2,097,128 is 2,097,152, the highest total
    // allowed; one byte more is refused.
    for (const Case c : {Case{2'097'128, true}, Case{2'097'129, false}}) {
        W w;
        w.u8(7).i32(c.n);
        // Supplies every announced byte, so that the budget is the one thing that can fail.
        w.b.resize(w.b.size() + static_cast<std::size_t>(c.n), 0x55);
        EXPECT_EQ(read_error(w.b), c.ok ? "" : nbt_error("çok büyük")) << c.n;
    }
}

TEST(Nbt, BudgetCosts) {
    struct Case {
        const char* name;
        std::uint8_t tag;
        ByteVec payload;
        std::uint64_t cost;
    };
    // Plain numbers cost 8 plus their size, strings 36 plus 2 per unit of decoded length, so C0
    // 80, which decodes to a single NUL, costs 38. A list costs 37, plus 4 per element and the
    // elements themselves: 37 + 8 + 2 * 12 for two ints. An element tag of End makes the count of
    // 9 free. A compound entry adds 64, twice its name's length and its value.
    const Case cases[] = {
        {"byte", 1, W().u8(1).b, 9},
        {"short", 2, W().u16(1).b, 10},
        {"int", 3, W().i32(1).b, 12},
        {"long", 4, W().i64(1).b, 16},
        {"float", 5, W().i32(1).b, 12},
        {"double", 6, W().i64(1).b, 16},
        {"byte array", 7, W().i32(3).u8(1).u8(2).u8(3).b, 24 + 3},
        {"string hi", 8, W().str("hi").b, 36 + 4},
        {"string from modified utf-8", 8, W().u16(2).u8(0xC0).u8(0x80).b, 36 + 2},
        {"list of two ints", 9, W().u8(3).i32(2).i32(1).i32(2).b, 37 + 8 + 24},
        {"empty list", 9, W().u8(0).i32(9).b, 37},
        {"compound", 10, W().u8(1).str("ab").u8(1).u8(0).b, 48 + 64 + 4 + 9},
        {"int array", 11, W().i32(2).i32(1).i32(2).b, 24 + 8},
        {"long array", 12, W().i32(1).i64(1).b, 24 + 8},
    };
    for (const auto& c : cases) {
        Reader r(c.payload);
        NbtBudget budget;
        // The tag is an argument, so the payloads above start without a tag byte. Each case gets a
        // fresh budget, since costs add up in it.
        auto v = mc::read_nbt(r, c.tag, 0, budget);
        ASSERT_TRUE(v.ok()) << c.name;
        EXPECT_EQ(budget.used, c.cost) << c.name;
        EXPECT_EQ(r.remaining(), 0u) << c.name;
    }

    // The check comes before the read, and a full budget saturates.
    ByteVec one = W().u8(1).b;
    Reader r(one);
    // A byte costs 9, and a plain addition would wrap round to 5 and look affordable. The sum has
    // to stick at the maximum instead.
    NbtBudget full{UINT64_MAX - 3};
    auto v = mc::read_nbt(r, 1, 0, full);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), nbt_error("çok büyük"));
    EXPECT_EQ(full.used, UINT64_MAX);
    EXPECT_EQ(r.pos(), 0u);
}

// Lists nested `levels` deep (the root list included); the innermost one
// holds `inner_count` bytes.
ByteVec nested_lists(int levels, int inner_count) {
    W w;
    // The loop writes the five-byte header of a list that holds one list. nested_lists(3, 0) gives
    // tag 9, then twice element tag 9 with count 1, then element tag 0 with count 0.
    w.u8(9);
    for (int i = 1; i < levels; ++i)
        w.u8(9).i32(1);
    if (inner_count == 0) {
        w.u8(0).i32(0);
    } else {
        w.u8(1).i32(inner_count);
        for (int i = 0; i < inner_count; ++i)
            w.u8(7);
    }
    return w.b;
}

TEST(Nbt, DepthLimit) {
    // The root is at depth 0, so the innermost of 257 lists is at depth 256, the deepest allowed.
    // A byte inside it would be at 257 and fails; with 256 lists the same byte is at 256 and
    // passes.
    EXPECT_EQ(read_error(nested_lists(257, 0)), "");
    EXPECT_EQ(read_error(nested_lists(257, 1)), nbt_error("çok derin"));
    EXPECT_EQ(read_error(nested_lists(256, 1)), "");

    // The same through compounds: 256 levels below the root.
    W w;
    w.u8(10);
    for (int i = 0; i < 256; ++i)
        w.u8(10).str("");
    // One End tag for each of the 256 nested compounds and one for the root.
    for (int i = 0; i < 257; ++i)
        w.u8(0);
    EXPECT_EQ(read_error(w.b), "");
    W deeper;
    deeper.u8(10);
    // No End tags follow, because the reader must give up on entering depth 257, before it could
    // miss them.
    for (int i = 0; i < 257; ++i)
        deeper.u8(10).str("");
    EXPECT_EQ(read_error(deeper.b), nbt_error("çok derin"));

    // The depth check comes before the tag check.
    Reader r(ByteVec{});
    NbtBudget budget;
    // Tag 13 and depth 257 are both wrong, and the depth error must win. The empty reader shows
    // that it needs no data.
    EXPECT_EQ(mc::read_nbt(r, 13, 257, budget).error().message(), nbt_error("çok derin"));
}

// Thread entry point. result points to a bool on the creating thread's stack, which stays valid
// because that thread joins before it reads the value.
void* read_deepest_tree(void* result) {
    auto in = nested_lists(257, 0);
    Reader r(in);
    auto v = mc::read_network_nbt(r);
    *static_cast<bool*>(result) = v.ok();
    return nullptr;  // the tree is destroyed here, recursively
}

TEST(Nbt, DeepestTreeFitsInASmallStack) {
    // Reading and destroying a tree at the depth limit must not need more
    // than a modest thread stack, also under the sanitizers.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Set explicitly, as a larger default stack could hide growth in the stack used per level.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    bool ok = false;
    ASSERT_EQ(pthread_create(&t, &attr, read_deepest_tree, &ok), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(ok);
}

TEST(Nbt, StringDecoding) {
    struct Case {
        const char* name;
        ByteVec in;
        std::string out;
    };
    // The first two inputs are valid UTF-8 and come out unchanged; the rest are not and are
    // decoded in the modified form. ED A0 BD is D83D and ED B8 80 is DE00, which together make
    // U+1F600. A surrogate without its partner becomes EF BF BD. In C3 41 the second byte still
    // gives its low six bits: 3 * 64 + 1 is U+00C1, written C3 81. Expected strings with a NUL
    // carry an explicit length, or they would end there.
    const Case cases[] = {
        {"plain utf-8", ByteVec{'h', 0xC3, 0xBC}, "h\xC3\xBC"},
        {"utf-8 four bytes", ByteVec{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {"encoded nul", ByteVec{'a', 0xC0, 0x80, 'b'}, std::string("a\0b", 3)},
        {"surrogate pair", ByteVec{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", ByteVec{0xED, 0xA0, 0xBD}, "\xEF\xBF\xBD"},
        {"lone low surrogate", ByteVec{'x', 0xED, 0xB8, 0x80}, "x\xEF\xBF\xBD"},
        {"high then letter", ByteVec{0xED, 0xA0, 0xBD, 'q'}, "\xEF\xBF\xBDq"},
        {"two highs then low", ByteVec{0xED, 0xA0, 0xBD, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"stray continuation", ByteVec{0x80, 'a', 0xC0, 0x80},
         std::string("\xEF\xBF\xBD"
                     "a\0",
                     5)},
        {"truncated three-byte form", ByteVec{0xC0, 0x80, 0xE2, 0x82},
         std::string("\0\xEF\xBF\xBD\xEF\xBF\xBD", 7)},
        {"four-byte lead in modified form", ByteVec{0xC0, 0x80, 0xF0, 'a'},
         std::string("\0\xEF\xBF\xBD"
                     "a",
                     5)},
        {"continuations not checked", ByteVec{0xC0, 0x80, 0xC3, 0x41},
         std::string("\0\xC3\x81", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mc::decode_nbt_string(c.in), c.out) << c.name;
        // Through the reader too, with the cost of the decoded length.
        ByteVec in = W().u8(8).u16(static_cast<int>(c.in.size())).raw(c.in).b;
        Reader r(in);
        auto v = mc::read_network_nbt(r);
        ASSERT_TRUE(v.ok()) << c.name;
        EXPECT_EQ(*(*v)->as_string(), c.out) << c.name;
    }
}

}  // namespace
