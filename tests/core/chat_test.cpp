#include "afk/chat.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using afk::ChatKind;
using afk::SecretString;
using mc::Span;
using mc::Spans;
using mc::Style;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

Style colored(std::uint32_t rgb) {
    Style s;
    s.color = rgb;
    return s;
}

std::vector<SecretString> secrets(std::initializer_list<const char*> list) {
    std::vector<SecretString> out;
    for (const char* s : list)
        out.emplace_back(std::string(s));
    return out;
}

struct ClassifyCase {
    std::string text;
    ChatKind kind;
};

TEST(ChatClassify, Table) {
    const std::string filler55 = repeat("x", 55);
    const std::vector<ClassifyCase> cases = {
        // <name> with a 3 to 16 character name and a space after the bracket
        {"<Ali_12> selam", ChatKind::player},
        {"<Al> selam", ChatKind::system},
        {"<Ali_12>selam", ChatKind::system},
        {"<Ali-12> selam", ChatKind::system},
        {"<abcdefghijklmnop> hi", ChatKind::player},
        {"<abcdefghijklmnopq> hi", ChatKind::system},
        // separators
        {"[VIP] Ali » selam", ChatKind::player},
        {"Ali>>selam", ChatKind::player},
        {"Ali: merhaba", ChatKind::player},
        {"Ali:merhaba", ChatKind::system},
        {"Ali:", ChatKind::system},
        {"Ali\u00a0: merhaba", ChatKind::player},  // \s is Unicode white space
        {"Ali:\u3000merhaba", ChatKind::player},
        // field labels and names without a letter
        {"Sebep: hile", ChatKind::system},
        {"Bakiye: 100", ChatKind::system},
        {"BAKIYE: 100", ChatKind::system},
        {"123: test", ChatKind::system},
        {"a_1: test", ChatKind::player},
        // matches go on after a stop word
        {"Sebep: Ali: selam", ChatKind::player},
        // whisper markers win over everything, after default lower-casing
        {"Ali -> sen: selam", ChatKind::whisper},
        {"<Ali_12> özel mesaj", ChatKind::whisper},
        {"ÖZEL MESAJ: Ali", ChatKind::whisper},
        {"Ali sana fısıldıyor: selam", ChatKind::whisper},
        {"Ali FISILDADI", ChatKind::system},
        {"FISILDIYOR", ChatKind::system},
        {"[PM] Ali: selam", ChatKind::whisper},
        {"Ali → sen", ChatKind::whisper},
        {"Ali Whispers to you", ChatKind::whisper},
        // the sender window is 60 code points, not bytes
        {filler55 + " Ali: hi", ChatKind::system},  // colon is the 60th character
        {repeat("x", 54) + " Ali: hi", ChatKind::player},
        {repeat("x", 60) + " Ali: hi", ChatKind::system},
        {repeat("ş", 50) + " Ali: hi", ChatKind::player},
        // ill-formed bytes are only characters
        {"\xff\xfe Ali: hi", ChatKind::player},
        {"", ChatKind::system},
    };
    for (const ClassifyCase& c : cases) {
        EXPECT_EQ(afk::classify_line(c.text), c.kind) << c.text;
    }
}

TEST(ChatMask, SecretSplitAcrossColouredSpans) {
    const Spans in = {
        {"şifre: hun", colored(0xff0000)},
        {"ter22 ve yine hunter22", colored(0x0000ff)},
    };
    const Spans want = {
        {"şifre: \u2022\u2022\u2022\u2022", colored(0xff0000)},
        {" ve yine \u2022\u2022\u2022\u2022", colored(0x0000ff)},
    };
    EXPECT_EQ(afk::mask_secrets(secrets({"hunter22"}), in), want);
}

TEST(ChatMask, SpanLeftEmptyIsRemoved) {
    const Spans in = {
        {"x ", colored(0xff0000)},
        {"hun", colored(0x00ff00)},
        {"ter22", colored(0x0000ff)},
        {" y", {}},
    };
    const Spans want = {
        {"x ", colored(0xff0000)},
        {"\u2022\u2022\u2022\u2022", colored(0x00ff00)},
        {" y", {}},
    };
    EXPECT_EQ(afk::mask_secrets(secrets({"hunter22"}), in), want);
}

