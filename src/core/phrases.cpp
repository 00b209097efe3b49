#include "afk/phrases.hpp"

#include <algorithm>

#include "utf16_text.hpp"

namespace afk {

struct PatternSet::Impl {
    Regex pattern;
};

namespace {

std::u16string to_utf16(std::string_view s) {
    return std::u16string(Utf16Text(s).view());
}

Regex compile_pattern(std::u16string_view source) {
    return compile_regex(source, UREGEX_CASE_INSENSITIVE);
}

// Each entry in its own group, so that an alternation inside one stays there.
Regex compile_joined(const std::vector<std::u16string>& list) {
    std::u16string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) joined += u'|';
        joined += u"(?:";
        joined += list[i];
        joined += u')';
    }
    return compile_pattern(joined);
}

// The entry with every ASCII punctuation character escaped: a backslash before
// a character that is not a letter or digit always stands for the character.
std::u16string literal(std::u16string_view entry) {
    std::u16string out;
    for (char16_t c : entry) {
        bool punct = c < 0x80 && c > 0x20 && !(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') &&
                     !(c >= 'a' && c <= 'z');
        if (punct) out += u'\\';
        out += c;
    }
    return out;
}

// Case-insensitive matching folds the capital I to i only, so the Turkish
// dotless ı would never meet it ("BAŞARILI" against "başarılı"). Both the
// patterns and the texts read ı as i.
constexpr char16_t kDotlessI = u'\u0131';

}  // namespace

PatternSet PatternSet::compile(std::span<const std::string> patterns) {
    PatternSet set;
    if (patterns.empty()) return set;

    std::vector<std::u16string> list;
    list.reserve(patterns.size());
    for (const std::string& p : patterns) {
        list.push_back(to_utf16(p));
        std::replace(list.back().begin(), list.back().end(), kDotlessI, u'i');
    }

    Regex compiled = compile_joined(list);
    if (compiled == nullptr) {
        for (std::u16string& entry : list) {
            if (compile_pattern(entry) == nullptr) entry = literal(entry);
        }
        compiled = compile_joined(list);
    }
    if (compiled != nullptr) set.impl_ = std::make_shared<const Impl>(Impl{std::move(compiled)});
    return set;
}

bool PatternSet::matches(std::string_view text) const {
    if (impl_ == nullptr) return false;
    Utf16Text input(text);
    input.replace(kDotlessI, u'i');
    TextMatcher matcher(*impl_->pattern, input.data(), input.length());
    return matcher.find();
}

PhraseMatchers PhraseMatchers::compile(const CoreConfig& config) {
    PhraseMatchers m;
    m.login_prompt = PatternSet::compile(config.login_prompt_patterns);
    m.login_success = PatternSet::compile(config.login_success_patterns);
    m.wrong_password = PatternSet::compile(config.wrong_password_patterns);
    m.not_registered = PatternSet::compile(config.register_patterns);
    m.two_factor = PatternSet::compile(config.two_factor_patterns);
    m.banned = PatternSet::compile(config.ban_patterns);
    return m;
}

}  // namespace afk
