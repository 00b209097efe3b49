/*
 * Turns the text of an update manifest into an UpdateManifest and decides whether its release is
 * newer than the running version. parse_update_manifest drives the work: it checks the version
 * with parse_semver and the date with parse_rfc3339, then takes the address and signature from the
 * platform's entry or the top level. The first problem ends the parse and comes back as an error
 * text naming the field or rule concerned. offers_update afterwards compares the parsed versions,
 * and that comparison depends on the checks parse_semver has made. The functions keep no state
 * between calls.
 */
#include "afk/app/update_manifest.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace afk::app {

namespace {

// Accepts ASCII digits only, whatever the locale, so it can be called on arbitrary bytes of the
// input.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string as well, so callers have to rule that out themselves.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

// Returns at least one part: "" gives one empty part and "1..2" gives "1", "" and "2", which lets
// the callers report empty pieces. The parts are views into `s` and are valid only as long as its
// text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

// One MAJOR, MINOR or PATCH number: digits, no leading zero, fits 64 bits.
std::optional<std::string> read_number(std::string_view s, std::uint64_t& out) {
    // The result is inverted compared with the other parsers here: a string is the error, and
    // nullopt means success with the value in `out`.
    if (s.empty() || !all_digits(s)) return "expected MAJOR.MINOR.PATCH";
    if (s.size() > 1 && s[0] == '0') return "leading zero in a version number";
    out = 0;
    for (char c : s) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. The maximum ends
        // in ...1615, so after reading ...161 a next digit of 5 still fits and a 6 is refused.
        if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            return "version number too large";
        }
        out = out * 10 + d;
    }
    return std::nullopt;
}

// Orders two pre-release identifiers and returns -1, 0 or 1. Both must have passed parse_semver,
// which rejects empty ones and leading zeros.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    // Comparing by length and then as text works for numbers of any size, with no conversion that
    // could overflow: 9 sorts before 10 because it is shorter, and 10 before 11 by its characters.
    if (an && bn) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    } else if (an != bn) {
        return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    }
    // Reached by two numbers of equal length or two alphanumeric identifiers. The order is by
    // ASCII code, so "RC" sorts before "rc".
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, which puts the leap day
    // at the year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: January
    // of year 0 becomes y = -1, which gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 yields the days before that month: 0 for March,
    // 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `month` must be 1 to 12, as it indexes the table. Century years are leap only when divisible by
// 400: 2000 has a 29 February, 1900 does not.
unsigned days_in_month(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cursor over the date-time text; each read names what it expected.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}

    // Reads exactly `digits` digits and moves the cursor only on success; after a failure `out`
    // may hold a partial value. Further digits are left for the next read to reject.
    bool number(std::size_t digits, unsigned& out) {
        if (s_.size() < digits) return false;
        out = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (!is_digit(s_[i])) return false;
            out = out * 10 + static_cast<unsigned>(s_[i] - '0');
        }
        s_.remove_prefix(digits);
        return true;
    }
    // Consumes the character only when it matches, so alternatives can be tried one after another,
    // as with 'T' and 't'.
    bool literal(char c) {
        if (s_.empty() || s_[0] != c) return false;
        s_.remove_prefix(1);
        return true;
    }
    std::optional<char> take() {
        if (s_.empty()) return std::nullopt;
        const char c = s_[0];
        s_.remove_prefix(1);
        return c;
    }
    bool at_end() const { return s_.empty(); }
    bool next_is_digit() const { return !s_.empty() && is_digit(s_[0]); }

  private:
    // The part not read yet. It is a view, so the text must outlive the cursor.
    std::string_view s_;
};

