/*
 * Parses binary NBT from a Reader into an Nbt tree, treating the input as untested. A root tag
 * byte without a name selects the payload, read_into dispatches on it, and lists and compounds
 * call read_into again for their children while the other tags end in read_leaf. One NbtBudget is
 * passed by reference through the whole descent, so the cost of siblings and nested values adds
 * up. Element counts are compared with the bytes left, and charged, before storage is sized from
 * them. The first error stops the parse and the partly built tree is dropped.
 */
#include "mcproto/nbt.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mc {

// Linear scan in stored order, so with duplicate names the first entry wins. Null means either
// that this is not a compound or that the name is absent. The pointer refers into the compound and
// goes stale when the compound grows.
const Nbt* Nbt::find(std::string_view name) const {
    const auto* c = as_compound();
    if (c == nullptr) return nullptr;
    for (const auto& [k, v] : *c) {
        if (k == name) return &v;
    }
    return nullptr;
}

namespace {

constexpr const char* kTooDeep = "çok derin";
constexpr const char* kUnknownTag = "bilinmeyen etiket";
constexpr const char* kTooLarge = "çok büyük";
constexpr const char* kNegative = "negatif uzunluk";

// Adds cost to the running estimate (saturating) and reports whether the
// tree is still within the limit.
bool charge(NbtBudget& budget, std::uint64_t cost) {
    // Unsigned addition wraps, so a sum below the old total means overflow. Pinning the total at
    // the maximum keeps a wrapped value from looking small.
    std::uint64_t sum = budget.used + cost;
    budget.used = sum < budget.used ? std::numeric_limits<std::uint64_t>::max() : sum;
    return budget.used <= kNbtMaxBudget;
}

// Smallest payload an element of a list can have, for the count check.
std::size_t min_payload(std::uint8_t tag) {
    // For variable-sized kinds this is the header alone: 2 bytes of string length, 4 bytes of
    // array count, or 1 + 4 bytes of element tag and count for a list. A compound needs at least
    // its end tag.
    switch (static_cast<NbtTag>(tag)) {
        case NbtTag::Short:
        case NbtTag::String: return 2;
        case NbtTag::Int:
        case NbtTag::Float:
        case NbtTag::ByteArray:
        case NbtTag::IntArray:
        case NbtTag::LongArray: return 4;
        case NbtTag::List: return 5;
        case NbtTag::Long:
        case NbtTag::Double: return 8;
        // Must not be zero, because read_list divides by this value. An unknown tag passes the
        // count check and fails later in read_leaf, on the first element.
        default: return 1;  // Byte, Compound, unknown
    }
}

// Encodes one code point, for example U+00E9 as C3 A9. The decoder below passes no surrogates and
// nothing above U+10FFFF, and neither is checked here.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Java's modified UTF-8: 16-bit units (NUL as C0 80, supplementary
// characters as surrogate pairs), joined back into real UTF-8 as we go.
std::string decode_modified_utf8(Bytes b) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(b.size() + 8);
    std::uint32_t high = 0;  // pending high surrogate, 0 when none
    auto unit = [&](std::uint32_t u) {
        bool is_high = u >= 0xD800 && u <= 0xDBFF;
        bool is_low = u >= 0xDC00 && u <= 0xDFFF;
        if (high != 0) {
            if (is_low) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600.
                put_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                high = 0;
                return;
            }
            // The pending half has no partner. It becomes U+FFFD, and the current unit is still
            // handled below, since it may itself open a new pair.
            put_utf8(out, kReplacement);
            high = 0;
        }
        if (is_high) {
            high = u;
        } else {
            put_utf8(out, is_low ? kReplacement : u);
        }
    };
    std::size_t i = 0;
    const std::size_t n = b.size();
    while (i < n) {
        std::uint32_t c = b[i];
        if (c < 0x80) {
            unit(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
            // C0 80 comes out as 0 here, which is how this encoding writes NUL.
            unit(((c & 0x1F) << 6) | (b[i + 1] & 0x3Fu));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
            unit(((c & 0x0F) << 12) | ((b[i + 1] & 0x3Fu) << 6) | (b[i + 2] & 0x3Fu));
            i += 3;
        } else {
            // A stray byte, or a sequence cut off by the end of the input, costs one replacement
            // character. Decoding resumes at the very next byte.
            unit(kReplacement);
            i += 1;
        }
    }
    // The text ended while a high surrogate was still waiting for its partner.
    if (high != 0) put_utf8(out, kReplacement);
    return out;
}

