#include <set>

#include "afk/app/storage.hpp"
#include "afk/app/webhook.hpp"
#include "afk/chat.hpp"
#include "afk/json_input.hpp"

namespace afk::app {

using nlohmann::json;
using nlohmann::ordered_json;

json parse_store_json(const std::string& text) {
    if (!json_depth_within(text)) return json(json::value_t::discarded);
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: keys.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case json::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default: break;
        }
        return true;
    };
    json j = json::parse(text, cb, /*allow_exceptions=*/false);
    return duplicate ? json(json::value_t::discarded) : j;
}

ordered_json to_json(const StoredAccount& a) {
    ordered_json j = ordered_json::object();
    j["id"] = a.id;
    j["username"] = a.username;
    j["targetId"] = a.target_id;
    j["autoReconnect"] = a.auto_reconnect;
    j["afterCommands"] = a.after_commands;
    j["running"] = a.running;
    return j;
}

ordered_json to_json(const AccountView& v) {
    ordered_json j = ordered_json::object();
    j["id"] = v.id;
    j["username"] = v.username;
    j["hasPassword"] = v.has_password;
    j["targetId"] = v.target_id;
    j["autoReconnect"] = v.auto_reconnect;
    j["afterCommands"] = v.after_commands;
    return j;
}

ordered_json to_json(const Settings& s) {
    ordered_json j = ordered_json::object();
    j["closeToTray"] = s.close_to_tray;
    j["launchOnStartup"] = s.launch_on_startup;
    j["notifyDisconnect"] = s.notify_disconnect;
    j["notifyWhisper"] = s.notify_whisper;
    j["showTimestamps"] = s.show_timestamps;
    j["gameLoginPause"] =
        s.game_login_pause ? ordered_json(s.game_login_pause->count()) : ordered_json(nullptr);
    j["alertWords"] = s.alert_words;
    j["webhookUrl"] = s.webhook_url;
    return j;
}

ordered_json accounts_to_json(const std::vector<StoredAccount>& accounts) {
    ordered_json j = ordered_json::array();
    for (const auto& a : accounts)
        j.push_back(to_json(a));
    return j;
}

namespace {

template <class J>
Result<const J*> required(const J& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return fail(std::string("missing field `") + key + "`");
    return &*it;
}

template <class J>
Result<std::string> get_string(const J& j, const char* key) {
    auto v = required(j, key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_string())
        return fail(std::string("invalid type for `") + key + "`: expected a string");
    return (*v)->template get<std::string>();
}

template <class J>
Result<bool> get_bool(const J& j, const char* key) {
    auto v = required(j, key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_boolean())
        return fail(std::string("invalid type for `") + key + "`: expected a boolean");
    return (*v)->template get<bool>();
}

template <class J>
Result<std::vector<std::string>> get_strings(const J& j, const char* key) {
    auto v = required(j, key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_array())
        return fail(std::string("invalid type for `") + key + "`: expected an array");
    std::vector<std::string> out;
    for (const auto& e : **v) {
        if (!e.is_string())
            return fail(std::string("invalid type in `") + key + "`: expected a string");
        out.push_back(e.template get<std::string>());
    }
    return out;
}

// Optional keys that are present but null or absent count as absent.
template <class J>
std::optional<std::string> optional_string(const J& j, const char* key, bool& bad) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->template get<std::string>();
}

// Minutes among the choices, or null for "until connected".
Result<GameLoginPause> game_login_pause_from_json(const json& v) {
    if (v.is_null()) return GameLoginPause{};
    if (v.is_number_integer()) {
        const auto minutes = v.get<std::int64_t>();
        for (int choice : kGameLoginPauseChoices)
            if (minutes == choice) return GameLoginPause{std::chrono::minutes(choice)};
    }
    return fail("invalid value for `gameLoginPause`: expected 5, 10, 30, 60 or null");
}