TEST(ChatMask, LongerSecretWinsOverItsTail) {
    const std::string mask(afk::kMask);
    // password and its last 10 characters, in either order
    for (auto list :
         {secrets({"ab1234567890", "1234567890"}), secrets({"1234567890", "ab1234567890"})}) {
        EXPECT_EQ(afk::mask_text(list, "x ab1234567890 y"), "x " + mask + " y");
        EXPECT_EQ(afk::mask_text(list, "z 1234567890"), "z " + mask);
    }
    // same start: the longer one
    EXPECT_EQ(afk::mask_text(secrets({"abc", "abcdef"}), "abcdef"), mask);
    // earlier start wins even when shorter
    EXPECT_EQ(afk::mask_text(secrets({"bcdef", "ab"}), "abcdef"), mask + "cdef");
}

TEST(ChatMask, AtMost64Replacements) {
    const std::string text = repeat("pw ", 70);
    const std::string out = afk::mask_text(secrets({"pw"}), text);
    EXPECT_EQ(out, repeat(std::string(afk::kMask) + " ", 64) + repeat("pw ", 6));
}

TEST(ChatMask, NothingToMaskLeavesSpansAlone) {
    const Spans in = {{"", {}}, {"hunter22", colored(1)}};
    EXPECT_EQ(afk::mask_secrets({}, in), in);
    EXPECT_EQ(afk::mask_secrets(secrets({""}), in), in);
    EXPECT_EQ(afk::mask_secrets(secrets({"other"}), in), in);
    EXPECT_EQ(afk::mask_text(secrets({"hunter22"}), "Hata: hunter22!"),
              "Hata: \u2022\u2022\u2022\u2022!");
}

struct CommandCase {
    std::string text;
    bool secret;
    std::string shown;
};

TEST(ChatOwnCommand, Table) {
    const std::string mask(afk::kMask);
    const std::vector<CommandCase> cases = {
        {"/login hunter22", true, "/login " + mask},
        {"/LOGIN hunter22", true, "/LOGIN " + mask},
        {"  /l   a b ", true, "/l " + mask},
        {"/KAYIT pw pw", true, "/KAYIT " + mask},
        {"/GIRIŞ pw", true, "/GIRIŞ " + mask},  // Unicode lower-casing: giriş
        {"/GİRİŞ pw", false, "/GİRİŞ pw"},      // default mapping keeps the dot
        {"/register\u3000pw", true, "/register " + mask},
        {"/2FA 123456", true, "/2FA " + mask},
        {"/login", false, "/login"},
        {"/login   ", false, "/login   "},
        {"login pw", false, "login pw"},
        {"/msg Ali selam", false, "/msg Ali selam"},
        {"/loginx pw", false, "/loginx pw"},
    };
    for (const CommandCase& c : cases) {
        EXPECT_EQ(afk::is_secret_command(c.text), c.secret) << c.text;
        EXPECT_EQ(afk::display_own_command({}, c.text), c.shown) << c.text;
    }
    // the shown text is masked too
    EXPECT_EQ(afk::display_own_command(secrets({"hunter22"}), "/msg Ali hunter22"),
              "/msg Ali " + mask);
}

struct SanitizeCase {
    std::string text;
    std::size_t max;
    std::string out;
};

TEST(ChatSanitize, Outgoing) {
    const std::vector<SanitizeCase> cases = {
        {"  merhaba\adünya  ", 256, "merhabadünya"},
        {"§cKırmızı", 256, "cKırmızı"},
        {repeat("ş", 300), 256, repeat("ş", 256)},
        {repeat("a", 300), 256, repeat("a", 256)},
        {"\x01 abc \x7f", 256, "abc"},  // trimmed again once the controls are gone
        {"\u3000 merhaba \u00a0", 256, "merhaba"},
        {"a\tb\r\nc", 256, "abc"},
        {"a\xff"
         "b",
         256, "ab"},
        {"abc  def", 4, "abc"},
        {"abc", 0, ""},
        {"   ", 256, ""},
    };
    for (const SanitizeCase& c : cases) {
        EXPECT_EQ(afk::sanitize_outgoing(c.text, c.max), c.out) << c.text;
    }
}

