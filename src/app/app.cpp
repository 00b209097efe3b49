#include "afk/app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "afk/app/platform.hpp"

namespace afk::app {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

AppState::~AppState() {
    update_commands = nullptr;
    updater.reset();  // its workers may still reach the runtime
    if (core) core->shutdown();
    webhook.reset();
    if (worker) worker->stop();
    // The accounts' last periods, which ended with the core.
    if (timeline) {
        if (auto err = timeline->save())
            std::fprintf(stderr, "history.json yazılamadı: %s\n", err->c_str());
    }
}

Result<std::unique_ptr<AppState>> start_app(Shell& shell, AppOptions options) {
    auto app = std::make_unique<AppState>(shell);
    app->brand = options.brand ? std::move(*options.brand) : load_embedded_brand();
    const Brand& brand = app->brand;
    app->headless = options.headless;

    if (options.data_dir) {
        std::error_code abs_ec;
        app->data_dir = fs::absolute(*options.data_dir, abs_ec);
        if (abs_ec) return fail(abs_ec.message());
    } else {
        auto dir = resolve_data_dir();
        if (!dir) return Error{dir.error()};
        app->data_dir = *dir;
    }
    std::error_code ec;
    fs::create_directories(app->data_dir, ec);
    if (ec) return fail(ec.message());
    // Before anything is read: what another program holds is its own.
    auto lock =
        DataDirLock::take(app->data_dir, options.headless ? DataDirUser::headless : options.user);
    if (!lock) return Error{lock.error()};
    app->data_lock.emplace(std::move(*lock));

    auto settings = load_settings(app->data_dir);
    auto accounts = load_accounts(app->data_dir, brand.max_accounts);

    app->worker = std::make_unique<Worker>();
    WebhookConfig webhook;
    webhook.user_agent = std::string("TarnAFKClient/") + kAppVersion;
    app->webhook = std::make_unique<Webhook>(options.webhook.value_or(webhook), shell);
    app->bridge = std::make_shared<Bridge>(brand.app_name, shell, settings.value.notify_disconnect,
                                           settings.value.notify_whisper, *app->worker);
    app->bridge->post_notifications_to(app->webhook.get());
    std::vector<std::string> ids;
    for (const auto& a : accounts.value) {
        app->bridge->register_account(a.id, a.username);
        ids.push_back(a.id);
    }
    app->timeline =
        std::make_shared<Timeline>(app->data_dir, load_history(app->data_dir), ids, *app->worker);
    app->bridge->set_timeline(app->timeline);

    CoreConfig config;
    config.host = brand.host;
    config.port = brand.port;
    config.brand_id = brand.id;
    config.client_version = kAppVersion;
    config.proxy_key = decode_proxy_key(brand);
    config.require_proxy_proof = brand.require_bridge;
    config.connect_spacing = std::chrono::milliseconds(brand.connect_spacing_ms);
    config.max_accounts = brand.max_accounts;
    use_builtin_phrases(config);
    try {
        app->core = start_core(std::move(config), app->bridge,
                               std::make_shared<BotRegistry>(brand.max_accounts));
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    apply_settings(*app, settings.value);

    StoreHooks hooks;
    AppState* state = app.get();
    hooks.account_saved = [state](const std::string& id, const std::string& name, BotConfig c) {
        state->bridge->register_account(id, name);
        state->core->upsert(std::move(c));
    };
    hooks.account_removed = [state](const std::string& id) {
        state->bridge->forget_account(id);
        state->core->remove(id);
        state->timeline->forget(id);
    };
    hooks.settings_applied = [state](const Settings& s) { apply_settings(*state, s); };
    hooks.configs_changed = [state](std::vector<BotConfig> configs) {
        for (auto& c : configs)
            state->core->upsert(std::move(c));
    };
    app->portable = portable_dir().has_value();
    hooks.set_autostart = [state](bool on) -> std::optional<std::string> {
        // A portable copy never wrote a start entry, so turning it off is done.
        if (state->portable)
            return on ? std::optional<std::string>(kPortableAutostart) : std::nullopt;
        return state->shell.set_autostart(on);
    };
    hooks.connect = [state](const std::string& id) { state->core->connect(id); };
    app->store = std::make_unique<AccountStore>(app->data_dir, brand, std::move(accounts),
                                                std::move(settings), std::move(hooks));

    auto configs = app->store->bot_configs();
    for (const auto& c : configs)
        app->core->ensure_record(c.id);
    app->core->send(SyncAll{std::move(configs)});
    return app;
}

void apply_settings(AppState& app, const Settings& s) {
    app.bridge->set_notify_flags(s.notify_disconnect, s.notify_whisper);
    app.core->registry()->set_alert_words(AlertWords(s.alert_words));
    app.webhook->set_address(s.webhook_url);
}

namespace {

Error arg_error(const char* key) {
    return Error{std::string("geçersiz argüman: ") + key};
}

Result<std::string> arg_string(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return arg_error(key);
    return it->get<std::string>();
}

std::string local_time(std::uint64_t ms, const char* format) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) return {};
#else
    if (!localtime_r(&t, &tm)) return {};
#endif
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

struct ChatExport {
    std::string name;  // the file's name
    std::string text;
};

Result<ChatExport> chat_export_of(AppState& app, const std::string& id) {
    auto name = app.store->username_of(id);
    if (!name) return fail("Hesap bulunamadı.");
    return ChatExport{"sohbet-" + *name + "-" + local_time(now_ms(), "%Y-%m-%d_%H-%M") + ".txt",
                      export_text(app.core->history(id))};
}

CommandResult chat_export(AppState& app, const std::string& id) {
    auto chat = chat_export_of(app, id);
    if (!chat) return Error{chat.error()};
    auto dir = export_dir();
    if (!dir) return Error{dir.error()};
    fs::path path = *dir / chat->name;
    if (auto err = replace_file(path, chat->text)) return fail("Kayıt yazılamadı: " + *err);
    return ordered_json(path.string());
}

// The same file for a browser, whose user may be on another machine: the
// page hands it to the browser's downloads.
CommandResult chat_export_text(AppState& app, const std::string& id) {
    auto chat = chat_export_of(app, id);
    if (!chat) return Error{chat.error()};
    ordered_json j = ordered_json::object();
    j["name"] = std::move(chat->name);
    j["text"] = std::move(chat->text);
    return j;
}

}  // namespace

std::string clean_chat_text(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080..U+009F is C2 80..C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9f) {
                ++i;
                continue;
            }
        }
        kept.push_back(static_cast<char>(c));
    }
    std::string out(trim_white_space(kept));
    wipe(kept);
    return out;
}