// The 16-bit prefix counts encoded bytes, not characters.
Result<std::string> read_nbt_string(Reader& r) {
    auto len = r.read_u16();
    if (!len) return len.error();
    auto bytes = r.read_bytes(*len);
    if (!bytes) return bytes.error();
    return decode_nbt_string(*bytes);
}

template <class T>
Status read_array(Reader& r, NbtBudget& budget, Nbt& out) {
    auto count = r.read_i32();
    if (!count) return count.error();
    // Checked before the cast, which would turn a negative count into a huge size.
    if (*count < 0) return ProtoError::invalid_nbt(kNegative);
    auto n = static_cast<std::size_t>(*count);
    // Dividing the remaining bytes avoids the overflow a multiplication could have. An IntArray
    // claiming 10 elements with 36 bytes left fails here, as 36 / 4 = 9, before any allocation.
    if (r.remaining() / sizeof(T) < n) return ProtoError::unexpected_end();
    if (!charge(budget, 24 + sizeof(T) * n)) return ProtoError::invalid_nbt(kTooLarge);
    std::vector<T> values(n);
    if constexpr (sizeof(T) == 1) {
        auto raw = r.read_bytes(n);
        if (!raw) return raw.error();
        // The data pointer of an empty vector may be null, which memcpy does not accept even for
        // zero bytes.
        if (n != 0) std::memcpy(values.data(), raw->data(), n);
    } else {
        // Wider elements go through the Reader one by one, since a raw copy would tie the values
        // to the host's byte order.
        for (auto& v : values) {
            auto y = [&r] {
                if constexpr (sizeof(T) == 4) {
                    return r.read_i32();
                } else {
                    return r.read_i64();
                }
            }();
            if (!y) return y.error();
            v = *y;
        }
    }
    out.value = std::move(values);
    return ok_status();
}

// Recursion goes through this function with an out-parameter so each level
// of a deep tree costs one small frame.
Status read_into(Reader& r, std::uint8_t tag, int depth, NbtBudget& budget, Nbt& out);

template <class T, class ReadFn>
Status read_number(Reader& r, NbtBudget& budget, std::uint64_t cost, Nbt& out, ReadFn read) {
    if (!charge(budget, cost)) return ProtoError::invalid_nbt(kTooLarge);
    auto v = (r.*read)();
    if (!v) return v.error();
    // Naming T picks the variant alternative explicitly, so the stored kind does not depend on a
    // conversion.
    out.value.emplace<T>(*v);
    return ok_status();
}

Status read_list(Reader& r, int depth, NbtBudget& budget, Nbt& out) {
    auto elem = r.read_u8();
    if (!elem) return elem.error();
    auto count = r.read_i32();
    if (!count) return count.error();
    if (!charge(budget, 37)) return ProtoError::invalid_nbt(kTooLarge);
    auto& list = out.value.emplace<NbtList>();
    if (*elem == 0) return ok_status();  // an empty list, whatever the count
    if (*count < 0) return ProtoError::invalid_nbt(kNegative);
    auto n = static_cast<std::size_t>(*count);
    // Three Long elements with 20 bytes left fail at once: 20 / 8 = 2.
    if (r.remaining() / min_payload(*elem) < n) return ProtoError::unexpected_end();
    if (!charge(budget, 4 * static_cast<std::uint64_t>(n))) {
        return ProtoError::invalid_nbt(kTooLarge);
    }
    // An element in memory can be much larger than its smallest payload, so the up-front
    // reservation is capped. Beyond 1024 the list grows as elements are really parsed.
    list.reserve(std::min<std::size_t>(n, 1024));
    for (std::size_t i = 0; i < n; ++i) {
        list.emplace_back();
        // The element is created first and filled in place. The reference stays valid because the
        // nested call appends only inside that element.
        auto st = read_into(r, *elem, depth + 1, budget, list.back());
        if (!st) return st.error();
    }
    return ok_status();
}

