#include "afk/app/update_manifest.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace afk::app {
namespace {

SemVer v(std::string_view text) {
    auto r = parse_semver(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
    return r ? *r : SemVer{};
}

TEST(SemVer, PrecedenceOrder) {
    const std::vector<std::string_view> ascending = {
        "0.9.9",
        "0.10.0",
        "1.0.0-0",
        "1.0.0-1",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "2.0.0",
        "10.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const int c = compare_semver(v(ascending[i]), v(ascending[j]));
            const int want = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(c, want) << ascending[i] << " vs " << ascending[j];
        }
    }
    // Build metadata does not take part in precedence.
    EXPECT_EQ(compare_semver(v("1.0.0+build.7"), v("1.0.0")), 0);
    EXPECT_EQ(compare_semver(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+y")), 0);
}

TEST(SemVer, ReadsParts) {
    const SemVer s = v("1.22.333-rc.1-x.0+build.01");
    EXPECT_EQ(s.major, 1u);
    EXPECT_EQ(s.minor, 22u);
    EXPECT_EQ(s.patch, 333u);
    EXPECT_EQ(s.pre, (std::vector<std::string>{"rc", "1-x", "0"}));
    EXPECT_EQ(s.build, "build.01");
}

TEST(SemVer, RejectsMalformedVersions) {
    for (const char* bad :
         {"",           "1",        "1.0",    "1.0.0.0",    "v1.0.0",
          "01.0.0",     "1.00.0",   "1.0.-1", "1.0.0-",     "1.0.0-01",
          "1.0.0-a..b", "1.0.0-a.", "1.0.0+", "1.0.0+a..b", "1.0.0-é",
          "1.0.0+a_b",  " 1.0.0",   "1.0.0 ", "1.a.0",      "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

TEST(Rfc3339, ParsesValidTimes) {
    const std::vector<std::pair<std::string_view, std::int64_t>> good = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-05-01T12:30:00Z", 1714566600000},
        {"2024-05-01t12:30:00z", 1714566600000},
        {"2024-05-01T15:30:00+03:00", 1714566600000},
        {"2024-05-01T09:00:00-03:30", 1714566600000},
        {"2024-05-01T12:30:00-00:00", 1714566600000},
        {"2024-05-01T12:30:00.5Z", 1714566600500},
        {"2024-05-01T12:30:00.123456789Z", 1714566600123},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"1969-12-31T23:59:59Z", -1000},
        {"2016-12-31T23:59:60Z", 1483228800000},
        {"2017-01-01T00:59:60+01:00", 1483228800000},
    };
    for (const auto& [text, ms] : good) {
        const auto r = parse_rfc3339(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(*r, ms) << text;
    }
}

TEST(Rfc3339, RejectsWithAReason) {
    const std::vector<std::pair<std::string_view, std::string_view>> bad = {
        {"", "the year must be four digits"},
        {"24-05-01T12:30:00Z", "the year must be four digits"},
        {"2024-5-01T12:30:00Z", "the month must be two digits"},
        {"2024-13-01T12:30:00Z", "the month is out of range"},
        {"2023-02-29T12:30:00Z", "the day is out of range"},
        {"2024-04-31T12:30:00Z", "the day is out of range"},
        {"2024-05-01", "expected 'T' between date and time"},
        {"2024-05-01 12:30:00Z", "expected 'T' between date and time"},
        {"2024-05-01T24:00:00Z", "the hour is out of range"},
        {"2024-05-01T12:60:00Z", "the minute is out of range"},
        {"2024-05-01T12:30:61Z", "the second is out of range"},
        {"2024-05-01T12:30:60Z", "a leap second must fall on 23:59:60 UTC"},
        {"2024-05-01T12:30Z", "expected ':' after the minute"},
        {"2024-05-01T12:30:00", "expected a time offset ('Z' or ±HH:MM)"},
        {"2024-05-01T12:30:00.Z", "the fraction of a second has no digits"},
        {"2024-05-01T12:30:00+0300", "the offset must be ±HH:MM"},
        {"2024-05-01T12:30:00+24:00", "the offset is out of range"},
        {"2024-05-01T12:30:00Z ", "unexpected characters after the offset"},
        {"2024-05-01T12:30:00ZZ", "unexpected characters after the offset"},
    };
    for (const auto& [text, reason] : bad) {
        const auto r = parse_rfc3339(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), reason) << text;
    }
}

TEST(UpdateManifest, ReadsThePlatformEntry) {
    const auto m = parse_update_manifest(R"({
        "version": "1.0.1",
        "notes": "Hata düzeltmeleri",
        "pub_date": "2024-05-01T12:30:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://dl.example/win.msi", "signature": "d2lu"},
            "linux-x86_64": {"url": "https://dl.example/linux.tar.gz", "signature": "bGludXg="},
            "linux-aarch64": {"url": "https://dl.example/arm.tar.gz", "signature": "YXJt"}
        },
        "url": "https://dl.example/ignored", "signature": "aWdub3JlZA=="
    })");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "1.0.1");
    EXPECT_EQ(m->notes, "Hata düzeltmeleri");
    EXPECT_EQ(m->pub_date, "2024-05-01T12:30:00Z");
    // This build's own platform.
    const std::map<std::string_view, std::pair<std::string, std::string>> own = {
        {"windows-x86_64", {"https://dl.example/win.msi", "d2lu"}},
        {"linux-x86_64", {"https://dl.example/linux.tar.gz", "bGludXg="}},
        {"linux-aarch64", {"https://dl.example/arm.tar.gz", "YXJt"}}};
    ASSERT_TRUE(own.count(kUpdatePlatform)) << kUpdatePlatform;
    EXPECT_EQ(m->url, own.at(kUpdatePlatform).first);
    EXPECT_EQ(m->signature, own.at(kUpdatePlatform).second);
    EXPECT_TRUE(offers_update(*m, v("1.0.0")));
}

TEST(UpdateManifest, ReadsTopLevelWithoutPlatforms) {
    const auto m = parse_update_manifest(
        R"({"version": "1.0.0-rc.1", "url": "https://dl.example/x", "signature": "c2ln"})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->notes, std::nullopt);
    EXPECT_EQ(m->pub_date, std::nullopt);
    EXPECT_EQ(m->url, "https://dl.example/x");
    EXPECT_EQ(m->signature, "c2ln");
    EXPECT_FALSE(offers_update(*m, v("1.0.0")));

    const auto with_nulls = parse_update_manifest(
        R"({"version": "2.0.0", "notes": null, "pub_date": null, "platforms": null,
            "url": "u", "signature": "s"})");
    ASSERT_TRUE(with_nulls) << with_nulls.error();
    EXPECT_EQ(with_nulls->notes, std::nullopt);
}

TEST(UpdateManifest, OffersOnlyNewerVersions) {
    const SemVer current = v("1.0.0");
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"1.0.0", false},     {"1.0.0+rebuild", false}, {"0.9.0", false}, {"1.0.0-rc.1", false},
        {"1.0.1-beta", true}, {"1.0.1", true},          {"2.0.0", true},
    };
    for (const auto& [version, offered] : cases) {
        const auto m = parse_update_manifest(R"({"version": ")" + std::string(version) +
                                             R"(", "url": "u", "signature": "s"})");
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(offers_update(*m, current), offered) << version;
    }
}

