// Network NBT reader with hard limits on depth and on an estimate of the
// memory the tree needs, so a hostile server cannot make us allocate freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mcproto/buf.hpp"

namespace mc {

struct Nbt;
using NbtList = std::vector<Nbt>;
using NbtCompound = std::vector<std::pair<std::string, Nbt>>;

enum class NbtTag : std::uint8_t {
    End = 0,
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    ByteArray = 7,
    String = 8,
    List = 9,
    Compound = 10,
    IntArray = 11,
    LongArray = 12,
};

// One value of the tree. The variant index equals the tag id minus one.
struct Nbt {
    using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float,
                               double, std::vector<std::int8_t>, std::string, NbtList,
                               NbtCompound, std::vector<std::int32_t>, std::vector<std::int64_t>>;
    Value value;

    NbtTag tag() const { return static_cast<NbtTag>(value.index() + 1); }
    bool is_compound() const { return tag() == NbtTag::Compound; }
    // First entry with exactly this name (byte comparison); null if none or
    // not a compound.
    const Nbt* find(std::string_view name) const;
    const std::string* as_string() const { return std::get_if<std::string>(&value); }
    const NbtList* as_list() const { return std::get_if<NbtList>(&value); }
    const NbtCompound* as_compound() const { return std::get_if<NbtCompound>(&value); }
};

inline constexpr int kNbtMaxDepth = 256;
inline constexpr std::uint64_t kNbtMaxBudget = 2'097'152;

// Running size estimate of one read; additions saturate.
struct NbtBudget {
    std::uint64_t used = 0;
};

// Reads one tag id byte, then that tag's payload (no root name). Tag 0
// gives no value.
Result<std::optional<Nbt>> read_network_nbt(Reader& r);

// Reads the payload of one tag at the given depth against the budget.
Result<Nbt> read_nbt(Reader& r, std::uint8_t tag, int depth, NbtBudget& budget);

// Decodes an NBT string payload: UTF-8 as is, otherwise Java modified UTF-8.
std::string decode_nbt_string(Bytes b);

}  // namespace mc
