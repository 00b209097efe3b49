#include "test_commands.hpp"

#include <cstdio>
#include <sstream>
#include <utility>

#include "afk/app/brand.hpp"

namespace tarn::shell {

TestCommand parse_test_command(const std::string& line) {
    TestCommand command;
    std::istringstream in(line);
    in >> command.verb >> command.id;
    std::getline(in, command.rest);
    if (!command.rest.empty() && command.rest.front() == ' ') command.rest.erase(0, 1);
    return command;
}

std::string test_answer(const std::string& id, bool ok, const std::string& text) {
    return id + (ok ? " ok " : " err ") + text;
}

bool brand_option(const std::filesystem::path& file, afk::app::AppOptions& options) {
    auto brand = afk::app::read_brand_file(file);
    if (!brand) {
        std::fprintf(stderr, "--brand: %s\n", brand.error().c_str());
        return false;
    }
    options.brand = std::move(*brand);
    return true;
}

}  // namespace tarn::shell
