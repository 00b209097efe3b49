// Private to afkcore: UTF-16 working copies of chat text for ICU, in buffers
// we own and wipe, since the text may hold an echo of a login command. Only
// ICU's C API is used: it is what Windows' own icu.dll offers, so the same
// code runs on both platforms.
#pragma once

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "afk/secret.hpp"

namespace afk {

class Utf16Text {
  public:
    // Ill-formed UTF-8 becomes U+FFFD. Texts beyond 2 GiB are cut there.
    explicit Utf16Text(std::string_view utf8) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
        // UTF-16 never needs more units than UTF-8 has bytes.
        buf_.assign(static_cast<std::size_t>(n), u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(buf_.data(), n, &length, utf8.data(), n, 0xFFFD, nullptr, &status);
        buf_.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    }
    Utf16Text(Utf16Text&&) = default;
    Utf16Text(const Utf16Text&) = delete;
    Utf16Text& operator=(const Utf16Text&) = delete;
    Utf16Text& operator=(Utf16Text&&) = delete;
    ~Utf16Text() { wipe(buf_.data(), buf_.capacity() * sizeof(char16_t)); }

    std::u16string_view view() const { return buf_; }
    const char16_t* data() const { return buf_.data(); }
    int32_t length() const { return static_cast<int32_t>(buf_.size()); }

    // Full lower-casing with the default (root) mapping.
    Utf16Text lowered() const {
        return transformed([this](char16_t* dest, int32_t capacity, UErrorCode* status) {
            return u_strToLower(dest, capacity, buf_.data(), length(), "", status);
        });
    }

    // Full case folding; U_FOLD_CASE_EXCLUDE_SPECIAL_I folds I to ı and İ to i.
    Utf16Text folded(uint32_t options) const {
        return transformed([this, options](char16_t* dest, int32_t capacity, UErrorCode* status) {
            return u_strFoldCase(dest, capacity, buf_.data(), length(), options, status);
        });
    }

    // Canonical composition (NFC), so that a letter and its accent typed
    // apart compare equal to the composed letter.
    Utf16Text composed() const {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
        if (U_FAILURE(status)) return Utf16Text();
        return transformed([this, nfc](char16_t* dest, int32_t capacity, UErrorCode* s) {
            return unorm2_normalize(nfc, buf_.data(), length(), dest, capacity, s);
        });
    }

    // The text as UTF-8 (unpaired surrogates become U+FFFD).
    std::string utf8() const {
        std::string out(buf_.size() * 3, '\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(out.data(),
                           static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX)),
                           &length, buf_.data(), this->length(), 0xFFFD, nullptr, &status);
        out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        return out;
    }

    // Replaces every unit `from` with `to` in place.
    void replace(char16_t from, char16_t to) { std::replace(buf_.begin(), buf_.end(), from, to); }

  private:
    Utf16Text() = default;

    // The result of an ICU transform `run(dest, capacity, status)` that
    // returns the length it needs, grown until it fits; empty on an error.
    template <class Run>
    Utf16Text transformed(Run run) const {
        Utf16Text out;
        const int32_t n = length();
        for (int32_t capacity = n + n / 2 + 1;;) {
            out.buf_.assign(static_cast<std::size_t>(capacity), u'\0');
            UErrorCode status = U_ZERO_ERROR;
            const int32_t written = run(out.buf_.data(), capacity, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && written > capacity) {
                wipe(out.buf_.data(), out.buf_.capacity() * sizeof(char16_t));
                capacity = written;
                continue;
            }
            out.buf_.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
            return out;
        }
    }

    std::u16string buf_;
};

struct RegexClose {
    void operator()(URegularExpression* r) const { uregex_close(r); }
};
// A compiled pattern. Shared read-only: matching works on clones of it.
using Regex = std::unique_ptr<URegularExpression, RegexClose>;

// Null when the pattern does not compile.
inline Regex compile_regex(std::u16string_view pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    Regex r(uregex_open(pattern.data(),
                        static_cast<int32_t>(std::min<std::size_t>(pattern.size(), INT32_MAX)),
                        flags, &parse_error, &status));
    if (U_FAILURE(status)) r.reset();
    return r;
}

// A matcher of a shared compiled pattern over [data, data + length), which is
// read in place. Matchers hold match state, so each use makes its own.
class TextMatcher {
  public:
    TextMatcher(const URegularExpression& pattern, const char16_t* data, int32_t length) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(uregex_clone(&pattern, &status));
        if (U_SUCCESS(status)) uregex_setText(matcher_.get(), data, length, &status);
        if (U_FAILURE(status)) matcher_.reset();
    }
    TextMatcher(const TextMatcher&) = delete;
    TextMatcher& operator=(const TextMatcher&) = delete;

    // The next match; false at the end or on an error.
    bool find() {
        if (matcher_ == nullptr) return false;
        UErrorCode status = U_ZERO_ERROR;
        bool found = uregex_findNext(matcher_.get(), &status);
        return U_SUCCESS(status) && found;
    }
    // Offsets (UTF-16 units) of a group of the current match.
    int32_t start(int32_t group) {
        UErrorCode status = U_ZERO_ERROR;
        return uregex_start(matcher_.get(), group, &status);
    }
    int32_t end(int32_t group) {
        UErrorCode status = U_ZERO_ERROR;
        return uregex_end(matcher_.get(), group, &status);
    }

  private:
    Regex matcher_;
};

}  // namespace afk