TEST(UpdateManifest, RejectsWithAClearError) {
    const std::vector<std::pair<std::string_view, std::string_view>> bad = {
        {R"([])", "invalid manifest: expected a JSON object"},
        {R"({"url": "u", "signature": "s"})", "missing field `version`"},
        {R"({"version": 100, "url": "u", "signature": "s"})",
         "invalid type for `version`: expected a string"},
        {R"({"version": "1.0", "url": "u", "signature": "s"})",
         "invalid value for `version`: expected MAJOR.MINOR.PATCH"},
        {R"({"version": "1.0.1", "notes": 5, "url": "u", "signature": "s"})",
         "invalid type for `notes`: expected a string"},
        {R"({"version": "1.0.1", "pub_date": "yesterday", "url": "u", "signature": "s"})",
         "invalid value for `pub_date`: the year must be four digits"},
        {R"({"version": "1.0.1", "pub_date": "2024-05-01 12:30:00Z", "url": "u",
             "signature": "s"})",
         "invalid value for `pub_date`: expected 'T' between date and time"},
        {R"({"version": "1.0.1", "url": "u"})", "missing field `signature`"},
        {R"({"version": "1.0.1", "signature": "s"})", "missing field `url`"},
        {R"({"version": "1.0.1", "url": "u", "signature": 7})",
         "invalid type for `signature`: expected a string"},
        {R"({"version": "1.0.1", "platforms": [], "url": "u", "signature": "s"})",
         "invalid type for `platforms`: expected an object"},
        // A platforms object without our entry does not fall back to the top level.
        {R"({"version": "1.0.1", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}},
             "url": "u", "signature": "s"})",
         "the platform `linux-x86_64` is not in `platforms`"},
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64": "u"}})",
         "invalid type for `platforms.linux-x86_64`: expected an object"},
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"url": "u"}}})",
         "missing field `signature` in `platforms.linux-x86_64`"},
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"signature": "s", "url": null}}})",
         "missing field `url` in `platforms.linux-x86_64`"},
        {R"({"version": "1.0.1", "platforms": {"linux-x86_64": {"url": "u", "signature": []}}})",
         "invalid type for `platforms.linux-x86_64.signature`: expected a string"},
    };
    for (const auto& [json, error] : bad) {
        const auto m = parse_update_manifest(json, "linux-x86_64");  // the same on every build
        ASSERT_FALSE(m) << json;
        EXPECT_EQ(m.error(), error) << json;
    }
}

TEST(UpdateManifest, RejectsBrokenJson) {
    for (const char* json : {"", "{", R"({"version": "1.0.1",})", "{\"version\": \"\xff\"}"}) {
        const auto m = parse_update_manifest(json);
        ASSERT_FALSE(m) << json;
        EXPECT_EQ(m.error().rfind("invalid manifest: ", 0), 0u) << m.error();
    }
}

}  // namespace
}  // namespace afk::app