TEST(ChatSanitize, SecretHasNoLimitAndNoSecondTrim) {
    EXPECT_EQ(afk::sanitize_secret("  pa§ss\x01 "), "pass");
    EXPECT_EQ(afk::sanitize_secret("\x01 pw"), " pw");
    EXPECT_EQ(afk::sanitize_secret("   "), "");
    EXPECT_EQ(afk::sanitize_secret(repeat("ş", 40000)), repeat("ş", 40000));
}

struct AlertCase {
    const char* word;
    const char* text;
    bool found;
};

// Alert words against lines as Turkish players type them.
TEST(ChatAlertWords, TurkishTable) {
    const AlertCase cases[] = {
        // I and ı, İ and i are one letter, in the word and in the line
        {"ışık", "IŞIK", true},
        {"ışık", "Işık söndü", true},
        {"IŞIK", "ışık", true},
        {"Işık", "ışıklar yandı", true},
        {"istanbul", "İSTANBUL'A gidiyorum", true},
        {"İstanbul", "istanbul", true},
        {"çiğ köfte", "ÇİĞ KÖFTE var", true},
        {"şeker", "ŞEKER", true},
        {"ğ", "DAĞ", true},
        // the dot still tells two letters apart
        {"ışık", "isik", false},
        {"ışık", "İŞİK", false},
        {"kır", "kir", false},
        {"kir", "kır", false},
        // I is also i, as English is written: the default folding
        {"admin", "ADMIN geldi", true},
        {"izmir", "IZMIR", true},
        // full folding, and letters typed with their accent apart
        {"straße", "STRASSE", true},
        {"şeker", "s\u0327eker", true},
        {"istanbul", "I\u0307STANBUL", true},
        {"elmas", "demir", false},
    };
    for (const auto& c : cases) {
        const std::string word = c.word;
        const afk::AlertWords words(std::span(&word, 1));
        EXPECT_EQ(words.found_in(c.text), c.found) << c.word << " in " << c.text;
    }
}

TEST(ChatAlertWords, MarksOtherPeoplesLinesOnly) {
    const std::vector<std::string> list = {"  ", "elmas", "ışık"};
    const afk::AlertWords words(list);
    // The word split across two coloured spans is still found.
    const Spans spans = {{"bedava EL", colored(0xff5555)}, {"MAS burada", {}}};
    for (ChatKind kind : {ChatKind::player, ChatKind::system, ChatKind::whisper})
        EXPECT_TRUE(words.marks({1, kind, spans})) << afk::chat_kind_name(kind);
    EXPECT_FALSE(words.marks({1, ChatKind::own, spans}));
    EXPECT_FALSE(words.marks({1, ChatKind::event, spans}));
    EXPECT_FALSE(words.marks({1, ChatKind::player, {{"selam", {}}}}));
    // A blank word is left out rather than found everywhere.
    const std::vector<std::string> blank = {" ", ""};
    EXPECT_TRUE(afk::AlertWords(blank).empty());
    EXPECT_FALSE(afk::AlertWords(blank).marks({1, ChatKind::player, spans}));
}

TEST(ChatAlertWords, SameWordUnderEitherFolding) {
    EXPECT_TRUE(afk::same_alert_word("Işık", "ışık"));
    EXPECT_TRUE(afk::same_alert_word(" ADMIN ", "admin"));
    EXPECT_TRUE(afk::same_alert_word("İstanbul", "istanbul"));
    EXPECT_FALSE(afk::same_alert_word("kır", "kir"));
    EXPECT_FALSE(afk::same_alert_word("elmas", "elmaslar"));
}

TEST(ChatLineJson, KeysInOrder) {
    afk::ChatLine line{1700000000123, ChatKind::whisper, {}};
    nlohmann::ordered_json j = line;
    EXPECT_EQ(j.dump(), R"({"ts":1700000000123,"kind":"whisper","spans":[]})");
    line.spans = {{"selam", colored(0x55ff55)}};
    j = line;
    ASSERT_EQ(j["spans"].size(), 1u);
    EXPECT_EQ(j["spans"][0]["text"], "selam");
    EXPECT_EQ(j.begin().key(), "ts");
    line.alert = true;
    j = line;
    EXPECT_EQ(j.back(), true);
    EXPECT_EQ(std::prev(j.end()).key(), "alert");
    const char* names[] = {"player", "system", "whisper", "own", "event"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(afk::chat_kind_name(static_cast<ChatKind>(k)), names[k]);
    }
}

}  // namespace