std::string export_text(const std::vector<ChatLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += "[" + local_time(line.ts, "%H:%M:%S") + "] ";
        if (line.kind == ChatKind::own) out += "> ";
        if (line.kind == ChatKind::event) out += "* ";
        for (const auto& span : line.spans)
            out += span.text;
        out += '\n';
    }
    return out;
}

CommandResult dispatch(AppState& app, const std::string& name, const json& args_in,
                       const std::string& page) {
    const json args = args_in.is_object() ? args_in : json::object();
    const ordered_json null;
    if (name == "app_info") {
        ordered_json j = ordered_json::object();
        j["version"] = kAppVersion;
        j["host"] = app.brand.host;
        j["maxAccounts"] = app.brand.max_accounts;
        j["dataDir"] = app.data_dir.string();
        if (app.headless) j["headless"] = true;
        if (app.portable) j["autostartUnavailable"] = kPortableAutostart;
        return j;
    }
    if (name == "accounts_list") {
        ordered_json j = ordered_json::array();
        for (const auto& v : app.store->account_views())
            j.push_back(to_json(v));
        return j;
    }
    if (name == "account_save") {
        auto it = args.find("input");
        if (it == args.end()) return arg_error("input");
        auto input = account_input_from_json(*it);
        if (!input) return Error{input.error()};
        auto saved = app.store->save_account(std::move(*input));
        if (!saved) return Error{saved.error()};
        return to_json(*saved);
    }
    if (name == "bot_connect_all") {
        auto skipped = app.store->connect_all_accounts();
        if (!skipped) return Error{skipped.error()};
        return ordered_json(*skipped);
    }
    if (name == "bot_disconnect_all") {
        // Stopping never waits on the disk: the accounts stop, and a flag
        // that could not be written is the answer.
        auto err = app.store->set_running("all", false);
        app.core->disconnect_all();
        if (err) return fail(std::move(*err));
        return null;
    }
    if (name == "bot_statuses") {
        ordered_json j = ordered_json::object();
        for (const auto& [id, status] : app.core->statuses())
            j[id] = status;
        return j;
    }
    if (name == "settings_get") return to_json(app.store->settings());
    if (name == "settings_set") {
        auto it = args.find("settings");
        if (it == args.end()) return arg_error("settings");
        auto settings = settings_from_json(*it);
        if (!settings) return Error{settings.error()};
        if (auto err = app.store->update_settings(*settings)) return fail(*err);
        return null;
    }
    if (name == "webhook_status") return to_json(app.webhook->failure());
    if (name == "chat_focus") {
        auto it = args.find("id");
        if (it == args.end() || !(it->is_null() || it->is_string())) return arg_error("id");
        app.bridge->set_focus(page,
                              it->is_null() ? std::nullopt : std::optional(it->get<std::string>()));
        return null;
    }
    if (name == "open_url") {
        auto url = arg_string(args, "url");
        if (!url) return Error{url.error()};
        bool allowed = false;
        for (const auto& link : app.brand.links)
            allowed = allowed || link == *url;
        if (!allowed) return fail("Bu bağlantı açılamaz.");
        if (auto err = app.shell.open_url(*url)) return fail(*err);
        return null;
    }
    // The rest take an account id.
    static const char* const with_id[] = {"account_remove", "bot_connect",  "bot_disconnect",
                                          "bot_timeline",   "chat_history", "chat_clear",
                                          "chat_send",      "chat_export",  "chat_export_text"};
    bool takes_id = false;
    for (const char* n : with_id)
        takes_id = takes_id || name == n;
    if (!takes_id) return fail("bilinmeyen komut: " + name);
    auto id_arg = arg_string(args, "id");
    if (!id_arg) return Error{id_arg.error()};
    const std::string& id = *id_arg;

    if (name == "account_remove") {
        if (auto err = app.store->remove_account(id)) return fail(std::move(*err));
        return null;
    }
    if (name == "bot_connect") {
        if (!app.store->has_password(id))
            return fail("Bağlanmak için önce hesabın /login şifresini gir.");
        if (auto err = app.store->set_running(id, true)) return fail(std::move(*err));
        app.core->connect(id);
        return null;
    }
    if (name == "bot_disconnect") {
        auto err = app.store->set_running(id, false);
        app.core->disconnect(id);
        if (err) return fail(std::move(*err));
        return null;
    }
    if (name == "bot_timeline") {
        auto hours = args.find("hours");
        const auto most = std::chrono::duration_cast<std::chrono::hours>(kTimelineSpan).count();
        if (hours == args.end() || !hours->is_number_integer() || hours->get<std::int64_t>() < 1 ||
            hours->get<std::int64_t>() > most)
            return arg_error("hours");
        ordered_json j = ordered_json::array();
        for (const auto& p : app.timeline->periods(id, std::chrono::hours(hours->get<int>())))
            j.push_back(to_json(p));
        return j;
    }
    if (name == "chat_history") {
        ordered_json j = ordered_json::array();
        for (const auto& line : app.core->history(id))
            j.push_back(line);
        return j;
    }
    if (name == "chat_clear") {
        app.core->clear_history(id);
        return null;
    }
    if (name == "chat_send") {
        auto it = args.find("text");
        if (it == args.end() || !it->is_string()) return arg_error("text");
        SecretString text(clean_chat_text(it->get_ref<const std::string&>()));
        if (text.empty()) return null;
        std::size_t chars = 0;
        for (unsigned char c : text.str())
            chars += (c & 0xc0) != 0x80;
        if (chars > kMaxChatChars)
            return fail("Mesaj en fazla " + std::to_string(kMaxChatChars) + " karakter olabilir.");
        app.core->send_chat(id, std::move(text));
        return null;
    }
    if (name == "chat_export_text") return chat_export_text(app, id);
    return chat_export(app, id);
}

void dispatch_async(AppState& app, const std::string& name, const json& args, Reply reply,
                    const std::string& page) {
    if (app.update_commands && app.update_commands(name, args, reply)) return;
    if (name == "webhook_test") {
        app.webhook->send_test(app.brand.app_name, [reply = std::move(reply)](Status sent) {
            reply(sent ? CommandResult(ordered_json(nullptr)) : CommandResult(Error{sent.error()}));
        });
        return;
    }
    reply(dispatch(app, name, args, page));
}

}  // namespace afk::app
