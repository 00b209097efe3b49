// The assembled application: brand, data directory, bot runtime, event
// bridge and account store, and the command table the page calls.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "afk/app/brand.hpp"
#include "afk/app/bridge.hpp"
#include "afk/app/data_lock.hpp"
#include "afk/app/shell.hpp"
#include "afk/app/storage.hpp"
#include "afk/app/webhook.hpp"
#include "afk/app/worker.hpp"
#include "afk/json_input.hpp"  // wipe_json
#include "afk/result.hpp"
#include "afk/runtime.hpp"

namespace afk::app {

class Updater;

inline constexpr const char* kAppVersion = "1.0.0";
inline constexpr std::size_t kMaxChatChars = 256;

struct AppOptions {
    std::optional<Brand> brand;                     // default: the compiled-in brand
    std::optional<std::filesystem::path> data_dir;  // default: resolve_data_dir()
    bool headless = false;  // the page is served to a browser: it has no window
    // Named in the data folder's lock, for a second program's message.
    DataDirUser user = DataDirUser::desktop;
    std::optional<WebhookConfig> webhook;  // default: the program's
};

using CommandResult = Result<nlohmann::ordered_json>;

struct AppState {
    AppState(Shell& s) : shell(s) {}
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Shell& shell;
    Brand brand;
    std::filesystem::path data_dir;
    // Held while the state lives: released after everything that writes the
    // folder has gone.
    std::optional<DataDirLock> data_lock;
    bool headless = false;
    bool portable = false;  // data beside the program, nothing in the registry
    // The application's background thread (chat batches); stopped once the
    // runtime has ended, before the bridge goes.
    std::unique_ptr<Worker> worker;
    // Notifications posted to the user's address; gone once the runtime has
    // ended, as the bridge posts from it.
    std::unique_ptr<Webhook> webhook;
    std::shared_ptr<Bridge> bridge;
    // Saved by the worker while it runs, and once more after it has stopped.
    std::shared_ptr<Timeline> timeline;
    std::unique_ptr<CoreHandle> core;
    std::unique_ptr<AccountStore> store;
    // The update commands, handled elsewhere: they answer later, from a worker.
    // Returns false when the name is not an update command.
    std::function<bool(const std::string& name, const nlohmann::json& args,
                       std::function<void(CommandResult)> reply)>
        update_commands;
    // Set by start_updater; stopped before the runtime when the state goes.
    std::shared_ptr<Updater> updater;
};

// Brand, data directory and its lock, settings and accounts, bridge, runtime,
// store, and every stored account handed to the runtime without being
// started. A data directory another program holds is refused.
Result<std::unique_ptr<AppState>> start_app(Shell& shell, AppOptions options = {});

// One command of the page: its JSON result or one error text. `page` names
// the page that calls where several may be open (the headless mode's browser
// tabs); the desktop's one window is "".
CommandResult dispatch(AppState& app, const std::string& name, const nlohmann::json& args,
                       const std::string& page = {});

using Reply = std::function<void(CommandResult)>;

// One command of the page, answered through `reply`: at once for the ordinary
// commands, later and from another thread for the update commands and
// webhook_test (the shell moves the answer to its own thread).
void dispatch_async(AppState& app, const std::string& name, const nlohmann::json& args, Reply reply,
                    const std::string& page = {});

// The settings in effect outside the store: the notification switches, the
// alert words and the webhook's address.
void apply_settings(AppState& app, const Settings& settings);

// The text a chat_send would send: control characters removed, trimmed. The
// caller wipes it.
std::string clean_chat_text(std::string_view text);

// The export text of a history (local time).
std::string export_text(const std::vector<ChatLine>& lines);

}  // namespace afk::app
