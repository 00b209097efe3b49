// The test variants' command channel, as both desktop shells read it: one
// command a line, "<verb> <id> [args]", answered "<id> ok <json>" or
// "<id> err <text>". Only the test variants use it.
#pragma once

#include <filesystem>
#include <string>

#include "afk/app/app.hpp"

namespace tarn::shell {

struct TestCommand {
    std::string verb;
    std::string id;
    std::string rest;  // after the one space that follows the id
};

TestCommand parse_test_command(const std::string& line);

// The answer's line, without its newline.
std::string test_answer(const std::string& id, bool ok, const std::string& text);

// "--brand FILE": the brand read from FILE instead of the compiled-in one
// (tests point it at a demo proxy on a free port). False, said on stderr,
// when it cannot be read.
bool brand_option(const std::filesystem::path& file, afk::app::AppOptions& options);

}  // namespace tarn::shell
