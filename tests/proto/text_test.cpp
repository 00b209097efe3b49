/*
 * Checks how text components from JSON, NBT and § coded strings turn into lists of styled spans.
 * Each table pairs an input with the exact spans or plain text expected, so how neighbours of
 * equal style merge is tested along with the content. S and spans build the expected lists, while
 * str, compound and list build NBT trees without going through the wire format. Further tests pin
 * the limits on depth, nodes and output bytes, the translation templates and the JSON form of a
 * span. PrintTo stands in namespace mc because gtest finds it by argument-dependent lookup.
 */
#include "mcproto/text.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mc {
// Readable failure output for span lists.
void PrintTo(const Span& s, std::ostream* os) {
    *os << '{' << nlohmann::ordered_json(s).dump() << '}';
}
}  // namespace mc

using mc::Nbt;
using mc::NbtCompound;
using mc::NbtList;
using mc::Span;
using mc::Spans;
using mc::Style;

namespace {

// Span builder: S("x").c(0xFF5555).b()
struct S {
    // Starts with a default style; the setters change it in place and return *this, so a chain
    // ends in an S& that converts to Span.
    Span span;
    explicit S(std::string text) { span.text = std::move(text); }
    S& c(std::uint32_t rgb) {
        span.style.color = rgb;
        return *this;
    }
    S& b() {
        span.style.bold = true;
        return *this;
    }
    S& i() {
        span.style.italic = true;
        return *this;
    }
    S& u() {
        span.style.underlined = true;
        return *this;
    }
    S& st() {
        span.style.strikethrough = true;
        return *this;
    }
    S& o() {
        span.style.obfuscated = true;
        return *this;
    }
    // Implicit on purpose of use: push_back(s) in spans and the initialisation of a Span from a
    // chain both depend on it.
    operator Span() const { return span; }
};

// Does no merging. Expected lists must therefore be written in merged form, S("abc") rather than
// three spans of equal style.
Spans spans(std::initializer_list<S> list) {
    Spans out;
    for (const auto& s : list)
        out.push_back(s);
    return out;
}

Nbt str(std::string s) {
    return Nbt(std::move(s));
}

// Entries keep their order and duplicates, which the MergeStyle test uses to give "color" twice.
Nbt compound(std::initializer_list<std::pair<std::string, Nbt>> entries) {
    return Nbt(NbtCompound(entries));
}

Nbt list(std::initializer_list<Nbt> items) {
    return Nbt(NbtList(items));
}

// Counts UTF-8 bytes, not characters, to match the unit of the output cap.
std::size_t total_bytes(const Spans& s) {
    return mc::plain_text(s).size();
}

// Colour names and § codes share these values: "red" in a component and §c in a string are both
// expected as kRed.
constexpr std::uint32_t kRed = 0xFF5555;
constexpr std::uint32_t kGold = 0xFFAA00;
constexpr std::uint32_t kAqua = 0x55FFFF;
constexpr std::uint32_t kBlue = 0x5555FF;
constexpr std::uint32_t kGray = 0xAAAAAA;
constexpr std::uint32_t kWhite = 0xFFFFFF;

struct JsonCase {
    const char* name;
    std::string json;
    Spans out;
};

// Goes on after a mismatch and prints the JSON with the case name, so one run shows every failing
// case.
void check_json(const std::vector<JsonCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(mc::spans_from_json(c.json), c.out) << c.name << ": " << c.json;
    }
}

