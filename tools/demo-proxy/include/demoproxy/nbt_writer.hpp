// The server side of network NBT: a streaming writer for the few compounds
// the demo proxy sends (registry entries, text components), and the text
// component model it fills them from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcproto/nbt.hpp"

namespace demoproxy {

// A chat text component. A component with only `text` set goes out as a
// bare String tag (or a JSON string); anything else as a compound.
struct Text {
    std::string text;
    std::string translate;  // translation key; `with` fills its placeholders
    std::string color;      // a colour name ("gray") or "#rrggbb"; empty: none
    bool bold = false;
    bool italic = false;
    std::vector<Text> with;
    std::vector<Text> extra;

    Text() = default;
    Text(std::string plain) : text(std::move(plain)) {}
    Text(const char* plain) : text(plain) {}

    static Text colored(std::string plain, std::string color_name) {
        Text t(std::move(plain));
        t.color = std::move(color_name);
        return t;
    }
    static Text translated(std::string key, std::vector<Text> args) {
        Text t;
        t.translate = std::move(key);
        t.with = std::move(args);
        return t;
    }
    bool is_plain() const {
        return translate.empty() && color.empty() && !bold && !italic && with.empty() &&
               extra.empty();
    }
};

// The tag ids the client's reader knows them by.
using Tag = mc::NbtTag;

// Appends network NBT to a byte vector. The root has a tag id and no name;
// entries inside compounds have both; list elements have neither. The caller
// keeps the nesting straight: every compound() or root_compound() is closed
// by end(), and a list(name, tag, n) is followed by exactly n payloads.
class NbtWriter {
  public:
    explicit NbtWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void root_compound() { tag(Tag::Compound); }
    void root_string(std::string_view v) {
        tag(Tag::String);
        string_payload(v);
    }

    void byte(std::string_view name, std::int8_t v);
    void int32(std::string_view name, std::int32_t v);
    void string(std::string_view name, std::string_view v);
    void compound(std::string_view name);
    void list(std::string_view name, Tag element, std::int32_t count);
    void end() { tag(Tag::End); }

    // Payloads without tag or name: list elements and the root's body.
    void string_payload(std::string_view v);
    void int32_payload(std::int32_t v);

  private:
    void tag(Tag t) { out_.push_back(static_cast<std::uint8_t>(t)); }
    void named(Tag t, std::string_view name) {
        tag(t);
        string_payload(name);
    }

    std::vector<std::uint8_t>& out_;
};

// UTF-8 to Java's modified UTF-8: NUL as C0 80, characters above U+FFFF as
// two three-byte surrogates. Invalid input bytes become U+FFFD. The result
// is cut at a character boundary to fit the 65,535-byte length field.
std::string to_modified_utf8(std::string_view utf8);

// Writes a text component as a network NBT root (tag id + payload).
void write_text_nbt(std::vector<std::uint8_t>& out, const Text& text);
// The same component as JSON, for the login-state Disconnect.
std::string text_json(const Text& text);

}  // namespace demoproxy
