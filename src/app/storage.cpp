#include "afk/app/storage.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "afk/chat.hpp"
#include "afk/crypto.hpp"

namespace afk::app {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> normalise_commands(const std::vector<std::string>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) {
        std::string_view t = trim_white_space(c);
        if (t.empty() || t.size() > kMaxAfterCommandBytes) continue;
        out.emplace_back(t);
        if (out.size() == kMaxAfterCommands) break;
    }
    return out;
}

}  // namespace

std::string new_uuid_v4() {
    std::uint8_t b[16];
    if (!crypto::random_bytes(b)) std::abort();  // no secure randomness: nothing is safe
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

BotConfig make_bot_config(const Brand& brand, const StoredAccount& a, const SecretString* password,
                          const Settings& settings) {
    BotConfig c;
    c.id = a.id;
    c.username = a.username;
    if (password) c.password = *password;
    c.target_id = a.target_id;
    const BrandTarget& target = resolve_target(brand, a.target_id);
    c.target_server = target.server;
    c.target_commands = target.commands;
    c.after_commands = a.after_commands;
    c.auto_reconnect = a.auto_reconnect;
    c.game_login_pause = settings.game_login_pause;
    return c;
}

AccountStore::AccountStore(fs::path dir, Brand brand, Loaded<std::vector<StoredAccount>> accounts,
                           Loaded<Settings> settings, StoreHooks hooks)
    : dir_(std::move(dir)),
      brand_(std::move(brand)),
      hooks_(std::move(hooks)),
      accounts_(std::move(accounts.value)),
      settings_(settings.value),
      accounts_malformed_(accounts.malformed),
      settings_malformed_(settings.malformed) {
    if (accounts_.size() > brand_.max_accounts)
        accounts_.resize(static_cast<std::size_t>(brand_.max_accounts));
}

void AccountStore::move_aside_locked(const std::string& name, bool& malformed) {
    if (!malformed) return;
    malformed = false;
    move_aside(dir_ / name);
}

std::optional<std::string> AccountStore::write_accounts_locked(
    const std::vector<StoredAccount>& list) {
    move_aside_locked(kAccountsFile, accounts_malformed_);
    auto err = write_json_file(dir_, kAccountsFile, accounts_to_json(list));
    if (!err) return std::nullopt;
    std::string text = "accounts.json yazılamadı: " + *err;
    std::fprintf(stderr, "%s\n", text.c_str());
    return text;
}

std::vector<AccountView> AccountStore::account_views() const {
    std::lock_guard lock(mu_);
    std::vector<AccountView> out;
    for (const auto& a : accounts_)
        out.push_back({a.id, a.username, passwords_.count(a.id) > 0, a.target_id, a.auto_reconnect,
                       a.after_commands});
    return out;
}

std::vector<StoredAccount> AccountStore::accounts() const {
    std::lock_guard lock(mu_);
    return accounts_;
}

Result<AccountView> AccountStore::save_account(AccountInput input) {
    std::string username(trim_white_space(input.username));
    if (!valid_username(username))
        return fail("Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.");
    bool known_target = false;
    for (const auto& t : brand_.targets)
        known_target = known_target || t.id == input.target_id;
    if (!known_target) return fail("Geçersiz hedef sunucu.");
    std::vector<std::string> commands = normalise_commands(input.after_commands);

    std::lock_guard lock(mu_);
    std::size_t index = accounts_.size();
    std::string id;
    if (input.id) {
        for (std::size_t i = 0; i < accounts_.size(); ++i)
            if (accounts_[i].id == *input.id) index = i;
        if (index == accounts_.size()) return fail("Hesap bulunamadı.");
        id = *input.id;
    } else {
        if (accounts_.size() >= brand_.max_accounts)
            return fail("En fazla " + std::to_string(brand_.max_accounts) + " hesap eklenebilir.");
        id = new_uuid_v4();
    }
    for (const auto& a : accounts_)
        if (a.id != id && ascii_iequals(a.username, username))
            return fail("Bu kullanıcı adı zaten ekli.");

    StoredAccount record{id,
                         username,
                         input.target_id,
                         input.auto_reconnect,
                         std::move(commands),
                         index < accounts_.size() ? accounts_[index].running : false};
    std::vector<StoredAccount> next = accounts_;
    if (index < next.size()) {
        next[index] = record;
    } else {
        next.push_back(record);
    }
    if (auto err = write_accounts_locked(next)) return fail(std::move(*err));
    accounts_ = std::move(next);
    if (input.password) {
        if (input.password->empty()) {
            passwords_.erase(id);
        } else {
            passwords_[id] = std::move(*input.password);
        }
    }
    auto pw = passwords_.find(id);
    BotConfig config =
        make_bot_config(brand_, record, pw == passwords_.end() ? nullptr : &pw->second, settings_);
    if (hooks_.account_saved) hooks_.account_saved(id, username, std::move(config));
    return AccountView{record.id,        record.username,       pw != passwords_.end(),
                       record.target_id, record.auto_reconnect, record.after_commands};
}

std::optional<std::string> AccountStore::remove_account(const std::string& id) {
    std::lock_guard lock(mu_);
    std::vector<StoredAccount> next = accounts_;
    std::erase_if(next, [&](const StoredAccount& a) { return a.id == id; });
    if (auto err = write_accounts_locked(next)) return err;
    accounts_ = std::move(next);
    passwords_.erase(id);  // SecretString wipes itself
    if (hooks_.account_removed) hooks_.account_removed(id);
    return std::nullopt;
}

std::optional<std::string> AccountStore::set_running(const std::string& target, bool running) {
    std::lock_guard lock(mu_);
    std::vector<StoredAccount> next = accounts_;
    for (auto& a : next)
        if (target == "all" || a.id == target) a.running = running;
    if (auto err = write_accounts_locked(next)) return err;
    accounts_ = std::move(next);
    return std::nullopt;
}

Result<std::uint64_t> AccountStore::connect_all_accounts() {
    std::vector<std::pair<std::string, bool>> snapshot;
    {
        std::lock_guard lock(mu_);
        for (const auto& a : accounts_)
            snapshot.emplace_back(a.id, passwords_.count(a.id) > 0);
    }
    std::uint64_t skipped = 0;
    for (const auto& [id, has] : snapshot) {
        if (!has) {
            ++skipped;
            continue;
        }
        if (auto err = set_running(id, true)) return fail(std::move(*err));
        if (hooks_.connect) hooks_.connect(id);
    }
    return skipped;
}

std::optional<std::string> AccountStore::update_settings(const Settings& s) {
    std::lock_guard lock(mu_);
    if (s.launch_on_startup != settings_.launch_on_startup && hooks_.set_autostart) {
        if (auto err = hooks_.set_autostart(s.launch_on_startup))
            return "Açılışta başlatma ayarlanamadı: " + *err;
    }
    if (hooks_.settings_applied) hooks_.settings_applied(s);
    const bool runtime_changed = s.game_login_pause != settings_.game_login_pause;
    settings_ = s;
    if (runtime_changed && hooks_.configs_changed) hooks_.configs_changed(bot_configs_locked());
    move_aside_locked(kSettingsFile, settings_malformed_);
    return write_json_file(dir_, kSettingsFile, to_json(settings_));
}

Settings AccountStore::settings() const {
    std::lock_guard lock(mu_);
    return settings_;
}

bool AccountStore::has_password(const std::string& id) const {
    std::lock_guard lock(mu_);
    return passwords_.count(id) > 0;
}

std::optional<std::string> AccountStore::username_of(const std::string& id) const {
    std::lock_guard lock(mu_);
    for (const auto& a : accounts_)
        if (a.id == id) return a.username;
    return std::nullopt;
}

std::vector<BotConfig> AccountStore::bot_configs() const {
    std::lock_guard lock(mu_);
    return bot_configs_locked();
}

std::vector<BotConfig> AccountStore::bot_configs_locked() const {
    std::vector<BotConfig> out;
    for (const auto& a : accounts_) {
        auto pw = passwords_.find(a.id);
        out.push_back(
            make_bot_config(brand_, a, pw == passwords_.end() ? nullptr : &pw->second, settings_));
    }
    return out;
}

}  // namespace afk::app
