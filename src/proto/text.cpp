/*
 * Flattens component trees into styled spans. walk dispatches on the tag: strings go through
 * add_legacy, numbers are printed, and compounds resolve their own style and content before
 * passing that style on to their extra children. Translations fill a template in translate_into,
 * which calls back into walk for each argument. Output is collected in a Builder that joins
 * neighbours of equal style and caps the bytes, while a node counter shared with the argument
 * builders and a depth limit bound the work. Reaching a limit cuts the result short and is not
 * reported as an error.
 */
#include "mcproto/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "text_builder.hpp"

namespace mc {

using detail::add_legacy;
using detail::Builder;
using detail::hex_value;
using detail::kColors;

namespace {

// Shortest text that reads back to the same value, written out without an
// exponent; integral values get no fraction ("1", not "1.0").
template <class F>
std::string float_text(F v) {
    // to_chars gives no digits or exponent for these values, so the parsing below could not handle
    // them.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision argument to_chars writes the shortest digits that round-trip. The
    // scientific form has a fixed layout that is easy to take apart.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // -d.ddde+XX
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits(1, sci[0]);
    // With a single digit the exponent follows directly and there is no point to skip. 1.25e+01
    // gives the digits 125.
    if (e > 1) digits.append(sci.substr(2, e - 2));
    int exp = 0;
    std::string_view exp_text = sci.substr(e + 1);
    bool exp_negative = exp_text.front() == '-';
    // from_chars does not accept a leading plus, so the sign is removed first and applied
    // afterwards.
    exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (exp_negative) exp = -exp;

    // For 1.25e+01 this is 2, so the digits 125 are split into 12.5.
    int point = exp + 1;  // digits before the decimal point
    auto count = static_cast<int>(digits.size());
    if (point <= 0) {
        // 1.25e-03 has point -2: two zeros go between "0." and 125, giving 0.00125.
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= count) {
        // 1.5e+03 has two digits and point 4, so two zeros are appended: 1500.
        out.append(digits);
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// Decimal text of a numeric tag, or nullopt for any other kind.
std::optional<std::string> number_text(const Nbt& n) {
    switch (n.tag()) {
        // to_string promotes the byte to int, so 65 prints as "65" and not as a letter.
        case NbtTag::Byte: return std::to_string(std::get<std::int8_t>(n.value));
        case NbtTag::Short: return std::to_string(std::get<std::int16_t>(n.value));
        case NbtTag::Int: return std::to_string(std::get<std::int32_t>(n.value));
        case NbtTag::Long: return std::to_string(std::get<std::int64_t>(n.value));
        case NbtTag::Float: return float_text(std::get<float>(n.value));
        case NbtTag::Double: return float_text(std::get<double>(n.value));
        default: return std::nullopt;
    }
}

// First entry of each key the walker reads, found in one pass.
struct Keys {
    const Nbt* text = nullptr;
    const Nbt* translate = nullptr;
    const Nbt* with = nullptr;
    const Nbt* fallback = nullptr;
    const Nbt* keybind = nullptr;
    const Nbt* score = nullptr;
    const Nbt* selector = nullptr;
    const Nbt* extra = nullptr;
    const Nbt* color = nullptr;
    const Nbt* bold = nullptr;
    const Nbt* italic = nullptr;
    const Nbt* underlined = nullptr;
    const Nbt* strikethrough = nullptr;
    const Nbt* obfuscated = nullptr;
};

// The result borrows pointers into c, so c must outlive it and stay unchanged. A member is set
// only while null, which makes the first of duplicate keys win, as in Nbt::find.
Keys scan_keys(const NbtCompound& c) {
    Keys k;
    const std::pair<std::string_view, const Nbt * Keys::*> names[] = {
        {"text", &Keys::text},
        {"translate", &Keys::translate},
        {"with", &Keys::with},
        {"fallback", &Keys::fallback},
        {"keybind", &Keys::keybind},
        {"score", &Keys::score},
        {"selector", &Keys::selector},
        {"extra", &Keys::extra},
        {"color", &Keys::color},
        {"bold", &Keys::bold},
        {"italic", &Keys::italic},
        {"underlined", &Keys::underlined},
        {"strikethrough", &Keys::strikethrough},
        {"obfuscated", &Keys::obfuscated},
    };
    for (const auto& [name, value] : c) {
        for (const auto& [key, member] : names) {
            if (name == key) {
                if (k.*member == nullptr) k.*member = &value;
                break;
            }
        }
    }
    return k;
}

// Accepts "#" with exactly six hex digits in either case, or an exact name from kColors. Anything
// else gives nullopt, which merge_keys treats as no colour given.
std::optional<std::uint32_t> parse_color(const Nbt& v) {
    const std::string* s = v.as_string();
    if (s == nullptr) return std::nullopt;
    if (s->size() == 7 && (*s)[0] == '#') {
        std::uint32_t rgb = 0;
        for (std::size_t i = 1; i < 7; ++i) {
            int d = hex_value((*s)[i]);
            if (d < 0) return std::nullopt;
            // Each digit shifts the earlier ones up by four bits, so "#FFAA00" ends as 0xFFAA00.
            rgb = (rgb << 4) | static_cast<std::uint32_t>(d);
        }
        return rgb;
    }
    for (const auto& named : kColors) {
        if (*s == named.name) return named.rgb;
    }
    return std::nullopt;
}

// Nullopt means the value is no usable flag, which differs from false: merge_keys lets false
// switch an inherited flag off but ignores nullopt. JSON booleans arrive here as Byte 0 or 1.
std::optional<bool> parse_flag(const Nbt& v) {
    switch (v.tag()) {
        case NbtTag::Byte: return std::get<std::int8_t>(v.value) != 0;
        case NbtTag::Short: return std::get<std::int16_t>(v.value) != 0;
        case NbtTag::Int: return std::get<std::int32_t>(v.value) != 0;
        case NbtTag::Long: return std::get<std::int64_t>(v.value) != 0;
        case NbtTag::Float: {
            float f = std::get<float>(v.value);
            // The fraction is cut off before the test, so 0.5 counts as false and 1.5 as true.
            return !std::isnan(f) && std::trunc(f) != 0;
        }
        case NbtTag::Double: {
            double d = std::get<double>(v.value);
            return !std::isnan(d) && std::trunc(d) != 0;
        }
        case NbtTag::String: {
            const auto& s = std::get<std::string>(v.value);
            if (s == "true") return true;
            if (s == "false") return false;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Starts from the inherited style and overrides just the fields whose value parses. A malformed
// colour or flag therefore keeps the parent's setting.
Style merge_keys(const Style& inherited, const Keys& k) {
    Style s = inherited;
    if (k.color != nullptr) {
        if (auto rgb = parse_color(*k.color)) s.color = rgb;
    }
    const std::pair<const Nbt*, bool Style::*> flags[] = {
        {k.bold, &Style::bold},
        {k.italic, &Style::italic},
        {k.underlined, &Style::underlined},
        {k.strikethrough, &Style::strikethrough},
        {k.obfuscated, &Style::obfuscated},
    };
    for (const auto& [value, member] : flags) {
        if (value == nullptr) continue;
        if (auto f = parse_flag(*value)) s.*member = *f;
    }
    return s;
}

// Declared ahead because argument rendering and walk_compound recurse into it.
void walk(Builder& b, const Nbt& n, const Style& s, int depth);

// Renders a translation template into b. Each argument is rendered once, on
// its first use, into a list of its own; every use copies its spans.
void translate_into(Builder& b, std::string_view key, const std::string* fallback,
                    std::span<const Nbt> args, const Style& m, int depth) {
    std::string_view tmpl;
    // A built-in template wins over everything the sender supplied. The fallback comes next,
    // except for death messages, and the raw key is shown last.
    if (const char* builtin = builtin_translation(key)) {
        tmpl = builtin;
    } else if (key.starts_with("death.")) {
        // A death message without a template shrinks to its first argument plus this verb, even
        // when a fallback was supplied.
        tmpl = "%s öldü";
    } else if (fallback != nullptr) {
        tmpl = *fallback;
    } else {
        tmpl = key;
    }

    // Rendered arguments by index. Once b is full, copies add nothing, so
    // later renderings are only walked (for the node count) and not kept.
    std::map<std::uint64_t, Spans> rendered;
    bool dropped = false;
    // Advanced by unnumbered placeholders alone. In "%2$s %s" the first picks index 1 and the
    // second still picks index 0.
    std::uint64_t next_arg = 0;
    std::string literal;
    std::size_t i = 0;
    const std::size_t n = tmpl.size();
    while (i < n) {
        std::size_t p = tmpl.find('%', i);
        if (p == std::string_view::npos) {
            literal.append(tmpl.substr(i));
            break;
        }
        literal.append(tmpl.substr(i, p - i));
        std::size_t q = p + 1;
        std::uint64_t index = 0;
        if (q < n && tmpl[q] == '%') {
            literal.push_back('%');
            i = q + 1;
            continue;
        }
        if (q < n && (tmpl[q] == 's' || tmpl[q] == 'd')) {
            index = next_arg++;
            i = q + 1;
        } else if (q < n && tmpl[q] >= '0' && tmpl[q] <= '9') {
            std::size_t r = q;
            std::uint64_t value = 0;
            bool overflow = false;
            for (; r < n && tmpl[r] >= '0' && tmpl[r] <= '9'; ++r) {
                auto digit = static_cast<std::uint64_t>(tmpl[r] - '0');
                // Tests whether value * 10 + digit would overflow before computing it. The loop
                // still consumes the remaining digits, so r ends up behind the whole number.
                if (overflow || value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    overflow = true;
                } else {
                    value = value * 10 + digit;
                }
            }
            if (r + 1 < n && tmpl[r] == '$' && (tmpl[r + 1] == 's' || tmpl[r + 1] == 'd')) {
                // Positions in templates count from 1, so "%2$s" becomes index 1. Zero and an
                // overflowed number both select index 0.
                index = (overflow || value == 0) ? 0 : value - 1;
                i = r + 2;
            } else {
                // Digits without the "$s" or "$d" ending are ordinary text. The percent sign is
                // kept and scanning resumes at the first digit.
                literal.push_back('%');
                i = q;
                continue;
            }
        } else {
            // Covers an unknown letter and a percent sign at the very end, where q equals n and
            // the loop then stops.
            literal.push_back('%');
            i = q;
            continue;
        }

        // The text before the placeholder has to go out first to keep the order. Each piece starts
        // again from m, so a § code does not carry over into the text behind a placeholder.
        add_legacy(b, literal, m);
        literal.clear();
        // Each placeholder counts as a node, even when its argument is already rendered. This
        // bounds templates that repeat one large argument many times; past the limit the rest of
        // the template is dropped.
        if (!b.count_node()) return;
        // A placeholder without a matching argument leaves no text.
        if (index >= args.size()) continue;
        auto it = rendered.find(index);
        if (it == rendered.end()) {
            // Has its own span list and byte cap, but counts nodes in the same counter as b.
            Builder arg(b.nodes());
            walk(arg, args[static_cast<std::size_t>(index)], m, depth + 1);
            it = rendered.emplace(index, b.full() ? Spans{} : arg.take()).first;
        }
        for (const Span& span : it->second) {
            if (b.full()) break;
            b.add(span.text, span.style);
        }
        // No later use can add text, so the stored copies are released once. Entries made after
        // this point are already empty.
        if (b.full() && !dropped) {
            for (auto& [idx, spans] : rendered)
                Spans().swap(spans);
            dropped = true;
        }
    }
    // Writes the text behind the last placeholder, or the whole template if it had none.
    add_legacy(b, literal, m);
}

void walk_compound(Builder& b, const NbtCompound& c, const Style& s, int depth) {
    if (c.size() == 1 && c[0].first.empty()) {
        // NBT's wrapper for list elements of mixed kinds.
        walk(b, c[0].second, s, depth + 1);
        return;
    }
    Keys k = scan_keys(c);
    // Resolved before any content, so that the component's own text and its children both see the
    // merged style.
    Style m = merge_keys(s, k);

    const std::string* str = nullptr;
    // The mere presence of "text" settles the choice: a value that is neither string nor number
    // shows nothing and does not fall through to "translate". The string-valued keys after it are
    // skipped when their type is wrong.
    if (k.text != nullptr) {
        if ((str = k.text->as_string()) != nullptr) {
            add_legacy(b, *str, m);
        } else if (auto num = number_text(*k.text)) {
            b.add(*num, m);
        }
    } else if (k.translate != nullptr && (str = k.translate->as_string()) != nullptr) {
        const std::string* fallback = k.fallback != nullptr ? k.fallback->as_string() : nullptr;
        std::span<const Nbt> args;
        // If "with" is missing or not a list, args stays empty and the placeholders are left
        // blank.
        if (const NbtList* with = k.with != nullptr ? k.with->as_list() : nullptr) args = *with;
        translate_into(b, *str, fallback, args, m, depth);
    } else if (k.keybind != nullptr && (str = k.keybind->as_string()) != nullptr) {
        std::string_view key = *str;
        std::size_t dot = key.rfind('.');
        // Keeps the part behind the last dot, so "key.forward" is shown as [forward]. A key
        // without a dot is used whole.
        if (dot != std::string_view::npos) key.remove_prefix(dot + 1);
        std::string text;
        text.reserve(key.size() + 2);
        text.push_back('[');
        text.append(key);
        text.push_back(']');
        b.add(text, m);
    } else if (k.score != nullptr) {
        // Prefers the value, as string or number, and falls back to the name. These strings go
        // straight to the builder, so § codes in them are not interpreted.
        const Nbt* value = k.score->find("value");
        if (value != nullptr && value->as_string() != nullptr) {
            b.add(*value->as_string(), m);
        } else if (auto num = value != nullptr ? number_text(*value) : std::nullopt) {
            b.add(*num, m);
        } else if (const Nbt* name = k.score->find("name"); name && name->as_string()) {
            b.add(*name->as_string(), m);
        }
    } else if (k.selector != nullptr && (str = k.selector->as_string()) != nullptr) {
        b.add(*str, m);
    }

    // Children follow the component's own content and are visited even when that content was
    // empty.
    if (const NbtList* extra = k.extra != nullptr ? k.extra->as_list() : nullptr) {
        // Every child would be turned away by walk at this depth, so the loop is skipped.
        if (depth + 1 > kTextMaxDepth) return;
        for (const Nbt& child : *extra) {
            if (b.done()) break;
            walk(b, child, m, depth + 1);
        }
    }
}

void walk(Builder& b, const Nbt& n, const Style& s, int depth) {
    // Calls refused for depth or a full list return before counting, so they use up no nodes.
    if (depth > kTextMaxDepth || b.full()) return;
    if (!b.count_node()) return;
    switch (n.tag()) {
        case NbtTag::String: add_legacy(b, *n.as_string(), s); return;
        case NbtTag::List: {
            const NbtList& list = *n.as_list();
            if (list.empty()) return;
            // Later elements behave like children of the first.
            walk(b, list[0], s, depth + 1);
            if (list.size() == 1 || depth + 1 > kTextMaxDepth) return;
            // In [{"text":"a","color":"red"},"b"] the "b" is red too. A first element that is not
            // a compound leaves s as it is.
            Style next = merge_style(s, list[0]);
            for (std::size_t i = 1; i < list.size(); ++i) {
                if (b.done()) break;
                walk(b, list[i], next, depth + 1);
            }
            return;
        }
        case NbtTag::Compound: walk_compound(b, *n.as_compound(), s, depth); return;
        case NbtTag::ByteArray:
        case NbtTag::IntArray:
        case NbtTag::LongArray: return;
        default:
            if (auto num = number_text(n)) b.add(*num, s);
            return;
    }
}

// Turns a span back into a component that walk can read. Flags that are off are left out rather
// than written as 0, so the span can still inherit them from the surrounding style.
Nbt span_component(const Span& span) {
    NbtCompound c;
    c.emplace_back("text", Nbt(span.text));
    if (span.style.color) c.emplace_back("color", Nbt(color_hex(*span.style.color)));
    const std::pair<const char*, bool> flags[] = {
        {"bold", span.style.bold},
        {"italic", span.style.italic},
        {"underlined", span.style.underlined},
        {"strikethrough", span.style.strikethrough},
        {"obfuscated", span.style.obfuscated},
    };
    for (const auto& [name, on] : flags) {
        if (on) c.emplace_back(name, Nbt(static_cast<std::int8_t>(1)));
    }
    return Nbt(std::move(c));
}

}  // namespace

Spans spans_from_nbt(const Nbt& component) {
    // The builder keeps a reference to this counter, so it must outlive b. Each top-level
    // rendering starts again from zero.
    std::size_t nodes = 0;
    Builder b(nodes);
    walk(b, component, Style{}, 0);
    return b.take();
}

Result<Spans> read_text_component(Reader& r) {
    auto v = read_network_nbt(r);
    if (!v) return v.error();
    // An absent component is a valid field and gives an empty list, not an error.
    if (!v->has_value()) return Spans{};
    return spans_from_nbt(**v);
}

// The style applies to the template's literal text and is inherited by each argument.
Spans translate(std::string_view key, const std::string* fallback, std::span<const Nbt> args,
                const Style& style) {
    std::size_t nodes = 0;
    Builder b(nodes);
    translate_into(b, key, fallback, args, style, 0);
    return b.take();
}

// Wraps each span list in one compound with the spans as its extra children, so an argument of
// many spans still fills a single placeholder. The spans pass through walk again and count toward
// the node and byte limits.
Spans translate_with_spans(std::string_view key, std::span<const Spans> args, const Style& style) {
    std::vector<Nbt> components;
    components.reserve(args.size());
    for (const Spans& spans : args) {
        NbtList extra;
        extra.reserve(spans.size());
        for (const Span& span : spans)
            extra.push_back(span_component(span));
        NbtCompound c;
        c.emplace_back("text", Nbt(std::string()));
        c.emplace_back("extra", Nbt(std::move(extra)));
        components.emplace_back(std::move(c));
    }
    return translate(key, nullptr, components, style);
}

std::string plain_text(std::span<const Span> spans) {
    // Summing the sizes first lets the string be allocated once.
    std::size_t total = 0;
    for (const Span& s : spans)
        total += s.text.size();
    std::string out;
    out.reserve(total);
    for (const Span& s : spans)
        out.append(s.text);
    return out;
}

// Applies the component's own style keys alone, not those of its children.
Style merge_style(const Style& inherited, const Nbt& component) {
    const NbtCompound* c = component.as_compound();
    if (c == nullptr) return inherited;
    return merge_keys(inherited, scan_keys(*c));
}

std::string color_hex(std::uint32_t rgb) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(7, '#');
    for (int i = 0; i < 6; ++i) {
        // Fills from the last digit backwards and leaves the "#" at index 0. For 0xFFAA00, i = 0
        // writes '0' at index 6 and i = 5 writes 'f' at index 1. Bits above the lowest 24 are
        // ignored.
        out[static_cast<std::size_t>(6 - i)] = kHex[(rgb >> (4 * i)) & 0xF];
    }
    return out;
}

}  // namespace mc