// An optional string member: absent and null both mean "not given".
Result<std::optional<std::string>> optional_string(const nlohmann::json& obj,
                                                   const std::string& key,
                                                   const std::string& path) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    // `key` is what gets looked up; `path` only serves the message, for instance "platforms.x.url"
    // for the key "url".
    if (!it->is_string()) return fail("invalid type for `" + path + "`: expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const nlohmann::json& obj, const std::string& key,
                                    const std::string& where) {
    const std::string path = where.empty() ? key : where + "." + key;
    auto v = optional_string(obj, key, path);
    if (!v) return fail(v.error());
    if (!*v) {
        return fail("missing field `" + key + "`" + (where.empty() ? "" : " in `" + where + "`"));
    }
    // The outer level is the Result and the inner one the optional; both were checked above, so
    // the string can be moved out.
    return std::move(**v);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    std::string_view pre, build;
    // Kept as flags because an empty view cannot tell "1.0.0" from "1.0.0-"; the latter must fail
    // with an empty identifier.
    bool has_pre = false, has_build = false;
    // The build part has to be cut off first, since it may contain dashes: "1.2.3+a-b" has no
    // pre-release. After that the first dash counts, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }

    const auto numbers = split_dots(core);
    if (numbers.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (auto err = read_number(numbers[i], *fields[i])) return fail(*err);
    }

    if (has_pre) {
        for (std::string_view id : split_dots(pre)) {
            if (id.empty()) return fail("empty pre-release identifier");
            if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
                return fail("invalid character in pre-release identifier");
            }
            // "01" is refused while "0" and "0a" pass. compare_identifier needs this to compare
            // numbers by their length.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') {
                return fail("leading zero in a numeric pre-release identifier");
            }
            v.pre.emplace_back(id);
        }
    }
    if (has_build) {
        for (std::string_view id : split_dots(build)) {
            if (id.empty()) return fail("empty build metadata identifier");
            if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
                return fail("invalid character in build metadata");
            }
        }
        // Stored as text only; compare_semver does not look at it.
        v.build = std::string(build);
    }
    return v;
}

// Returns -1, 0 or 1. For example 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0, while 1.0.0+a
// and 1.0.0+b are equal.
int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release sorts before the release it leads to.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    const std::size_t n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    }
    // With all shared identifiers equal, the longer list is the later version.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

// Returns milliseconds since 1970-01-01 UTC, so "1970-01-01T00:00:01.5Z" gives 1500; earlier dates
// are negative.
Result<std::int64_t> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.number(4, year)) return fail("the year must be four digits");
    if (!c.literal('-')) return fail("expected '-' after the year");
    if (!c.number(2, month)) return fail("the month must be two digits");
    // Must come before the day check, because days_in_month uses the month as an index.
    if (month < 1 || month > 12) return fail("the month is out of range");
    if (!c.literal('-')) return fail("expected '-' after the month");
    if (!c.number(2, day)) return fail("the day must be two digits");
    if (day < 1 || day > days_in_month(year, month)) return fail("the day is out of range");

    if (!c.literal('T') && !c.literal('t')) return fail("expected 'T' between date and time");
    if (!c.number(2, hour)) return fail("the hour must be two digits");
    if (hour > 23) return fail("the hour is out of range");
    if (!c.literal(':')) return fail("expected ':' after the hour");
    if (!c.number(2, minute)) return fail("the minute must be two digits");
    if (minute > 59) return fail("the minute is out of range");
    if (!c.literal(':')) return fail("expected ':' after the minute");
    if (!c.number(2, second)) return fail("the second must be two digits");
    // 60 is let through for now; whether it is a real leap second can be told only once the offset
    // is known.
    if (second > 60) return fail("the second is out of range");

    std::int64_t millis = 0;
    if (c.literal('.')) {
        if (!c.next_is_digit()) return fail("the fraction of a second has no digits");
        int place = 100;
        while (c.next_is_digit()) {
            unsigned d = 0;
            (void)c.number(1, d);
            // `place` runs 100, 10, 1 and then stays 0, so digits past the third are accepted but
            // add nothing: ".1239" gives 123.
            millis += place * static_cast<int>(d);
            place /= 10;
        }
    }

    int offset_minutes = 0;
    const std::optional<char> sign = c.take();
    // At the end of the text `sign` is empty and equals none of these characters, so a missing
    // offset ends in the last branch.
    if (sign == 'Z' || sign == 'z') {
        offset_minutes = 0;
    } else if (sign == '+' || sign == '-') {
        unsigned oh = 0, om = 0;
        if (!c.number(2, oh) || !c.literal(':') || !c.number(2, om)) {
            return fail("the offset must be ±HH:MM");
        }
        if (oh > 23 || om > 59) return fail("the offset is out of range");
        offset_minutes = static_cast<int>(oh * 60 + om) * (*sign == '-' ? -1 : 1);
    } else {
        return fail("expected a time offset ('Z' or ±HH:MM)");
    }
    if (!c.at_end()) return fail("unexpected characters after the offset");

    const std::int64_t local_minutes =
        days_from_civil(year, month, day) * 1440 + hour * 60 + minute;
    // Local time is ahead of UTC for a positive offset, hence the subtraction: 00:30+02:00 is
    // 22:30 UTC on the day before.
    const std::int64_t utc_minutes = local_minutes - offset_minutes;
    // A leap second can only be the last second of a UTC day.
    if (second == 60 && ((utc_minutes % 1440) + 1440) % 1440 != 1439) {
        return fail("a leap second must fall on 23:59:60 UTC");
    }
    // A leap second gets the same value as the first second of the next minute.
    return (utc_minutes * 60 + second) * 1000 + millis;
}

