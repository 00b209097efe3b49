#include "afk/phrases.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

#include "utf16_text.hpp"

namespace afk {

struct PatternSet::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString to_unicode(std::string_view s) {
    const auto n = static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), n));
}

std::unique_ptr<icu::RegexPattern> compile_pattern(const icu::UnicodeString& source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parse_error, status));
    if (U_FAILURE(status)) pattern.reset();
    return pattern;
}

// Each entry in its own group, so that an alternation inside one stays there.
std::unique_ptr<icu::RegexPattern> compile_joined(const std::vector<icu::UnicodeString>& list) {
    icu::UnicodeString joined;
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
icu::UnicodeString literal(const icu::UnicodeString& entry) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < entry.length(); ++i) {
        char16_t c = entry.charAt(i);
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

    std::vector<icu::UnicodeString> list;
    list.reserve(patterns.size());
    for (const std::string& p : patterns) {
        list.push_back(to_unicode(p));
        list.back().findAndReplace(icu::UnicodeString(kDotlessI), icu::UnicodeString(u'i'));
    }

    std::unique_ptr<icu::RegexPattern> compiled = compile_joined(list);
    if (compiled == nullptr) {
        for (icu::UnicodeString& entry : list) {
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

}  // namespace afk