// Style flows from parent to child, and a child's own value, false included, replaces the
// inherited one. In a list the first element acts as the parent of the others, which is why "y"
// after an aqua "x" is aqua too and the two merge into "xy".
TEST(TextJson, Components) {
    // A compound whose sole key is empty stands for the value it wraps; with a second key next to
    // it nothing is rendered. §r inside a component returns to that component's own style, so B in
    // the blue text is blue, not uncoloured.
    check_json({
        {"text, colour and a bold child",
         R"({"text":"Merhaba","color":"red","extra":[{"text":" dünya","bold":true}]})",
         spans({S("Merhaba").c(kRed), S(" dünya").c(kRed).b()})},
        {"list after a plain string", R"(["a",{"text":"b","color":"gold"},"c"])",
         spans({S("a"), S("b").c(kGold), S("c")})},
        {"list takes the first element's style", R"([{"text":"x","color":"aqua"},"y"])",
         spans({S("xy").c(kAqua)})},
        {"child false turns off inherited true",
         R"({"text":"a","bold":true,"extra":[{"text":"b","bold":false}]})",
         spans({S("a").b(), S("b")})},
        {"siblings start from the parent",
         R"({"text":"","color":"red","extra":[{"text":"a","color":"blue"},{"text":"b"}]})",
         spans({S("a").c(kBlue), S("b").c(kRed)})},
        {"every flag", R"({"text":"f","bold":1,"italic":"true","underlined":true,
                            "strikethrough":2.7,"obfuscated":true})",
         spans({S("f").b().i().u().st().o()})},
        {"equal styles merge", R"(["a","b",{"text":"c"}])", spans({S("abc")})},
        {"string root", R"("düz")", spans({S("düz")})},
        {"legacy codes in text", R"({"text":"§cA§rB","color":"blue"})",
         spans({S("A").c(kRed), S("B").c(kBlue)})},
        {"empty compound", R"({})", {}},
        {"unknown keys ignored", R"({"text":"t","clickEvent":{"action":"x"}})", spans({S("t")})},
        {"duplicate keys: first wins", R"({"text":"a","text":"b","color":"red","color":"blue"})",
         spans({S("a").c(kRed)})},
        {"mixed-kind wrapper", R"({"":"hi"})", spans({S("hi")})},
        {"two entries are no wrapper", R"({"":"hi","x":1})", {}},
        {"null is empty", "null", {}},
        {"whitespace around", " \t\r\n{\"text\":\"a\"} \t\r\n", spans({S("a")})},
    });
}

// The first usable key decides the content, in the order text, translate, keybind, score,
// selector. A text or score key of the wrong kind still wins and renders nothing, while translate
// and keybind are passed over when they are not strings. extra is appended after whichever content
// was chosen.
TEST(TextJson, ContentPriority) {
    check_json({
        {"text before translate", R"({"translate":"disconnect.lost","text":"t"})", spans({S("t")})},
        {"text of wrong kind still wins", R"({"text":{},"translate":"disconnect.lost"})", {}},
        {"numeric text", R"({"text":5})", spans({S("5")})},
        {"translate", R"({"translate":"multiplayer.player.joined","with":["Ali"]})",
         spans({S("Ali oyuna katıldı")})},
        {"translate not a string goes on", R"({"translate":5,"keybind":"key.jump"})",
         spans({S("[jump]")})},
        {"keybind", R"({"keybind":"key.inventory"})", spans({S("[inventory]")})},
        {"keybind without dot", R"({"keybind":"sneak"})", spans({S("[sneak]")})},
        {"keybind not a string goes on", R"({"keybind":1,"selector":"@p"})", spans({S("@p")})},
        {"score value", R"({"score":{"name":"n","value":"42"}})", spans({S("42")})},
        {"score numeric value", R"({"score":{"name":"n","value":7}})", spans({S("7")})},
        {"score name", R"({"score":{"name":"n","value":[]}})", spans({S("n")})},
        {"score hides selector", R"({"score":"x","selector":"@p"})", {}},
        {"selector", R"({"selector":"@a"})", spans({S("@a")})},
        {"no § processing outside text", R"({"selector":"§cX"})", spans({S("§cX")})},
        {"content then extra", R"({"keybind":"key.jump","extra":["!"]})", spans({S("[jump]!")})},
        {"extra not a list", R"({"text":"a","extra":"b"})", spans({S("a")})},
    });
}

