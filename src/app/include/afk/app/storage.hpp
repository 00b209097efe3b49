// The user's accounts and settings: two JSON files in the data directory and
// the lock-protected store that holds them, with the passwords in memory only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "afk/app/brand.hpp"
#include "afk/config.hpp"
#include "afk/result.hpp"
#include "afk/secret.hpp"

namespace afk::app {

inline constexpr const char* kAppId = "net.tarnhold.afkclient";
inline constexpr std::size_t kMaxAfterCommands = 10;
inline constexpr std::size_t kMaxAfterCommandBytes = 256;
// The two files in the data directory.
inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kAccountsFile = "accounts.json";

struct StoredAccount {
    std::string id;
    std::string username;
    std::string target_id;
    bool auto_reconnect = true;
    std::vector<std::string> after_commands;
    bool running = false;
    friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};

struct AccountInput {
    std::optional<std::string> id;
    std::string username;
    std::optional<SecretString> password;  // absent: keep the held one
    std::string target_id;
    bool auto_reconnect = true;
    std::vector<std::string> after_commands;
};

struct AccountView {
    std::string id;
    std::string username;
    bool has_password = false;
    std::string target_id;
    bool auto_reconnect = true;
    std::vector<std::string> after_commands;
};

// The choices of `gameLoginPause`, in minutes (JSON null: until connected).
inline constexpr int kGameLoginPauseChoices[] = {5, 10, 30, 60};

struct Settings {
    bool close_to_tray = true;
    bool launch_on_startup = false;
    bool notify_disconnect = true;
    bool notify_whisper = true;
    bool show_timestamps = true;
    // How long a duplicate login keeps an account away (`gameLoginPause`).
    GameLoginPause game_login_pause = kDefaultGameLoginPause;
    // Chat lines holding one of these are marked and notified (at most
    // kMaxAlertWords, each trimmed, none empty, no two alike).
    std::vector<std::string> alert_words;
    // Where notifications are posted as well: an https address, or empty.
    std::string webhook_url;
    friend bool operator==(const Settings&, const Settings&) = default;
};

nlohmann::ordered_json to_json(const StoredAccount& account);
nlohmann::ordered_json to_json(const AccountView& view);
nlohmann::ordered_json to_json(const Settings& settings);
nlohmann::ordered_json accounts_to_json(const std::vector<StoredAccount>& accounts);

// From the page's JSON: a missing required key or a wrong type is an error;
// settings that break a rule (too many alert words, an address that is not
// https) fail with the rule's Turkish text.
Result<AccountInput> account_input_from_json(const nlohmann::json& j);
Result<Settings> settings_from_json(const nlohmann::json& j);

// A data file's JSON; discarded when it does not parse, nests deeper than
// outside input may, or an object in it repeats a key.
nlohmann::json parse_store_json(const std::string& text);
// Parsers of the file texts; nullopt when the text is malformed (any
// duplicate key, any bad entry in accounts).
std::optional<Settings> parse_settings(const std::string& text);
std::optional<std::vector<StoredAccount>> parse_accounts(const std::string& text);

template <class T>
struct Loaded {
    T value;
    bool malformed = false;  // present but unusable: moved aside before the next write
};

// A file of the data directory as read: only a regular file under 4 MiB is
// read at all.
struct FileText {
    bool present = false;             // something exists under the name
    std::optional<std::string> text;  // empty when present but unusable
};
FileText read_store_file(const std::filesystem::path& path);
// Renames an unusable file to "<stem>.bad-<unix ms>.json" beside it, so that
// the next write does not destroy it. A failure is ignored: the write then
// replaces the file as before.
void move_aside(const std::filesystem::path& path);

Loaded<Settings> load_settings(const std::filesystem::path& dir);
Loaded<std::vector<StoredAccount>> load_accounts(const std::filesystem::path& dir,
                                                 std::uint64_t max_accounts);

// $XDG_CONFIG_HOME (or $HOME/.config) joined with the application id.
Result<std::filesystem::path> resolve_data_dir();

// Written to a new private file beside the target, "<name>.<random>.tmp"
// (write_new_private_file), then renamed over it, so the target is never half
// written and a link in its place is replaced, not written through. Returns
// the file system's error text.
std::optional<std::string> replace_file(const std::filesystem::path& target,
                                        std::string_view bytes);

// Pretty-printed, written with replace_file.
// Returns the file system's error text on failure.
std::optional<std::string> write_json_file(const std::filesystem::path& dir,
                                           const std::string& name,
                                           const nlohmann::ordered_json& value);

// A random version 4 UUID in lowercase hyphenated form.
std::string new_uuid_v4();

// Built from a stored account, its password, the brand's target and the
// settings that reach the runtime.
BotConfig make_bot_config(const Brand& brand, const StoredAccount& account,
                          const SecretString* password, const Settings& settings);

// The outside parties the store keeps informed; all called with the store's
// lock held, so none of them may call back into the store.
struct StoreHooks {
    std::function<void(const std::string& id, const std::string& username, BotConfig)>
        account_saved;
    std::function<void(const std::string& id)> account_removed;
    // The settings in effect: at a change, before they are written.
    std::function<void(const Settings&)> settings_applied;
    // A setting the runtime uses changed: every account's new configuration.
    std::function<void(std::vector<BotConfig>)> configs_changed;
    std::function<std::optional<std::string>(bool)> set_autostart;
    // Called without the lock.
    std::function<void(const std::string& id)> connect;
};

class AccountStore {
  public:
    AccountStore(std::filesystem::path dir, Brand brand,
                 Loaded<std::vector<StoredAccount>> accounts, Loaded<Settings> settings,
                 StoreHooks hooks);
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    std::vector<AccountView> account_views() const;
    std::vector<StoredAccount> accounts() const;
    // The account operations change memory only once accounts.json holds
    // the change: a failed write is their error ("accounts.json yazılamadı:
    // ..."), with nothing changed.
    Result<AccountView> save_account(AccountInput input);
    std::optional<std::string> remove_account(const std::string& id);
    // id or "all"
    std::optional<std::string> set_running(const std::string& target, bool running);
    // The number of accounts skipped for lack of a password; stops at the
    // first failed write.
    Result<std::uint64_t> connect_all_accounts();
    std::optional<std::string> update_settings(const Settings& settings);
    Settings settings() const;
    bool has_password(const std::string& id) const;
    // The account's user name, if the id is known.
    std::optional<std::string> username_of(const std::string& id) const;
    // Every account's BotConfig, in list order.
    std::vector<BotConfig> bot_configs() const;

  private:
    // Writes `list` as accounts.json; the error text on failure.
    std::optional<std::string> write_accounts_locked(const std::vector<StoredAccount>& list);
    void move_aside_locked(const std::string& name, bool& malformed);
    std::vector<BotConfig> bot_configs_locked() const;

    const std::filesystem::path dir_;
    const Brand brand_;
    StoreHooks hooks_;
    mutable std::mutex mu_;
    std::vector<StoredAccount> accounts_;
    std::map<std::string, SecretString> passwords_;
    Settings settings_;
    bool accounts_malformed_ = false;
    bool settings_malformed_ = false;
};

}  // namespace afk::app
