// The login phrase lists and the case-insensitive pattern sets they are
// compiled into.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "afk/config.hpp"

namespace afk {

namespace phrases {

// The server asks for the /login password.
inline constexpr std::array<std::string_view, 7> login_prompt_patterns = {
    "giriş yapmak için", "/login",         "/giri[sş]\\b",           "lütfen giriş yap",
    "lutfen giris",      "please,? login", "login with the command",
};

// The login went through. The second is written in small capitals.
inline constexpr std::array<std::string_view, 8> login_success_patterns = {
    "giriş başarılı",         "ɢɪʀɪs ʙᴀsᴀʀɪʟɪ",         "giris basarili",
    "başarıyla giriş yaptın", "successfully logged in", "successful login",
    "logged in successfully", "login successful",
};

inline constexpr std::array<std::string_view, 9> wrong_password_patterns = {
    "şifre yanlış",       "yanlış şifre",      "çok kez yanlış",
    "sifre yanlis",       "yanlis sifre",      "wrong password",
    "incorrect password", "password is wrong", "entered the wrong password",
};

// The account is not registered yet.
inline constexpr std::array<std::string_view, 10> register_patterns = {
    "kayıt olmak için",       "/register",
    "/kay[iı]t\\b",           "kayıtlı bir hesabın bulunamadı",
    "kay[iı]tl[iı] de[gğ]il", "bir şifresi yok",
    "please,? register",      "register to the server",
    "not registered",         "isn't registered",
};

inline constexpr std::array<std::string_view, 8> two_factor_patterns = {
    "2fa açık",   "2fa kodunu", "doğrulama uygulamandaki", "/2fa <", "2fa key", "enter your 2fa",
    "two-factor", "/totp <",
};

inline constexpr std::array<std::string_view, 5> ban_patterns = {
    "\\bbanned\\b", "yasakland[ıi]", "banland[ıi]", "uzaklaştırıldın", "you are suspended",
};

// A compiled-in list as the owned strings a configuration holds.
template <std::size_t N>
std::vector<std::string> to_list(const std::array<std::string_view, N>& patterns) {
    return {patterns.begin(), patterns.end()};
}

}  // namespace phrases

// One list of regular expressions compiled into one case-insensitive Unicode
// matcher that succeeds when any of them matches anywhere in a text. Copies
// share the compiled form; matching is safe from several threads at once.
class PatternSet {
  public:
    // Matches nothing.
    PatternSet() = default;

    // If the list does not compile as a whole, each entry that does not compile
    // alone is taken literally; if that still fails, the set matches nothing.
    // An empty list matches nothing.
    static PatternSet compile(std::span<const std::string> patterns);

    bool matches(std::string_view text) const;

    // Whether the set can match anything at all.
    bool empty() const { return impl_ == nullptr; }

  private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// The six login phrase sets, compiled once when the core starts.
struct PhraseMatchers {
    PatternSet login_prompt;
    PatternSet login_success;
    PatternSet wrong_password;
    PatternSet not_registered;
    PatternSet two_factor;
    PatternSet banned;

    static PhraseMatchers compile(const CoreConfig& config);
};

}  // namespace afk