// A value that can't be read as a colour or flag leaves the inherited one in place; it does not
// reset it. Numbers lose their fraction before the test against zero, so 0.5 counts as 0 and is
// false, while -1.5 counts as -1 and is true. A colour needs # and six hex digits, or a lower-case
// name.
TEST(TextJson, StyleValues) {
    check_json({
        {"hex colour either case", R"({"text":"a","color":"#FF00aA"})",
         spans({S("a").c(0xFF00AA)})},
        {"five hex digits inherit",
         R"({"text":"","color":"blue","extra":[{"text":"a","color":"#12345"}]})",
         spans({S("a").c(kBlue)})},
        {"upper-case name inherits",
         R"({"text":"","color":"blue","extra":[{"text":"a","color":"RED"}]})",
         spans({S("a").c(kBlue)})},
        {"non-hex digit", R"({"text":"a","color":"#12345g"})", spans({S("a")})},
        {"colour not a string", R"({"text":"a","color":16711680})", spans({S("a")})},
        {"bold 0.5 is false", R"({"text":"","bold":true,"extra":[{"text":"a","bold":0.5}]})",
         spans({S("a")})},
        {"bold -1.5 is true", R"({"text":"a","bold":-1.5})", spans({S("a").b()})},
        {"bold yes inherits", R"({"text":"","bold":true,"extra":[{"text":"a","bold":"yes"}]})",
         spans({S("a").b()})},
        {"bold string false", R"({"text":"","bold":true,"extra":[{"text":"a","bold":"false"}]})",
         spans({S("a")})},
        {"bold list inherits", R"({"text":"a","bold":[1]})", spans({S("a")})},
    });
}

// Doubles print with the fewest digits that identify them and without an exponent.
// 18446744073709551615 doesn't fit a long; as a double its shortest digits are 18446744073709552,
// and three zeros fill it up to 20 places. That differs from the exact value of the double, which
// ends in 1616.
TEST(TextJson, Numbers) {
    check_json({
        {"integer", "123", spans({S("123")})},
        {"negative", "-45", spans({S("-45")})},
        {"long min", "-9223372036854775808", spans({S("-9223372036854775808")})},
        {"long max", "9223372036854775807", spans({S("9223372036854775807")})},
        {"beyond long is a double", "18446744073709551615", spans({S("18446744073709552000")})},
        {"integral double", "1.0", spans({S("1")})},
        {"fraction", "1.5", spans({S("1.5")})},
        {"shortest", "0.1", spans({S("0.1")})},
        {"large without exponent", "1e20", spans({S("100000000000000000000")})},
        {"small without exponent", "1.5e-7", spans({S("0.00000015")})},
        {"true", "true", spans({S("1")})},
        {"false", "false", spans({S("0")})},
    });

    struct Case {
        const char* name;
        Nbt value;
        std::string out;
    };
    // A float is shortened as a float: 0.1f gives 0.1, not the longer digits of the same value
    // widened to double. 5e-324 has its 5 in the 324th decimal place, hence 323 zeros before it.
    const Case cases[] = {
        {"byte", Nbt(std::int8_t{-5}), "-5"},
        {"short", Nbt(std::int16_t{300}), "300"},
        {"int", Nbt(std::int32_t{-70000}), "-70000"},
        {"float shortest", Nbt(0.1f), "0.1"},
        {"float integral", Nbt(16777216.0f), "16777216"},
        {"double", Nbt(123456.789), "123456.789"},
        {"negative zero", Nbt(-0.0), "-0"},
        {"tiny", Nbt(5e-324), "0." + std::string(323, '0') + "5"},
        {"huge", Nbt(1e21), "1" + std::string(21, '0')},
        {"nan", Nbt(std::nan("")), "NaN"},
        {"infinity", Nbt(-std::numeric_limits<double>::infinity()), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mc::plain_text(mc::spans_from_nbt(c.value)), c.out) << c.name;
    }
    // Numeric arrays are not text and render nothing, unlike single numbers.
    EXPECT_TRUE(mc::spans_from_nbt(Nbt(std::vector<std::int32_t>{1, 2})).empty());
    EXPECT_TRUE(mc::spans_from_nbt(Nbt(std::vector<std::int8_t>{1})).empty());
}

// When parsing fails, the whole input becomes legacy text: nothing is cut away, and § codes in it
// take effect. The parser is strict, so a comment, a byte order mark, a form feed, a second value
// or a number too large for a double is enough to fail. Empty input gives no spans at all.
TEST(TextJson, MalformedFallsBackToLegacy) {
    check_json({
        {"not json", "{bad", spans({S("{bad")})},
        {"plain words", "Merhaba dünya", spans({S("Merhaba dünya")})},
        {"legacy codes", "§cuyarı", spans({S("uyarı").c(kRed)})},
        {"trailing garbage", R"({"text":"a"} x)", spans({S(R"({"text":"a"} x)")})},
        {"second value", R"("a" "b")", spans({S(R"("a" "b")")})},
        {"form feed is no whitespace", "\"a\"\f", spans({S("\"a\"\f")})},
        {"byte order mark", "\xEF\xBB\xBF\"a\"", spans({S("\xEF\xBB\xBF\"a\"")})},
        {"comment", "/*c*/\"a\"", spans({S("/*c*/\"a\"")})},
        {"number overflow", "1e400", spans({S("1e400")})},
        {"lone surrogate escape", R"("\ud800")", spans({S(R"("\ud800")")})},
        {"empty", "", {}},
    });
}

std::string nested_arrays(int levels, const std::string& inner) {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(TextJson, NestingLimit) {
    // 128 levels parse (and render nothing: the string sits below depth 64);
    // 129 levels are a parse error, so the input is shown as legacy text.
    EXPECT_TRUE(mc::spans_from_json(nested_arrays(128, "\"x\"")).empty());
    std::string too_deep = nested_arrays(129, "\"x\"");
    EXPECT_EQ(mc::spans_from_json(too_deep), spans({S(too_deep)}));

    // Each "extra" holds an object, not a list, and is ignored, so 128 nested objects parse but
    // render nothing.
    std::string objects;
    for (int i = 0; i < 128; ++i)
        objects += "{\"extra\":";
    EXPECT_TRUE(mc::spans_from_json(objects + "1" + std::string(128, '}')).empty());
    // One array around 128 objects makes 129 levels, so arrays and objects count towards the same
    // limit. The result is the input itself, shown as text.
    std::string deeper = "[" + objects + "1" + std::string(128, '}') + "]";
    EXPECT_EQ(mc::plain_text(mc::spans_from_json(deeper)), deeper);

    // Shallow enough to render.
    EXPECT_EQ(mc::spans_from_json(nested_arrays(64, "\"x\"")), spans({S("x")}));
    EXPECT_TRUE(mc::spans_from_json(nested_arrays(65, "\"x\"")).empty());
}

TEST(TextWalk, DepthCut) {
    // A chain of "extra" children, each with its depth as text: depths 0 to
    // 64 render, 65 and below do not.
    Nbt node = compound({{"text", str("d70")}});
    // Builds the chain from the inside out, ending with d0 as the root. The list around each child
    // adds no level of its own: the child of depth d is at d + 1, otherwise the text would stop
    // near d32.
    for (int d = 69; d >= 0; --d) {
        node = compound({{"text", str("d" + std::to_string(d))}, {"extra", list({node})}});
    }
    std::string expected;
    for (int d = 0; d <= 64; ++d)
        expected += "d" + std::to_string(d);
    EXPECT_EQ(mc::plain_text(mc::spans_from_nbt(node)), expected);

    // List elements are one level down: a list nested 64 deep still renders.
    Nbt deep = str("z");
    // list receives a copy of deep before the assignment replaces it, so each pass wraps the
    // previous tree once more.
    for (int d = 0; d < 64; ++d)
        deep = list({deep});
    EXPECT_EQ(mc::plain_text(mc::spans_from_nbt(deep)), "z");
    deep = list({deep});
    EXPECT_EQ(mc::plain_text(mc::spans_from_nbt(deep)), "");
}

TEST(TextWalk, NodeLimit) {
    // Root compound is node 1; only 9,999 of its children fit.
    NbtList children(20'000, str("x"));
    Nbt root = compound({{"text", str("")}, {"extra", Nbt(std::move(children))}});
    EXPECT_EQ(mc::plain_text(mc::spans_from_nbt(root)), std::string(9'999, 'x'));

    // Placeholders count too: root (1), first placeholder (2), its argument
    // rendered once (3), then one per placeholder up to node 10,000.
    std::string tmpl;
    // From the second placeholder on, placeholder k is node k + 2, so the 9,998th is node 10,000
    // and the last to render. The text up to there takes 39,992 bytes of template, more than the
    // 32,768 byte cap, which shows that the cap applies to the output and not to the template.
    for (int i = 0; i < 12'000; ++i)
        tmpl += "%1$s";
    Nbt t =
        compound({{"translate", str("x.y")}, {"fallback", str(tmpl)}, {"with", list({str("a")})}});
    EXPECT_EQ(mc::plain_text(mc::spans_from_nbt(t)), std::string(9'998, 'a'));
}

TEST(TextWalk, ByteCap) {
    std::string ascii(40'000, 'a');
    EXPECT_EQ(total_bytes(mc::spans_from_legacy(ascii)), 32'768u);

    // 3-byte characters: the cut falls inside one and backs off to 32,766.
    std::string euros;
    // 13,334 characters of 3 bytes are 40,002 bytes. Of these 10,922 fit whole, which makes
    // 32,766; the next one would end at 32,769.
    for (int i = 0; i < 13'334; ++i)
        euros += "€";
    Spans cut = mc::spans_from_legacy(euros);
    EXPECT_EQ(total_bytes(cut), 32'766u);
    // The length alone could be right with a broken character at the end, so the cut text is also
    // checked as UTF-8. It is all in cut[0] because the style never changes.
    EXPECT_TRUE(mc::is_valid_utf8(
        mc::Bytes(reinterpret_cast<const std::uint8_t*>(cut[0].text.data()), cut[0].text.size())));

    // Across many pieces with changing styles: still exactly 32,768.
    NbtList pieces;
    // The bold flag alternates so that neighbours can't merge, and each piece stays a span of its
    // own. 327 pieces of 100 bytes make 32,700, and the 328th is cut to the 68 bytes left.
    for (int i = 0; i < 400; ++i) {
        pieces.push_back(compound({{"text", str(std::string(100, 'b'))},
                                   {"bold", Nbt(static_cast<std::int8_t>(i % 2))}}));
    }
    Nbt root = compound({{"text", str("")}, {"extra", Nbt(std::move(pieces))}});
    Spans many = mc::spans_from_nbt(root);
    EXPECT_EQ(total_bytes(many), 32'768u);
    EXPECT_EQ(many.size(), 328u);
    EXPECT_EQ(many.back().text.size(), 68u);
}

// A colour, in the short or the §x form, clears the format flags set before it, so a flag has to
// follow its colour. §r goes back to the starting style, which is the default one here.
TEST(TextLegacy, Codes) {
    struct Case {
        const char* name;
        std::string in;
        Spans out;
    };
    // The §x form needs six more pairs, one hex digit each: §1§2§a§B§c§d gives 12ABCD. With fewer,
    // §x is dropped and the pairs act as ordinary codes, so §F§F sets white twice. An unknown code
    // is removed together with its §, a multi-byte character such as € in full. Broken UTF-8 is
    // replaced by EF BF BD and doesn't disturb the codes around it.
    const Case cases[] = {
        {"colour, bold, reset", "§cKırmızı §lkalın§r düz",
         spans({S("Kırmızı ").c(kRed), S("kalın").c(kRed).b(), S(" düz")})},
        {"hex colour", "§x§F§F§0§0§0§0Z", spans({S("Z").c(0xFF0000)})},
        {"short hex is ordinary codes", "§x§F§FZ", spans({S("Z").c(kWhite)})},
        {"hex then bold", "§x§1§2§a§B§c§dB§lC",
         spans({S("B").c(0x12ABCD), S("C").c(0x12ABCD).b()})},
        {"hex resets flags", "§l§x§0§0§0§0§0§1A", spans({S("A").c(0x000001)})},
        {"colour resets flags", "§l§n§cA", spans({S("A").c(kRed)})},
        {"upper-case codes", "§CA§LB", spans({S("A").c(kRed), S("B").c(kRed).b()})},
        {"all format codes", "§k§l§m§n§oA", spans({S("A").b().i().u().st().o()})},
        {"unknown code dropped", "a§zb§", spans({S("ab")})},
        {"non-ASCII code dropped whole", "a§€b", spans({S("ab")})},
        {"section at the end", "abc§", spans({S("abc")})},
        {"only codes", "§c§l", {}},
        {"no codes", "düz metin", spans({S("düz metin")})},
        {"reset to root", "§cA§rB", spans({S("A").c(kRed), S("B")})},
        {"invalid UTF-8 repaired", "a\xFF§cb\xC3",
         spans({S("a\xEF\xBF\xBD"), S("b\xEF\xBF\xBD").c(kRed)})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mc::spans_from_legacy(c.in), c.out) << c.name;
    }
}

// The template is the built-in text if there is one, else the fallback, else the key itself. Only
// its % placeholders are filled in; a known key ignores the fallback entirely.
TEST(TextTranslate, Templates) {
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> fallback;
        std::vector<Nbt> args;
        std::string out;
    };
    // Indexes count from 1. Index 0, and one too large for 64 bits, select the first argument,
    // while 18446744073709551615 still fits and points past the end, which gives nothing.
    // Positional placeholders leave the running counter alone: "%s %1$s %s" takes a, a, then b. %%
    // gives one percent sign, and a % that starts no known placeholder stays as it is.
    const Case cases[] = {
        {"built-in", "multiplayer.player.joined", {}, {str("Ali")}, "Ali oyuna katıldı"},
        {"built-in beats fallback",
         "multiplayer.player.left",
         "F %s",
         {str("Ali")},
         "Ali oyundan ayrıldı"},
        {"death prefix", "death.attack.sting", {}, {str("Ali")}, "Ali öldü"},
        {"death prefix beats fallback", "death.attack.sting", "F %s", {str("Ali")}, "Ali öldü"},
        {"fallback", "foo.bar", "F %s", {str("Ali")}, "F Ali"},
        {"key itself", "foo.bar", {}, {str("Ali")}, "foo.bar"},
        {"positional", "x", "%2$s %1$s", {str("a"), str("b")}, "b a"},
        {"escaped percent", "x", "%%s", {str("a")}, "%s"},
        {"missing argument", "x", "[%s]", {}, "[]"},
        {"index past the end", "x", "[%3$s]", {str("a"), str("b")}, "[]"},
        {"index zero is the first", "x", "%0$s", {str("a"), str("b")}, "a"},
        {"index overflow is the first",
         "x",
         "%99999999999999999999999$d",
         {str("a"), str("b")},
         "a"},
        {"largest index", "x", "%18446744073709551615$s", {str("a")}, ""},
        {"%d like %s", "x", "%d-%s", {str("a"), str("b")}, "a-b"},
        {"positional does not advance", "x", "%s %1$s %s", {str("a"), str("b")}, "a a b"},
        {"other percent kept", "x", "100% %x %5 %1$x %", {str("a")}, "100% %x %5 %1$x %"},
        {"number argument", "x", "n=%s", {Nbt(std::int32_t{7})}, "n=7"},
        {"line break template",
         "multiplayer.disconnect.banned.reason",
         {},
         {str("hile")},
         "Bu sunucudan yasaklandın.\nSebep: hile"},
    };
    for (const auto& c : cases) {
        // A null pointer stands for no fallback. Otherwise it points into the case table, which
        // outlives the call.
        Spans out = mc::translate(c.key, c.fallback ? &*c.fallback : nullptr, c.args, Style{});
        EXPECT_EQ(mc::plain_text(out), c.out) << c.name;
    }
}

// The template is processed in the pieces between placeholders, and each piece starts again from
// the translation's style. In §cA%sB the red covers just A, and in §c%s!§r? the colour ends at the
// placeholder before any text is drawn, so all of a!? is plain.
TEST(TextTranslate, Styles) {
    check_json({
        {"arguments inherit the translation's style",
         R"({"translate":"chat.type.text","color":"gray",
             "with":[{"text":"Ali","color":"gold"},"selam"]})",
         spans({S("<").c(kGray), S("Ali").c(kGold), S("> selam").c(kGray)})},
        {"legacy codes in the template", R"({"translate":"x","fallback":"§c%s!§r?","with":["a"]})",
         spans({S("a!?")})},
        {"§ state ends at a placeholder", R"({"translate":"x","fallback":"§cA%sB","with":["a"]})",
         spans({S("A").c(kRed), S("aB")})},
        {"with not a list", R"({"translate":"x","fallback":"[%s]","with":"a"})", spans({S("[]")})},
        {"fallback not a string", R"({"translate":"x.y","fallback":1})", spans({S("x.y")})},
    });

    Style m;
    m.color = kGray;
    // These arguments are already spans. Sender keeps its own gold and bold, while "selam " has no
    // colour, takes grey from m and merges with the "> " before it.
    Spans sender = spans({S("Ali").c(kGold).b()});
    // § codes in an argument's text still take effect: §c turns "dünya" red and clears the italic
    // flag set on its span.
    Spans message = spans({S("selam "), S("§cdünya").i()});
    std::vector<Spans> args{sender, message};
    EXPECT_EQ(mc::translate_with_spans("chat.type.text", args, m),
              spans({S("<").c(kGray), S("Ali").c(kGold).b(), S("> selam ").c(kGray),
                     S("dünya").c(kRed)}));  // a colour code clears the flags
    EXPECT_EQ(mc::plain_text(
                  mc::translate_with_spans("commands.message.display.incoming", args, Style{})),
              "Ali sana fısıldıyor: selam dünya");
}

// Built-in templates come back raw, with %s still in them and line breaks as real newline
// characters.
TEST(TextTranslate, BuiltinTable) {
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"chat.type.text", "<%s> %s"},
        {"chat.disabled.options", "Sohbet istemci ayarlarında kapalı"},
        {"command.context.here", "<--[BURADA]"},
        {"commands.message.display.outgoing", "%s adlı oyuncuya fısıldıyorsun: %s"},
        {"death.attack.explosion.player", "%s, %s tarafından havaya uçuruldu"},
        {"disconnect.endOfStream", "Akışın sonu"},
        {"disconnect.genericReason", "%s"},
        {"multiplayer.disconnect.banned_ip.expiration", "\nYasağın bitişi: %s"},
        {"multiplayer.disconnect.unsigned_chat", "İmzasız sohbet mesajı alındı"},
        {"multiplayer.player.joined.renamed", "%s (önceden %s) oyuna katıldı"},
    };
    for (const auto& c : cases) {
        const char* t = mc::builtin_translation(c.key);
        ASSERT_NE(t, nullptr) << c.key;
        EXPECT_STREQ(t, c.text) << c.key;
    }
    // Keys match in full and by case. The start of a key, a trailing dot, a capital letter and the
    // empty key all yield null and not a neighbouring entry.
    for (const char* missing :
         {"", "chat.type", "chat.type.text.", "Chat.type.text", "death.", "zzz"}) {
        EXPECT_EQ(mc::builtin_translation(missing), nullptr) << missing;
    }
}

TEST(TextNbt, Components) {
    // An NBT component from the wire, with a Byte flag and a wrapper list.
    std::vector<std::uint8_t> in = {
        0x0A,                                            // compound
        0x08, 0x00, 0x04, 't',  'e',  'x',  't',         // "text":
        0x00, 0x02, 'h',  'i',                           //   "hi"
        0x01, 0x00, 0x04, 'b',  'o',  'l',  'd',  1,     // "bold": 1b
        0x09, 0x00, 0x05, 'e',  'x',  't',  'r',  'a',   // "extra": list of compounds
        0x0A, 0x00, 0x00, 0x00, 0x02,                    //
        0x08, 0x00, 0x00, 0x00, 0x01, '!',  0x00,        //   {"": "!"}
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00,  // {"": 7}
        0x00,
    };
    // Elements of an NBT list share one tag, so the string "!" and the int 7 arrive wrapped in
    // compounds with an empty name. Both are unwrapped, inherit bold from the root and merge with
    // "hi" into one span.
    mc::Reader r(in);
    auto v = mc::read_text_component(r);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, spans({S("hi!7").b()}));
    EXPECT_EQ(r.remaining(), 0u);

    // An End tag at the root is a valid component without text, not an error.
    std::vector<std::uint8_t> none = {0x00};
    mc::Reader rn(none);
    auto empty = mc::read_text_component(rn);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    std::vector<std::uint8_t> bad = {0x0D};
    mc::Reader rb(bad);
    EXPECT_EQ(mc::read_text_component(rb).error().message(), "geçersiz NBT: bilinmeyen etiket");

    // The string announces 5 bytes and has 1. The error keeps its kind on the way through the text
    // layer, so callers can tell short data from malformed data.
    std::vector<std::uint8_t> cut = {0x08, 0x00, 0x05, 'a'};
    mc::Reader rc(cut);
    EXPECT_EQ(mc::read_text_component(rc).error().kind, mc::ProtoError::Kind::UnexpectedEnd);
}

TEST(TextStyle, MergeStyle) {
    Style inherited;
    inherited.bold = true;
    inherited.color = kBlue;
    // A float flag works like a number: 1.0 is true and NaN is false, so bold here switches off
    // the inherited true. Of the two colours the first wins, as with duplicate keys elsewhere.
    Style merged = mc::merge_style(inherited, compound({{"italic", Nbt(1.0f)},
                                                        {"bold", Nbt(std::nanf(""))},
                                                        {"color", str("#00ff00")},
                                                        {"color", str("red")}}));
    Style expected;
    expected.italic = true;
    expected.color = 0x00FF00;
    EXPECT_EQ(merged, expected);
    // Something that is not a compound carries no style keys and leaves the inherited style as it
    // was.
    EXPECT_EQ(mc::merge_style(inherited, str("x")), inherited);
    // A flag set to false equals one never set, so 0 for underlined changes nothing when the
    // parent has none.
    EXPECT_EQ(mc::merge_style(inherited, compound({{"underlined", Nbt(std::int64_t{0})}})),
              inherited);
}

// The colour and the flags appear only when set, so a plain span is just its text. The
// ordered_json comparisons also fix the order of the keys.
TEST(TextSpan, JsonForm) {
    Span full = S("a").c(0x0000AA).b().i().u().st().o();
    EXPECT_EQ(nlohmann::ordered_json(full).dump(),
              R"({"text":"a","color":"#0000aa","bold":true,"italic":true,"underlined":true,)"
              R"("strikethrough":true,"obfuscated":true})");
    EXPECT_EQ(nlohmann::ordered_json(Span(S("ş").u())).dump(), R"({"text":"ş","underlined":true})");
    // Compared as a JSON value, so the key order plays no part here. Colours have lower-case
    // digits and are padded to six, which keeps the leading zero in 0a0b0c.
    nlohmann::json j = Span(S("x").c(0x0A0B0C));
    EXPECT_EQ(j, (nlohmann::json{{"text", "x"}, {"color", "#0a0b0c"}}));
    EXPECT_EQ(mc::color_hex(0), "#000000");
    EXPECT_EQ(mc::plain_text(spans({S("a"), S("b").b(), S("c")})), "abc");
}

}  // namespace

namespace {

void* render_deepest(void* result) {
    // Translations nested through their arguments past the depth limit, and
    // JSON nested to its limit.
    Nbt node =
        compound({{"translate", str("x")}, {"fallback", str("%s")}, {"with", list({str("d")})}});
    // Makes 71 nested translations, more than the depth limit lets through, so the innermost "d"
    // is never reached.
    for (int d = 0; d < 70; ++d) {
        node =
            compound({{"translate", str("x")}, {"fallback", str("<%s>")}, {"with", list({node})}});
    }
    std::size_t total = mc::plain_text(mc::spans_from_nbt(node)).size();
    // Adds nothing to the total, as the string is below the render depth. It is here to run the
    // parser at its own limit of 128 levels on the same small stack.
    total += mc::plain_text(mc::spans_from_json(nested_arrays(128, "\"x\""))).size();
    *static_cast<std::size_t*>(result) = total;
    return nullptr;
}

TEST(TextWalk, DeepestComponentFitsInASmallStack) {
    // The walk recurses once per level (and a translation argument once
    // more); at its limits it must fit a modest thread stack, sanitizers on.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    std::size_t rendered = 0;
    ASSERT_EQ(pthread_create(&t, &attr, render_deepest, &rendered), 0);
    // rendered is written by the other thread, so it may be read only after the join.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(rendered, 65u * 2);  // "<" and ">" at depths 0 to 64
}

}  // namespace
