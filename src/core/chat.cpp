#include "afk/chat.hpp"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "utf16_text.hpp"

namespace afk {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view ascii_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool valid_username(std::string_view name) {
    if (name.size() < 3 || name.size() > 16) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

namespace {

// Substrings of the lower-cased line that mark a private message.
constexpr std::array<std::u16string_view, 9> kWhisperMarkers = {
    u"->",   u"\u2192",          u"f\u0131s\u0131ldad", u"f\u0131s\u0131ld\u0131yor",
    u"[pm]", u"\u00f6zel mesaj", u"whispers",           u"[msg]",
    u"[dm]",
};

// Words that, before a colon, label a field of a system text rather than
// name a player.
constexpr std::array<std::string_view, 60> kStopWords = {
    "hak",     "kalan",     "sebep",  "neden",   "hata",    "bilgi",  "not",     "tip",
    "ipucu",   "durum",     "kod",    "sunucu",  "server",  "reason", "error",   "warning",
    "note",    "info",      "time",   "usage",   "example", "para",   "bakiye",  "money",
    "balance", "rank",      "level",  "seviye",  "puan",    "ping",   "tps",     "online",
    "players", "oyuncular", "duyuru", "uyari",   "sistem",  "system", "discord", "site",
    "web",     "prefix",    "owner",  "staff",   "yetkili", "tarih",  "date",    "toplam",
    "total",   "fiyat",     "price",  "cost",    "reward",  "odul",   "sure",    "kullanim",
    "komut",   "command",   "kanal",  "channel",
};

// Command words whose arguments are secrets.
constexpr std::array<std::string_view, 17> kSecretCommands = {
    "login", "l",          "log",        "giris",          "giri\u015f", "register",
    "reg",   "kayit",      "kay\u0131t", "changepassword", "changepass", "cp",
    "sifre", "\u015fifre", "2fa",        "totp",           "unregister",
};

constexpr char kSenderPattern[] = R"((?:^|[^A-Za-z0-9_])([A-Za-z0-9_]{3,16})\s?(»|>>|:))";

// Compiled on first use, then shared read-only; matchers are made per call.
const URegularExpression* sender_pattern() {
    static const Regex pattern = compile_regex(Utf16Text(kSenderPattern).view(), 0);
    return pattern.get();
}

// Byte lengths and offsets are int32_t for ICU's UTF-8 macros; longer texts
// are looked at only up to that length.
int32_t len32(std::string_view s) {
    return static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
}

// The code point at byte i (advancing i past it), or a negative value for an
// ill-formed sequence.
UChar32 next_code_point(std::string_view s, int32_t& i) {
    UChar32 c;
    U8_NEXT(s.data(), i, len32(s), c);
    return c;
}

// The first byte at or after i that does not start a white-space character.
int32_t skip_white_space(std::string_view s, int32_t i) {
    const int32_t n = len32(s);
    while (i < n) {
        int32_t next = i;
        UChar32 c = next_code_point(s, next);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = next;
    }
    return i;
}

// The end of the last character in [start, end) that is not white space.
int32_t end_of_content(std::string_view s, int32_t start, int32_t end) {
    int32_t last = start;
    for (int32_t i = start; i < end;) {
        UChar32 c = next_code_point(s, i);
        if (c < 0 || !u_isUWhiteSpace(c)) last = i;
    }
    return last;
}

// Default (root locale) full lower-casing.
std::string to_lower(std::string_view s) {
    return Utf16Text(s).lowered().utf8();
}

bool is_ascii_word_char(UChar32 c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether a match of the sender pattern names a player. The window is the
// first characters of the line; offsets are UTF-16 units into it.
bool counts_as_sender(std::u16string_view window, int32_t name_start, int32_t name_end,
                      int32_t separator_start, int32_t separator_end) {
    if (window[static_cast<std::size_t>(separator_start)] != u':') return true;  // » or >>
    const auto after = static_cast<std::size_t>(separator_end);
    if (after >= window.size()) return false;
    UChar32 next;
    U16_GET(window.data(), 0, after, window.size(), next);
    if (!u_isUWhiteSpace(next)) return false;

    std::string name;  // ASCII by the pattern
    for (int32_t i = name_start; i < name_end; ++i) {
        name += static_cast<char>(window[static_cast<std::size_t>(i)]);
    }
    if (std::none_of(name.begin(), name.end(), is_ascii_letter)) return false;
    std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
    return std::find(kStopWords.begin(), kStopWords.end(), name) == kStopWords.end();
}

bool has_sender(std::u16string_view window) {
    const URegularExpression* pattern = sender_pattern();
    if (pattern == nullptr) return false;
    TextMatcher m(*pattern, window.data(), static_cast<int32_t>(window.size()));
    while (m.find()) {
        const int32_t name_start = m.start(1), name_end = m.end(1);
        const int32_t separator_start = m.start(2), separator_end = m.end(2);
        if (name_start < 0 || separator_start < 0) return false;
        if (counts_as_sender(window, name_start, name_end, separator_start, separator_end)) {
            return true;
        }
    }
    return false;
}

// "<name> " with a name of 3 to 16 ASCII word characters.
bool has_angle_sender(std::u16string_view window) {
    if (!window.starts_with(u'<')) return false;
    const std::size_t k = window.find(u"> ");
    if (k == std::u16string_view::npos || k < 4 || k > 17) return false;
    return std::all_of(window.begin() + 1, window.begin() + static_cast<std::ptrdiff_t>(k),
                       [](char16_t c) { return is_ascii_word_char(c); });
}

// The command word of a secret command with a non-blank argument, as typed.
std::optional<std::string_view> secret_command_word(std::string_view text) {
    const int32_t n = len32(text);
    int32_t i = skip_white_space(text, 0);
    if (i >= n || text[static_cast<std::size_t>(i)] != '/') return std::nullopt;
    const int32_t word_start = i + 1;
    int32_t word_end = word_start;
    bool found_space = false;
    while (word_end < n) {
        int32_t next = word_end;
        UChar32 c = next_code_point(text, next);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            found_space = true;
            break;
        }
        word_end = next;
    }
    if (!found_space) return std::nullopt;
    if (skip_white_space(text, word_end) >= n) return std::nullopt;

    std::string_view word = text.substr(static_cast<std::size_t>(word_start),
                                        static_cast<std::size_t>(word_end - word_start));
    for (std::string_view command : kSecretCommands) {
        if (ascii_iequals(word, command)) return word;
    }
    std::string lower = to_lower(word);
    for (std::string_view command : kSecretCommands) {
        if (lower == command) return word;
    }
    return std::nullopt;
}

// Steps shared by sanitize_outgoing and sanitize_secret. The output buffer is
// reserved once, so the text never sits in a released buffer.
std::string clean_text(std::string_view text, std::size_t max_chars, bool trim_again) {
    const int32_t n = len32(text);
    const int32_t start = skip_white_space(text, 0);
    const int32_t end = end_of_content(text, start, n);

    std::string out;
    out.reserve(static_cast<std::size_t>(end - start));
    std::size_t kept = 0;
    for (int32_t i = start; i < end && kept < max_chars;) {
        const int32_t at = i;
        UChar32 c = next_code_point(text, i);
        if (c < 0x20 || c == 0x7F || c == 0xA7) continue;  // also ill-formed bytes (c < 0)
        out.append(text.data() + at, static_cast<std::size_t>(i - at));
        ++kept;
    }
    if (trim_again) {
        const int32_t m = len32(out);
        const int32_t keep_end = end_of_content(out, 0, m);
        out.erase(static_cast<std::size_t>(keep_end));
        out.erase(0, static_cast<std::size_t>(skip_white_space(out, 0)));
    }
    return out;
}

template <class S>
concept WritesOrderedJson = requires(nlohmann::ordered_json& j, const S& s) {
    mc::to_json(j, s);
};

// A span's own JSON form, kept in its key order when the text layer writes
// ordered JSON directly.
template <class S>
nlohmann::ordered_json span_json(const S& span) {
    if constexpr (WritesOrderedJson<S>) {
        nlohmann::ordered_json j;
        mc::to_json(j, span);
        return j;
    } else {
        nlohmann::json j;
        mc::to_json(j, span);
        return nlohmann::ordered_json(j);
    }
}

}  // namespace

std::string_view chat_kind_name(ChatKind kind) {
    switch (kind) {
        case ChatKind::player: return "player";
        case ChatKind::system: return "system";
        case ChatKind::whisper: return "whisper";
        case ChatKind::own: return "own";
        case ChatKind::event: return "event";
    }
    return "system";
}

void to_json(nlohmann::ordered_json& j, const ChatLine& line) {
    nlohmann::ordered_json spans = nlohmann::ordered_json::array();
    for (const mc::Span& span : line.spans)
        spans.push_back(span_json(span));
    j = nlohmann::ordered_json::object();
    j["ts"] = line.ts;
    j["kind"] = chat_kind_name(line.kind);
    j["spans"] = std::move(spans);
    if (line.alert) j["alert"] = true;
}

ChatKind classify_line(std::string_view text) {
    const Utf16Text line(text);
    const Utf16Text lower = line.lowered();
    for (std::u16string_view marker : kWhisperMarkers) {
        if (lower.view().find(marker) != std::u16string_view::npos) return ChatKind::whisper;
    }

    int32_t window_end = 0;
    U16_FWD_N(line.data(), window_end, line.length(), static_cast<int32_t>(kSenderWindow));
    const std::u16string_view window = line.view().substr(0, static_cast<std::size_t>(window_end));
    if (has_angle_sender(window) || has_sender(window)) return ChatKind::player;
    return ChatKind::system;
}

mc::Spans mask_secrets(std::span<const SecretString> secrets, mc::Spans spans) {
    if (std::all_of(secrets.begin(), secrets.end(),
                    [](const SecretString& s) { return s.empty(); })) {
        return spans;
    }

    std::string all;  // the line's text; holds the secret, so wiped before reuse
    for (int round = 0; round < kMaxMaskReplacements; ++round) {
        wipe(all);
        std::size_t total = 0;
        for (const mc::Span& span : spans)
            total += span.text.size();
        all.reserve(total);
        for (const mc::Span& span : spans)
            all += span.text;

        std::size_t a = std::string::npos;
        std::size_t length = 0;
        for (const SecretString& secret : secrets) {
            if (secret.empty()) continue;
            std::size_t at = all.find(secret.str());
            if (at == std::string::npos) continue;
            if (at < a || (at == a && secret.str().size() > length)) {
                a = at;
                length = secret.str().size();
            }
        }
        if (a == std::string::npos) break;
        const std::size_t b = a + length;

        bool masked = false;
        std::size_t offset = 0;
        for (mc::Span& span : spans) {
            const std::size_t s = offset;
            const std::size_t e = offset + span.text.size();
            offset = e;
            if (s >= b || e <= a) continue;
            const std::string& old = span.text;
            std::string_view before = std::string_view(old).substr(0, a > s ? a - s : 0);
            std::string_view after = std::string_view(old).substr(std::min(old.size(), b - s));
            std::string replaced;
            replaced.reserve(before.size() + (masked ? 0 : kMask.size()) + after.size());
            replaced += before;
            if (!masked) replaced += kMask;
            replaced += after;
            masked = true;
            wipe(span.text);
            span.text = std::move(replaced);
        }
        std::erase_if(spans, [](const mc::Span& span) { return span.text.empty(); });
    }
    wipe(all);
    return spans;
}

std::string mask_text(std::span<const SecretString> secrets, std::string_view text) {
    mc::Spans spans;
    spans.push_back(mc::Span{std::string(text), {}});
    spans = mask_secrets(secrets, std::move(spans));
    std::string out;
    for (mc::Span& span : spans) {
        out += span.text;
        wipe(span.text);
    }
    return out;
}

bool is_secret_command(std::string_view text) {
    return secret_command_word(text).has_value();
}

std::string display_own_command(std::span<const SecretString> secrets, std::string_view text) {
    if (std::optional<std::string_view> word = secret_command_word(text)) {
        std::string shown = "/";
        shown += *word;
        shown += ' ';
        shown += kMask;
        return mask_text(secrets, shown);
    }
    return mask_text(secrets, text);
}

std::string sanitize_outgoing(std::string_view text, std::size_t max_chars) {
    return clean_text(text, max_chars, true);
}

std::string sanitize_secret(std::string_view password) {
    return clean_text(password, SIZE_MAX, false);
}

std::string_view trim_white_space(std::string_view text) {
    const int32_t start = skip_white_space(text, 0);
    const int32_t end = end_of_content(text, start, len32(text));
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::string unicode_lower(std::string_view text) {
    return to_lower(text);
}

namespace {

struct AlertForms {
    Utf16Text turkish;
    Utf16Text plain;
};

AlertForms alert_forms(std::string_view text) {
    const Utf16Text composed = Utf16Text(text).composed();
    return {composed.folded(U_FOLD_CASE_EXCLUDE_SPECIAL_I), composed.folded(U_FOLD_CASE_DEFAULT)};
}

}  // namespace

// Boyer-Moore skips ahead by up to a word's length, where a plain search may
// compare most of the word at every position (a server's longest line of one
// letter against long words of that letter; see bench/chat_bench.cpp).
struct AlertWords::Word {
    Word(std::u16string_view t, std::u16string_view p)
        : turkish(t),
          plain(p),
          in_turkish(turkish.begin(), turkish.end()),
          in_plain(plain.begin(), plain.end()) {}
    Word(const Word&) = delete;
    Word& operator=(const Word&) = delete;

    const std::u16string turkish;
    const std::u16string plain;
    const std::boyer_moore_searcher<std::u16string::const_iterator> in_turkish;
    const std::boyer_moore_searcher<std::u16string::const_iterator> in_plain;
};

AlertWords::AlertWords(std::span<const std::string> words) {
    for (const std::string& word : words) {
        const AlertForms forms = alert_forms(trim_white_space(word));
        // An empty form would be found in every text.
        if (forms.turkish.length() == 0 || forms.plain.length() == 0) continue;
        words_.push_back(std::make_shared<const Word>(forms.turkish.view(), forms.plain.view()));
    }
}

bool AlertWords::found_in(std::string_view text) const {
    if (words_.empty()) return false;
    const AlertForms forms = alert_forms(text);
    const std::u16string_view turkish = forms.turkish.view();
    const std::u16string_view plain = forms.plain.view();
    return std::any_of(words_.begin(), words_.end(), [&](const auto& word) {
        return std::search(turkish.begin(), turkish.end(), word->in_turkish) != turkish.end() ||
               std::search(plain.begin(), plain.end(), word->in_plain) != plain.end();
    });
}

bool AlertWords::marks(const ChatLine& line) const {
    if (words_.empty() || line.kind == ChatKind::own || line.kind == ChatKind::event) return false;
    std::string text;
    for (const mc::Span& span : line.spans)
        text += span.text;
    const bool found = found_in(text);
    wipe(text);
    return found;
}

bool same_alert_word(std::string_view a, std::string_view b) {
    const AlertForms x = alert_forms(trim_white_space(a));
    const AlertForms y = alert_forms(trim_white_space(b));
    return x.turkish.view() == y.turkish.view() || x.plain.view() == y.plain.view();
}

}  // namespace afk
