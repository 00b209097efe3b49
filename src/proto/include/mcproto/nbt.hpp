// Network NBT reader with hard limits on depth and on an estimate of the
// memory the tree needs, so a hostile server cannot make us allocate freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
    using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                               std::vector<std::int8_t>, std::string, NbtList, NbtCompound,
                               std::vector<std::int32_t>, std::vector<std::int64_t>>;
    Value value;

    // Declared constructors, not an aggregate: instantiating
    // std::pair<std::string, Nbt> would otherwise need Nbt's variant
    // complete too early, which clang rejects.
    Nbt();
    template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Nbt> && std::is_constructible_v<Value, T>)
        Nbt(T&& v)
        : value(std::forward<T>(v)) {}

    NbtTag tag() const;
    bool is_compound() const { return tag() == NbtTag::Compound; }
    // First entry with exactly this name (byte comparison); null if none or
    // not a compound.
    const Nbt* find(std::string_view name) const;
    const std::string* as_string() const;
    const NbtList* as_list() const;
    const NbtCompound* as_compound() const;
};

// Defined out of the class for the same reason.
inline Nbt::Nbt() = default;
inline NbtTag Nbt::tag() const {
    return static_cast<NbtTag>(value.index() + 1);
}
inline const std::string* Nbt::as_string() const {
    return std::get_if<std::string>(&value);
}
inline const NbtList* Nbt::as_list() const {
    return std::get_if<NbtList>(&value);
}
inline const NbtCompound* Nbt::as_compound() const {
    return std::get_if<NbtCompound>(&value);
}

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
