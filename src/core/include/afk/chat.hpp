// One line of an account's chat, and the text rules applied to chat: telling
// player, private and system messages apart, keeping the account's secrets out
// of everything shown, and cleaning what is sent to the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "afk/secret.hpp"
#include "mcproto/text.hpp"

namespace afk {

enum class ChatKind : std::uint8_t { player, system, whisper, own, event };

// "player", "system", "whisper", "own" or "event".
std::string_view chat_kind_name(ChatKind kind);

struct ChatLine {
    std::uint64_t ts = 0;  // wall-clock milliseconds since the Unix epoch
    ChatKind kind = ChatKind::system;
    mc::Spans spans;
    bool alert = false;  // holds one of the user's alert words
    friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

// {"ts", "kind", "spans"} in that order, and "alert": true on a marked line.
void to_json(nlohmann::ordered_json& j, const ChatLine& line);

// The mask every secret is replaced with: four U+2022.
inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";
// At most this many occurrences are masked in one line.
inline constexpr int kMaxMaskReplacements = 64;
// Sender detection looks at no more than this many code points.
inline constexpr std::size_t kSenderWindow = 60;

// Whether the plain text of a server system message is a player's message, a
// private message or a plain system message. Always one of those three.
ChatKind classify_line(std::string_view text);

// Every occurrence of a non-empty secret (exact bytes) replaced by kMask, in
// the style of the span where the occurrence starts; spans left empty go.
// Text buffers that held a replaced occurrence are wiped before release.
mc::Spans mask_secrets(std::span<const SecretString> secrets, mc::Spans spans);

// mask_secrets over a single unstyled span, as one string.
std::string mask_text(std::span<const SecretString> secrets, std::string_view text);

// A slash command whose word is a login-style command and which has a
// non-blank argument.
bool is_secret_command(std::string_view text);

// How a sent text is shown in the own line: a secret command as "/word ••••"
// (word as typed), anything else unchanged; then masked.
std::string display_own_command(std::span<const SecretString> secrets, std::string_view text);

// Text cleaned for sending: trimmed of Unicode white space, control
// characters, U+007F and the section sign dropped, cut to max_chars code
// points, trimmed again. Ill-formed UTF-8 sequences are dropped too. The
// result may hold a secret (a login command): the caller wipes it (afk::wipe).
// No reallocation happens while it is built, so no stray copy is left behind.
std::string sanitize_outgoing(std::string_view text, std::size_t max_chars);

// ASCII letters only: protocol words, header names, user names.
char ascii_lower(char c);
bool ascii_iequals(std::string_view a, std::string_view b);
// Without leading and trailing spaces and tabs (a view into `s`).
std::string_view ascii_trim(std::string_view s);

// An offline-mode player name: 3 to 16 of A-Z, a-z, 0-9 and _.
bool valid_username(std::string_view name);

// The text without leading and trailing Unicode white space (a view into it).
std::string_view trim_white_space(std::string_view text);

// The user's alert words: up to kMaxAlertWords words or short phrases that
// mark a chat line holding one. Text is compared composed (NFC) and case
// folded two ways: the Turkish way, where I and ı, İ and i are one letter
// ("ışık" finds "IŞIK" and "Işık"), and the default way, where I and i are
// ("admin" finds "ADMIN"); a word that occurs under either is found.
inline constexpr std::size_t kMaxAlertWords = 20;
inline constexpr std::size_t kMaxAlertWordChars = 64;  // code points

class AlertWords {
  public:
    AlertWords() = default;
    // Words that are empty or only white space are left out.
    explicit AlertWords(std::span<const std::string> words);

    bool empty() const { return words_.empty(); }
    // Whether the text holds one of the words.
    bool found_in(std::string_view text) const;
    // Whether the line is marked: a player, system or private line holding a
    // word. The account's own lines and the session's notes never are.
    bool marks(const ChatLine& line) const;

  private:
    struct Word;  // its two folded forms, each with a searcher
    std::vector<std::shared_ptr<const Word>> words_;
};

// Whether two alert words are one: equal under either folding.
bool same_alert_word(std::string_view a, std::string_view b);

// Default (root locale) full Unicode lower-casing: I becomes i, İ becomes i
// followed by a combining dot.
std::string unicode_lower(std::string_view text);

// The password cleaned the same way, without a length limit or the second
// trim. The caller wipes the result (afk::wipe).
std::string sanitize_secret(std::string_view password);

}  // namespace afk