// A compound has no count, so entries are read until the end tag 0. Duplicate names are kept in
// order, and Nbt::find returns the first of them.
Status read_compound(Reader& r, int depth, NbtBudget& budget, Nbt& out) {
    if (!charge(budget, 48)) return ProtoError::invalid_nbt(kTooLarge);
    auto& entries = out.value.emplace<NbtCompound>();
    for (;;) {
        auto tag = r.read_u8();
        if (!tag) return tag.error();
        if (*tag == 0) return ok_status();
        auto name = read_nbt_string(r);
        if (!name) return name.error();
        // Charged after decoding, because the cost uses the decoded size. The 16-bit length prefix
        // limits how much one name can take before this check.
        if (!charge(budget, 64 + 2 * static_cast<std::uint64_t>(name->size()))) {
            return ProtoError::invalid_nbt(kTooLarge);
        }
        entries.emplace_back(std::move(*name), Nbt{});
        auto st = read_into(r, *tag, depth + 1, budget, entries.back().second);
        if (!st) return st.error();
    }
}

// Everything that cannot recurse, kept out of the recursive frames.
[[gnu::noinline]] Status read_leaf(Reader& r, std::uint8_t tag, NbtBudget& budget, Nbt& out) {
    switch (tag) {
        case 1: return read_number<std::int8_t>(r, budget, 9, out, &Reader::read_i8);
        case 2: return read_number<std::int16_t>(r, budget, 10, out, &Reader::read_i16);
        case 3: return read_number<std::int32_t>(r, budget, 12, out, &Reader::read_i32);
        case 4: return read_number<std::int64_t>(r, budget, 16, out, &Reader::read_i64);
        case 5: return read_number<float>(r, budget, 12, out, &Reader::read_f32);
        case 6: return read_number<double>(r, budget, 16, out, &Reader::read_f64);
        case 7: return read_array<std::int8_t>(r, budget, out);
        case 8: {
            auto s = read_nbt_string(r);
            if (!s) return s.error();
            if (!charge(budget, 36 + 2 * static_cast<std::uint64_t>(s->size()))) {
                return ProtoError::invalid_nbt(kTooLarge);
            }
            out.value = std::move(*s);
            return ok_status();
        }
        case 11: return read_array<std::int32_t>(r, budget, out);
        case 12: return read_array<std::int64_t>(r, budget, out);
        // Tags 9 and 10 are taken by read_into before this call, so what lands here is 0 or a
        // number above 12.
        default: return ProtoError::invalid_nbt(kUnknownTag);
    }
}

Status read_into(Reader& r, std::uint8_t tag, int depth, NbtBudget& budget, Nbt& out) {
    // Leaves count as a level too: a value at exactly kNbtMaxDepth is accepted, and one level
    // deeper fails before its payload is read.
    if (depth > kNbtMaxDepth) return ProtoError::invalid_nbt(kTooDeep);
    if (tag == 9) return read_list(r, depth, budget, out);
    if (tag == 10) return read_compound(r, depth, budget, out);
    return read_leaf(r, tag, budget, out);
}

}  // namespace

// Valid UTF-8 is kept byte for byte. The modified forms of NUL and of characters above U+FFFF are
// invalid in standard UTF-8, so trying the standard form first does not misread them.
std::string decode_nbt_string(Bytes b) {
    if (is_valid_utf8(b)) return std::string(b.begin(), b.end());
    return decode_modified_utf8(b);
}

// The caller has already consumed the tag byte. Passing the same budget to several calls makes
// them share one limit.
Result<Nbt> read_nbt(Reader& r, std::uint8_t tag, int depth, NbtBudget& budget) {
    Nbt out;
    auto st = read_into(r, tag, depth, budget, out);
    if (!st) return st.error();
    return out;
}

// An empty optional means the sender wrote tag 0, meaning no value, which is distinct from a read
// error. The budget starts fresh for each root.
Result<std::optional<Nbt>> read_network_nbt(Reader& r) {
    auto tag = r.read_u8();
    if (!tag) return tag.error();
    if (*tag == 0) return std::optional<Nbt>();
    NbtBudget budget;
    auto v = read_nbt(r, *tag, 0, budget);
    if (!v) return v.error();
    return std::optional<Nbt>(std::move(*v));
}

}  // namespace mc