// Trimmed, the empty ones dropped; at most kMaxAlertWords of at most
// kMaxAlertWordChars, no two the same word.
Result<std::vector<std::string>> alert_words_from(std::vector<std::string> words) {
    std::vector<std::string> out;
    for (const std::string& word : words) {
        std::string trimmed(trim_white_space(word));
        if (trimmed.empty()) continue;
        std::size_t chars = 0;
        for (unsigned char c : trimmed)
            chars += (c & 0xc0) != 0x80;
        if (chars > kMaxAlertWordChars) {
            return fail("Uyarı kelimesi en fazla " + std::to_string(kMaxAlertWordChars) +
                        " karakter olabilir.");
        }
        for (const std::string& kept : out) {
            if (same_alert_word(kept, trimmed)) return fail("Bu uyarı kelimesi zaten ekli.");
        }
        out.push_back(std::move(trimmed));
    }
    if (out.size() > kMaxAlertWords) {
        return fail("En fazla " + std::to_string(kMaxAlertWords) + " uyarı kelimesi eklenebilir.");
    }
    return out;
}

}  // namespace

Result<AccountInput> account_input_from_json(const json& j) {
    if (!j.is_object()) return fail("invalid type: expected an object");
    AccountInput in;
    bool bad = false;
    in.id = optional_string(j, "id", bad);
    if (bad) return fail("invalid type for `id`: expected a string");
    auto username = get_string(j, "username");
    if (!username) return Error{username.error()};
    in.username = std::move(*username);
    auto pw = j.find("password");
    if (pw != j.end() && !pw->is_null()) {
        if (!pw->is_string()) return fail("invalid type for `password`: expected a string");
        in.password = SecretString(pw->get<std::string>());
    }
    auto target = get_string(j, "targetId");
    if (!target) return Error{target.error()};
    in.target_id = std::move(*target);
    auto reconnect = get_bool(j, "autoReconnect");
    if (!reconnect) return Error{reconnect.error()};
    in.auto_reconnect = *reconnect;
    auto commands = get_strings(j, "afterCommands");
    if (!commands) return Error{commands.error()};
    in.after_commands = std::move(*commands);
    return in;
}

Result<Settings> settings_from_json(const json& j) {
    if (!j.is_object()) return fail("invalid type: expected an object");
    Settings s;
    const std::pair<const char*, bool*> fields[] = {
        {"closeToTray", &s.close_to_tray},          {"launchOnStartup", &s.launch_on_startup},
        {"notifyDisconnect", &s.notify_disconnect}, {"notifyWhisper", &s.notify_whisper},
        {"showTimestamps", &s.show_timestamps},
    };
    for (auto [key, field] : fields) {
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_boolean())
            return fail(std::string("invalid type for `") + key + "`: expected a boolean");
        *field = it->get<bool>();
    }
    if (auto it = j.find("gameLoginPause"); it != j.end()) {
        auto pause = game_login_pause_from_json(*it);
        if (!pause) return Error{pause.error()};
        s.game_login_pause = *pause;
    }
    if (j.contains("alertWords")) {
        auto words = get_strings(j, "alertWords");
        if (!words) return Error{words.error()};
        auto checked = alert_words_from(std::move(*words));
        if (!checked) return Error{checked.error()};
        s.alert_words = std::move(*checked);
    }
    if (j.contains("webhookUrl")) {
        auto url = get_string(j, "webhookUrl");
        if (!url) return Error{url.error()};
        s.webhook_url = std::string(trim_white_space(*url));
        if (auto err = webhook_address_error(s.webhook_url)) return fail(*err);
    }
    return s;
}

std::optional<Settings> parse_settings(const std::string& text) {
    json j = parse_store_json(text);
    if (j.is_discarded()) return std::nullopt;
    auto s = settings_from_json(j);
    if (!s) return std::nullopt;
    return *s;
}

std::optional<std::vector<StoredAccount>> parse_accounts(const std::string& text) {
    json j = parse_store_json(text);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    std::vector<StoredAccount> out;
    for (const auto& e : j) {
        if (!e.is_object()) return std::nullopt;
        StoredAccount a;
        auto id = get_string(e, "id");
        auto name = get_string(e, "username");
        auto target = get_string(e, "targetId");
        auto reconnect = get_bool(e, "autoReconnect");
        if (!id || !name || !target || !reconnect) return std::nullopt;
        a.id = std::move(*id);
        a.username = std::move(*name);
        a.target_id = std::move(*target);
        a.auto_reconnect = *reconnect;
        if (e.contains("afterCommands")) {
            auto commands = get_strings(e, "afterCommands");
            if (!commands) return std::nullopt;
            a.after_commands = std::move(*commands);
        }
        if (e.contains("running")) {
            auto running = get_bool(e, "running");
            if (!running) return std::nullopt;
            a.running = *running;
        }
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace afk::app
