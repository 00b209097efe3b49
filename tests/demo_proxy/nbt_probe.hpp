// A minimal network NBT reader for the demo proxy's tests: just the tags the
// proxy writes, so that its output is checked by an independent decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcproto/buf.hpp"

namespace demoproxy::testing {

// Decodes NBT bytes into a tree of Tag values that can then be searched by name or flattened to
// text. read_root takes the type id and hands over to read_payload, which calls itself for list
// elements and compound entries while advancing one shared Reader. A failure at any depth makes
// the whole read fail, so read_root never returns a half-filled tree.
struct Tag {
    std::uint8_t id = 0;
    std::int64_t number = 0;  // Byte, Int, Long
    std::string string;
    std::vector<Tag> list;
    std::vector<std::pair<std::string, Tag>> compound;

    // The first match wins if a name repeats. The pointer refers into compound, so it lasts only
    // while that vector is unchanged.
    const Tag* find(std::string_view name) const {
        for (const auto& [k, v] : compound)
            if (k == name) return &v;
        return nullptr;
    }
    // A tag that is present but not a string gives an empty string, not "<missing>".
    std::string str(std::string_view name) const {
        const Tag* t = find(name);
        return t ? t->string : std::string("<missing>");
    }
};

inline bool read_payload(mc::Reader& r, std::uint8_t id, Tag& out, int depth = 0) {
    out.id = id;
    // The root has depth 0, so 64 levels of nesting below it pass and the 65th fails, which bounds
    // the recursion.
    if (depth > 64) return false;
    auto read_name = [&](std::string& s) {
        auto len = r.read_u16();
        if (!len) return false;
        auto b = r.read_bytes(*len);
        if (!b) return false;
        s.assign(b->begin(), b->end());
        return true;
    };
    switch (id) {
        case 1: {
            auto v = r.read_i8();
            out.number = v ? *v : 0;
            return v.ok();
        }
        case 3: {
            auto v = r.read_i32();
            out.number = v ? *v : 0;
            return v.ok();
        }
        case 4: {
            auto v = r.read_i64();
            out.number = v ? *v : 0;
            return v.ok();
        }
        case 8: return read_name(out.string);
        case 9: {
            auto elem = r.read_u8();
            auto n = r.read_i32();
            // Checked before the resize, so a bad count cannot force a huge allocation; an empty
            // list passes whatever its element id.
            if (!elem || !n || *n < 0 || static_cast<std::size_t>(*n) > r.remaining()) return false;
            out.list.resize(static_cast<std::size_t>(*n));
            for (auto& t : out.list)
                if (!read_payload(r, *elem, t, depth + 1)) return false;
            return true;
        }
        case 10:
            for (;;) {
                auto tag = r.read_u8();
                if (!tag) return false;
                // The end marker has no name or payload, so it must be tested before read_name.
                if (*tag == 0) return true;
                std::pair<std::string, Tag> entry;
                if (!read_name(entry.first) || !read_payload(r, *tag, entry.second, depth + 1))
                    return false;
                out.compound.push_back(std::move(entry));
            }
        default: return false;
    }
}

// A root tag (id, then payload; no name).
inline std::optional<Tag> read_root(mc::Reader& r) {
    auto id = r.read_u8();
    Tag t;
    if (!id || !read_payload(r, *id, t)) return std::nullopt;
    return t;
}

// The text of a component: its "text" and the text of its "extra" in order.
inline std::string plain(const Tag& t) {
    // Elements of "extra" may be bare strings: text "a" with extra "b" and {text: "c"} gives
    // "abc".
    if (t.id == 8) return t.string;
    std::string s = t.str("text");
    if (const Tag* extra = t.find("extra"))
        for (const auto& e : extra->list)
            s += plain(e);
    return s;
}

}  // namespace demoproxy::testing
