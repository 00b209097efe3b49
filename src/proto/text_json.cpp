/*
 * Reads components from JSON and writes spans back to it. Parser events build an Nbt tree in
 * NbtSax, and spans_from_nbt renders that tree, so JSON and NBT input share one walker. Text that
 * fails to parse is rendered as a legacy string instead of giving an error.
 */
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcproto/text.hpp"

namespace mc {

namespace {

// Builds the component tree straight from the parser's events, with the
// nesting limit enforced here (the parser itself has none).
class NbtSax {
  public:
    Nbt root;

    bool null() { return put(Nbt(std::string())); }
    // NBT has no boolean, so it becomes a byte, which the style flags accept.
    bool boolean(bool v) { return put(Nbt(static_cast<std::int8_t>(v ? 1 : 0))); }
    bool number_integer(std::int64_t v) { return put(Nbt(v)); }
    bool number_unsigned(std::uint64_t v) {
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return put(Nbt(static_cast<std::int64_t>(v)));
        }
        // Values above the signed 64-bit range become doubles and may lose their low digits.
        return put(Nbt(static_cast<double>(v)));
    }
    bool number_float(double v, const std::string&) { return put(Nbt(v)); }
    bool string(std::string& v) { return put(Nbt(std::move(v))); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Nbt(NbtCompound())); }
    bool key(std::string& k) {
        // Held until the value arrives. For a nested container add() uses it on opening, before
        // the inner keys overwrite it.
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Nbt(NbtList())); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // Returns the slot where the value was stored, which open() then pushes as the new innermost
    // container.
    Nbt* add(Nbt&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Nbt* top = stack_.back();
        if (auto* list = std::get_if<NbtList>(&top->value)) {
            list->push_back(std::move(v));
            return &list->back();
        }
        // Cannot be null, since open() is called with lists and compounds alone.
        auto* entries = std::get_if<NbtCompound>(&top->value);
        entries->emplace_back(std::move(key_), std::move(v));
        return &entries->back().second;
    }
    bool put(Nbt&& v) {
        add(std::move(v));
        return true;
    }
    // A container's slot stays put while it is open: only the innermost
    // open container grows.
    bool open(Nbt&& container) {
        // Returning false aborts the parse, so the 129th nested container makes the whole input
        // count as not JSON.
        if (stack_.size() >= static_cast<std::size_t>(kJsonMaxNesting)) return false;
        stack_.push_back(add(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Nbt*> stack_;
    std::string key_;
};

std::optional<Nbt> parse_json_component(std::string_view json) {
    // The parser would skip a byte order mark; JSON text has none.
    if (json.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    NbtSax sax;
    // Strict mode also rejects text behind the first value, so "12 abc" is not taken as the number
    // 12.
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &sax,
                                   nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false)) {
        return std::nullopt;
    }
    return std::move(sax.root);
}

// Shared by both overloads. Only "text" is always written; an absent colour and flags that are off
// are omitted.
template <class Json>
void span_to_json(Json& j, const Span& span) {
    j = Json::object();
    j["text"] = span.text;
    if (span.style.color) j["color"] = color_hex(*span.style.color);
    if (span.style.bold) j["bold"] = true;
    if (span.style.italic) j["italic"] = true;
    if (span.style.underlined) j["underlined"] = true;
    if (span.style.strikethrough) j["strikethrough"] = true;
    if (span.style.obfuscated) j["obfuscated"] = true;
}

}  // namespace

Spans spans_from_json(std::string_view json) {
    auto component = parse_json_component(json);
    // A bare word such as hello is not JSON and ends here, while 42 parses and is rendered as a
    // number.
    if (!component) return spans_from_legacy(json);
    return spans_from_nbt(*component);
}

void to_json(nlohmann::json& j, const Span& span) {
    span_to_json(j, span);
}

void to_json(nlohmann::ordered_json& j, const Span& span) {
    span_to_json(j, span);
}

}  // namespace mc
