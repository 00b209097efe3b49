// The web server's token: random, compared in constant time, and for the
// headless mode kept in a file of the user's alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "afk/result.hpp"

namespace tarn::web {

// 16 random bytes as 32 lowercase hex digits; nothing without a secure
// random source.
std::optional<std::string> random_token();

// Whether `given` equals `token`, in time that does not depend on where they
// differ.
bool token_equals(std::string_view given, std::string_view token);

// The token kept in `file` (readable by the user alone), made when there is
// none, when it is malformed or readable by others, or when `renew` is set.
// The error's text on failure.
afk::Result<std::string> load_or_make_token(const std::filesystem::path& file, bool renew);

}  // namespace tarn::web
