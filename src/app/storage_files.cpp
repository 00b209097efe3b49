#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "afk/app/platform.hpp"
#include "afk/app/storage.hpp"

namespace afk::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Far larger than three accounts, their settings and a week of their
// history can ever be.
constexpr std::uintmax_t kMaxStoreFileBytes = 4u << 20;

}  // namespace

// A directory, a device or a huge file under the name is unusable, not fatal.
FileText read_store_file(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found) return {};
    if (st.type() != fs::file_type::regular) return {true, std::nullopt};
    auto size = fs::file_size(path, ec);
    if (ec || size > kMaxStoreFileBytes) return {true, std::nullopt};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {true, std::nullopt};
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {true, std::nullopt};
    }
    if (in.bad()) return {true, std::nullopt};
    return {true, std::move(text)};
}

void move_aside(const fs::path& path) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    fs::path to = path;
    to.replace_extension();
    to += ".bad-" + std::to_string(ms) + ".json";
    std::error_code ec;
    fs::rename(path, to, ec);
}

Loaded<Settings> load_settings(const fs::path& dir) {
    auto file = read_store_file(dir / kSettingsFile);
    if (!file.present) return {Settings{}, false};
    if (!file.text) return {Settings{}, true};
    auto s = parse_settings(*file.text);
    if (!s) return {Settings{}, true};
    return {*s, false};
}

Loaded<std::vector<StoredAccount>> load_accounts(const fs::path& dir, std::uint64_t max_accounts) {
    auto file = read_store_file(dir / kAccountsFile);
    if (!file.present) return {{}, false};
    if (!file.text) return {{}, true};
    auto list = parse_accounts(*file.text);
    if (!list) return {{}, true};
    if (list->size() > max_accounts) list->resize(static_cast<std::size_t>(max_accounts));
    return {std::move(*list), false};
}

Result<fs::path> resolve_data_dir() {
    if (auto portable = portable_dir()) return *portable / "data";
    // The platform's convention for per-user configuration.
    auto base = user_config_dir();
    if (!base) return fail(base.error());
    return *base / kAppId;
}

std::optional<std::string> replace_file(const fs::path& target, std::string_view bytes) {
    // A name nobody can guess beforehand: nothing can be planted in its place.
    fs::path tmp = target;
    tmp += "." + new_uuid_v4() + ".tmp";
    if (auto err = write_new_private_file(tmp, bytes)) return err;
    std::error_code ec;
    fs::rename(tmp, target, ec);  // replaces a link at the target, never follows it
    if (ec) {
        std::string err = ec.message();
        fs::remove(tmp, ec);
        return err;
    }
    return std::nullopt;
}

std::optional<std::string> write_json_file(const fs::path& dir, const std::string& name,
                                           const ordered_json& value) {
    return replace_file(dir / name, value.dump(2));
}

}  // namespace afk::app
