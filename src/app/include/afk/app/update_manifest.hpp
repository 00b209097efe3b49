// The update manifest the updater fetches, and the version and time formats
// it uses. Pure: no network here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "afk/result.hpp"

namespace afk::app {

// Key of this build in the manifest's `platforms` object.
#ifdef _WIN32
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#endif

// A semantic version (semver.org 2.0.0).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; empty for a release
    std::string build;             // build metadata; ignored when comparing
};

Result<SemVer> parse_semver(std::string_view text);

// Precedence order: negative, zero or positive as a is lower, equal or higher.
// 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0-rc.1 < 1.0.0 < 1.0.1.
int compare_semver(const SemVer& a, const SemVer& b);

// An RFC 3339 date-time ("2024-05-01T12:30:00Z", "...T12:30:00.5+03:00"),
// strictly: "T" (or "t") between date and time, an offset always present.
// Returns the instant in Unix milliseconds; the error is the reason it is not
// valid.
Result<std::int64_t> parse_rfc3339(std::string_view text);

struct UpdateManifest {
    std::string version;  // as written in the manifest
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // as written; checked as RFC 3339
    std::string url;                      // the installer for this platform
    std::string signature;                // its Minisign signature file, Base64
};

// Reads the manifest for `platform`: its entry under `platforms` when that
// object exists, else the top-level `url` and `signature`.
Result<UpdateManifest> parse_update_manifest(std::string_view json,
                                             std::string_view platform = kUpdatePlatform);

// Whether the manifest offers a version newer than `current`.
bool offers_update(const UpdateManifest& manifest, const SemVer& current);

}  // namespace afk::app