Result<UpdateManifest> parse_update_manifest(std::string_view json, std::string_view platform) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("invalid manifest: ") + e.what());
    }
    if (!doc.is_object()) return fail("invalid manifest: expected a JSON object");

    UpdateManifest m;
    auto version = required_string(doc, "version", "");
    if (!version) return fail(version.error());
    auto semver = parse_semver(*version);
    if (!semver) return fail("invalid value for `version`: " + semver.error());
    m.version = std::move(*version);
    m.semver = std::move(*semver);

    auto notes = optional_string(doc, "notes", "notes");
    if (!notes) return fail(notes.error());
    m.notes = std::move(*notes);

    auto pub_date = optional_string(doc, "pub_date", "pub_date");
    if (!pub_date) return fail(pub_date.error());
    if (*pub_date) {
        // The parsed time serves only to validate the field; the manifest keeps the original text.
        const auto when = parse_rfc3339(**pub_date);
        if (!when) return fail("invalid value for `pub_date`: " + when.error());
    }
    m.pub_date = std::move(*pub_date);

    // With `platforms`, only this platform's entry counts; without it the
    // manifest serves one platform from its top level.
    const nlohmann::json* source = &doc;
    std::string where;
    const auto platforms = doc.find("platforms");
    if (platforms != doc.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return fail("invalid type for `platforms`: expected an object");
        }
        const std::string key(platform);
        const auto entry = platforms->find(key);
        // There is no fallback to the top level here: a release lacking this platform is an error,
        // even if the top level has an address.
        if (entry == platforms->end()) {
            return fail("the platform `" + key + "` is not in `platforms`");
        }
        where = "platforms." + key;
        if (!entry->is_object())
            return fail("invalid type for `" + where + "`: expected an object");
        source = &*entry;
    }
    // `where` is empty for the top level, so the message names either "url" or the full path below
    // `platforms`.
    auto url = required_string(*source, "url", where);
    if (!url) return fail(url.error());
    auto signature = required_string(*source, "signature", where);
    if (!signature) return fail(signature.error());
    m.url = std::move(*url);
    m.signature = std::move(*signature);
    return m;
}

bool offers_update(const UpdateManifest& manifest, const SemVer& current) {
    // Strictly greater, so the same version, an older one or one differing only in build metadata
    // is not offered.
    return compare_semver(manifest.semver, current) > 0;
}

}  // namespace afk::app
