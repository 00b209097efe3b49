#include "afk/app/storage.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#endif

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "afk/app/platform.hpp"
#include "test_brand.hpp"
#include "test_files.hpp"

namespace afk::app {
namespace {

namespace fs = std::filesystem;

using test::put;
using test::slurp;

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("afk-store-" + new_uuid_v4());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    AccountStore& open() {
        StoreHooks hooks;
        hooks.account_saved = [this](const std::string& id, const std::string& name, BotConfig c) {
            saved.emplace_back(id, name);
            configs.push_back(std::move(c));
        };
        hooks.account_removed = [this](const std::string& id) { removed.push_back(id); };
        hooks.settings_applied = [this](const Settings& settings) { applied = settings; };
        hooks.set_autostart = [this](bool on) -> std::optional<std::string> {
            if (autostart_error) return autostart_error;
            autostart = on;
            return std::nullopt;
        };
        hooks.connect = [this](const std::string& id) { connected.push_back(id); };
        hooks.configs_changed = [this](std::vector<BotConfig> c) {
            changed.push_back(std::move(c));
        };
        store.reset();
        store = std::make_unique<AccountStore>(dir, test::closed_port_brand(),
                                               load_accounts(dir, 3), load_settings(dir), hooks);
        return *store;
    }

    AccountInput input(std::string name, std::optional<std::string> password = std::nullopt) {
        AccountInput in;
        in.username = std::move(name);
        if (password) in.password = SecretString(*password);
        in.target_id = "lobby";
        in.auto_reconnect = true;
        return in;
    }

    fs::path dir;
    std::unique_ptr<AccountStore> store;
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<BotConfig> configs;
    std::vector<std::vector<BotConfig>> changed;  // configs_changed calls
    std::vector<std::string> removed, connected;
    std::optional<Settings> applied;
    bool autostart = false;
    std::optional<std::string> autostart_error;
};

TEST_F(StoreTest, UsernameRules) {
    const std::string bad = "Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.";
    struct Case {
        std::string name;
        std::string expect;  // stored name, or the error
    };
    const Case cases[] = {
        {"  Steve_1 \t", "Steve_1"},
        {"\u00a0Alex\u3000", "Alex"},
        {"ab", bad},
        {"abc", "abc"},
        {"a234567890123456", "a234567890123456"},
        {"a2345678901234567", bad},
        {"J\u00f6rg", bad},
        {"bad-name", bad},
        {"two words", bad},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "accounts.json");
        auto& s = open();
        auto r = s.save_account(input(c.name));
        if (r) {
            EXPECT_EQ(r->username, c.expect) << c.name;
        } else {
            EXPECT_EQ(r.error(), c.expect) << c.name;
        }
    }
}

TEST_F(StoreTest, ChecksInOrderAndDuplicates) {
    auto& s = open();
    auto first = s.save_account(input("Steve_1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id.size(), 36u);
    EXPECT_EQ(first->id[14], '4');

    auto in = input("x");  // bad name is reported before a bad target
    in.target_id = "nowhere";
    EXPECT_EQ(s.save_account(in).error(),
              "Kullanıcı adı 3-16 karakter olmalı; harf, rakam ve _ kullanılabilir.");
    in.username = "Valid";
    EXPECT_EQ(s.save_account(in).error(), "Geçersiz hedef sunucu.");
    in = input("Other");
    in.id = "no-such-id";
    EXPECT_EQ(s.save_account(in).error(), "Hesap bulunamadı.");

    EXPECT_EQ(s.save_account(input("steve_1")).error(), "Bu kullanıcı adı zaten ekli.");
    auto rename = input("STEVE_1");
    rename.id = first->id;
    ASSERT_TRUE(s.save_account(rename));
    EXPECT_EQ(s.account_views().at(0).username, "STEVE_1");

    ASSERT_TRUE(s.save_account(input("Two")));
    ASSERT_TRUE(s.save_account(input("Three")));
    EXPECT_EQ(s.save_account(input("Four")).error(), "En fazla 3 hesap eklenebilir.");
    auto edit = input("Three3");
    edit.id = s.account_views().at(2).id;
    EXPECT_TRUE(s.save_account(edit));
    EXPECT_EQ(saved.size(), 5u);
}

TEST_F(StoreTest, AfterCommandsNormalised) {
    auto& s = open();
    auto in = input("Steve");
    for (int i = 0; i < 12; ++i)
        in.after_commands.push_back("/c" + std::to_string(i));
    auto r = s.save_account(in);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->after_commands.size(), 10u);
    EXPECT_EQ(r->after_commands.back(), "/c9");

    in.id = r->id;
    in.after_commands = {"   ", std::string(257, 'a'), "  /a  ", std::string(256, 'b'), ""};
    r = s.save_account(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->after_commands, (std::vector<std::string>{"/a", std::string(256, 'b')}));
}

TEST_F(StoreTest, PasswordsHeldInMemoryOnly) {
    auto& s = open();
    auto r = s.save_account(input("Steve", "hunter2secret"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->has_password);
    ASSERT_TRUE(configs.back().password);
    EXPECT_EQ(configs.back().password->str(), "hunter2secret");
    EXPECT_EQ(slurp(dir / "accounts.json").find("hunter2secret"), std::string::npos);

    auto keep = input("Steve");
    keep.id = r->id;
    EXPECT_TRUE(s.save_account(keep)->has_password);
    auto clear = input("Steve", "");
    clear.id = r->id;
    EXPECT_FALSE(s.save_account(clear)->has_password);
    auto set = input("Steve", " spaced ");
    set.id = r->id;
    EXPECT_TRUE(s.save_account(set)->has_password);
    EXPECT_EQ(configs.back().password->str(), " spaced ");

    auto& reopened = open();
    EXPECT_FALSE(reopened.account_views().at(0).has_password);
}

TEST_F(StoreTest, FileFormats) {
    auto& s = open();
    Settings set;
    set.close_to_tray = false;
    set.launch_on_startup = false;
    set.notify_disconnect = true;
    set.notify_whisper = false;
    set.show_timestamps = true;
    set.alert_words = {"ışık", "elmas"};
    set.webhook_url = "https://x.test/h";
    EXPECT_FALSE(s.update_settings(set));
    EXPECT_EQ(slurp(dir / "settings.json"),
              "{\n  \"closeToTray\": false,\n  \"launchOnStartup\": false,\n"
              "  \"notifyDisconnect\": true,\n  \"notifyWhisper\": false,\n"
              "  \"showTimestamps\": true,\n  \"gameLoginPause\": 10,\n  \"alertWords\": [\n    "
              "\"ışık\",\n"
              "    \"elmas\"\n  ],\n  \"webhookUrl\": \"https://x.test/h\"\n}");
    EXPECT_EQ(applied, set);
    EXPECT_EQ(load_settings(dir).value, set);

    EXPECT_FALSE(s.remove_account("missing"));
    EXPECT_EQ(slurp(dir / "accounts.json"), "[]");

    auto in = input("Steve");
    in.id = std::nullopt;
    auto r = s.save_account(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(slurp(dir / "accounts.json"),
              "[\n  {\n    \"id\": \"" + r->id +
                  "\",\n    \"username\": \"Steve\",\n    \"targetId\": \"lobby\",\n"
                  "    \"autoReconnect\": true,\n    \"afterCommands\": [],\n    \"running\": "
                  "false\n  }\n]");
    EXPECT_FALSE(s.set_running(r->id, true));
    auto keep = input("Steve");
    keep.id = r->id;
    keep.after_commands = {"/x"};
    ASSERT_TRUE(s.save_account(keep));
    EXPECT_TRUE(s.accounts().at(0).running);
    EXPECT_NE(slurp(dir / "accounts.json").find("\"afterCommands\": [\n      \"/x\"\n    ]"),
              std::string::npos);
    for (const auto& e : fs::directory_iterator(dir))  // no temporary left behind
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(StoreTest, LoadingNeverFails) {
    struct Case {
        std::string text;
        Settings expect;
        bool malformed;
    };
    const Settings defaults;
    Settings no_tray;
    no_tray.close_to_tray = false;
    Settings half_hour;
    half_hour.game_login_pause = std::chrono::minutes(30);
    Settings until_connected;
    until_connected.game_login_pause = std::nullopt;
    Settings alerts;
    alerts.alert_words = {"ışık"};
    alerts.webhook_url = "https://x.test/h";
    const Case cases[] = {
        {"{}", defaults, false},
        {"{\"closeToTray\": false, \"extra\": [1, 2]}", no_tray, false},
        {"{\"gameLoginPause\": 30}", half_hour, false},
        {"{\"gameLoginPause\": null}", until_connected, false},
        {"{\"gameLoginPause\": 7}", defaults, true},
        {"{\"gameLoginPause\": 10.5}", defaults, true},
        {"{\"gameLoginPause\": \"10\"}", defaults, true},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", defaults, true},
        {"{\"alertWords\": [\" ışık \", \"\"], \"webhookUrl\": \" https://x.test/h\"}", alerts,
         false},
        {"{\"alertWords\": \"ışık\"}", defaults, true},
        {"{\"alertWords\": [\"ışık\", \"IŞIK\"]}", defaults, true},
        {"{\"webhookUrl\": \"http://x.test/h\"}", defaults, true},
        {"{\"closeToTray\": false, \"closeToTray\": false}", defaults, true},
        {"{\"closeToTray\": 0}", defaults, true},
        {"[]", defaults, true},
        {"{\"closeToTray\": fa", defaults, true},
        {"", defaults, true},
    };
    for (const auto& c : cases) {
        put(dir / "settings.json", c.text);
        auto loaded = load_settings(dir);
        EXPECT_EQ(loaded.value, c.expect) << c.text;
        EXPECT_EQ(loaded.malformed, c.malformed) << c.text;
    }
    fs::remove(dir / "settings.json");
    EXPECT_FALSE(load_settings(dir).malformed);

    auto entry = [](int i, bool with_name = true) {
        std::string e = "{\"id\":\"id" + std::to_string(i) + "\",";
        if (with_name) e += "\"username\":\"u" + std::to_string(i) + "\",";
        return e + "\"targetId\":\"lobby\",\"autoReconnect\":false,\"unknown\":1}";
    };
    put(dir / "accounts.json",
        "[" + entry(1) + "," + entry(2) + "," + entry(3) + "," + entry(4) + "]");
    auto four = load_accounts(dir, 3);
    ASSERT_EQ(four.value.size(), 3u);
    EXPECT_EQ(four.value[2].id, "id3");
    EXPECT_FALSE(four.value[0].running);
    put(dir / "accounts.json", "[" + entry(1) + "," + entry(2, false) + "]");
    auto spoiled = load_accounts(dir, 3);
    EXPECT_TRUE(spoiled.value.empty());
    EXPECT_TRUE(spoiled.malformed);
    put(dir / "accounts.json",
        "[{\"id\":\"a\",\"username\":\"u1\",\"username\":\"u2\",\"targetId\":\"lobby\","
        "\"autoReconnect\":false}]");
    auto twice = load_accounts(dir, 3);
    EXPECT_TRUE(twice.value.empty());
    EXPECT_TRUE(twice.malformed);
}

TEST_F(StoreTest, DirectoryInPlaceOfAFileIsMalformedNotFatal) {
    fs::create_directory(dir / "accounts.json");
    fs::create_directory(dir / "settings.json");
    EXPECT_TRUE(load_accounts(dir, 3).malformed);
    EXPECT_TRUE(load_settings(dir).malformed);
    auto& s = open();
    ASSERT_TRUE(s.save_account(input("Steve")));
    EXPECT_FALSE(s.update_settings(Settings{}));
    EXPECT_TRUE(fs::is_regular_file(dir / "accounts.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / "settings.json"));
    EXPECT_EQ(load_accounts(dir, 3).value.size(), 1u);
}

TEST_F(StoreTest, MalformedFileMovedAsideBeforeWrite) {
    put(dir / "accounts.json", "[{\"id\": 1}]");
    put(dir / "settings.json", "{oops");
    auto& s = open();
    EXPECT_TRUE(s.account_views().empty());
    ASSERT_TRUE(s.save_account(input("Steve")));
    EXPECT_FALSE(s.update_settings(Settings{}));
    int bad_accounts = 0, bad_settings = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("accounts.bad-", 0) == 0) {
            ++bad_accounts;
            EXPECT_EQ(slurp(e.path()), "[{\"id\": 1}]");
        }
        if (name.rfind("settings.bad-", 0) == 0) ++bad_settings;
    }
    EXPECT_EQ(bad_accounts, 1);
    EXPECT_EQ(bad_settings, 1);
    ASSERT_TRUE(s.save_account(input("Alex")));  // only the first write moves anything
    int count = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++count;
    EXPECT_EQ(count, 4);
}

TEST_F(StoreTest, RunningFlagsAndConnectAll) {
    auto& s = open();
    auto a = s.save_account(input("Alpha", "pw"));
    auto b = s.save_account(input("Bravo"));
    auto c = s.save_account(input("Charlie"));
    ASSERT_TRUE(a && b && c);
    auto skipped = s.connect_all_accounts();
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(*skipped, 2u);
    EXPECT_EQ(connected, std::vector<std::string>{a->id});
    auto list = s.accounts();
    EXPECT_TRUE(list[0].running);
    EXPECT_FALSE(list[1].running);
    EXPECT_FALSE(s.set_running("all", false));
    for (const auto& acc : s.accounts())
        EXPECT_FALSE(acc.running);
    EXPECT_FALSE(s.remove_account(b->id));
    EXPECT_EQ(removed, std::vector<std::string>{b->id});
    ASSERT_EQ(s.accounts().size(), 2u);
    EXPECT_EQ(s.accounts()[1].id, c->id);
}

// A directory where accounts.json goes fails every write of it, for root too
// (whom a read-only folder would not stop), as a full disk would.
TEST_F(StoreTest, FailedWriteIsTheAnswerAndChangesNothing) {
    auto& s = open();
    auto a = s.save_account(input("Alpha", "pw"));
    ASSERT_TRUE(a);
    const auto before = s.accounts();
    const std::string on_disk = slurp(dir / "accounts.json");
    fs::remove(dir / "accounts.json");
    fs::create_directory(dir / "accounts.json");
    saved.clear();
    configs.clear();

    const auto error_of = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    auto edit = input("Alpha_2", "new");
    edit.id = a->id;
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> run;
    };
    const Case cases[] = {
        {"add", [&] { return error_of(s.save_account(input("Bravo", "pw"))); }},
        {"edit", [&] { return error_of(s.save_account(edit)); }},
        {"remove", [&] { return s.remove_account(a->id); }},
        {"start", [&] { return s.set_running(a->id, true); }},
        {"start all", [&] { return error_of(s.connect_all_accounts()); }},
    };
    for (const auto& c : cases) {
        auto err = c.run();
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(err->rfind("accounts.json yazılamadı: ", 0), 0u) << c.what << ": " << *err;
        EXPECT_EQ(s.accounts(), before) << c.what;
        ASSERT_EQ(s.bot_configs().size(), 1u);
        EXPECT_EQ(s.bot_configs()[0].password->str(), "pw") << c.what;
    }
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(connected.empty());
    int entries = 0;  // no temporary left behind
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1);

    // Memory and file agree: a restart finds what the store held.
    fs::remove(dir / "accounts.json");
    put(dir / "accounts.json", on_disk);
    EXPECT_EQ(open().accounts(), before);
}

TEST_F(StoreTest, AutostartFailureChangesNothing) {
    auto& s = open();
    autostart_error = "no autostart dir";
    Settings on;
    on.launch_on_startup = true;
    on.show_timestamps = false;
    EXPECT_EQ(s.update_settings(on), "Açılışta başlatma ayarlanamadı: no autostart dir");
    EXPECT_EQ(s.settings(), Settings{});
    EXPECT_FALSE(fs::exists(dir / "settings.json"));
    autostart_error.reset();
    EXPECT_FALSE(s.update_settings(on));
    EXPECT_TRUE(autostart);
    EXPECT_EQ(load_settings(dir).value, on);
}

// Every private file (token, accounts, settings, chat export) goes through
// replace_file.
TEST_F(StoreTest, PrivateWritesFollowNoPlantedLinkAndAreTheUsersAlone) {
    const fs::path victim = dir / "victim";
    put(victim, "keep");
#ifndef _WIN32
    // Planted where the temporaries once had fixed names: links out of the
    // folder and a file others may read; and a link in the token's place.
    fs::create_symlink(victim, dir / "token.tmp");
    fs::create_symlink(victim, dir / "accounts.tmp");
    put(dir / "settings.tmp", "");
    fs::permissions(dir / "settings.tmp", fs::perms(0644));
    fs::create_symlink(victim, dir / "token");
#endif
    ASSERT_FALSE(replace_file(dir / "token", "secret\n"));
    ASSERT_FALSE(write_json_file(dir, kAccountsFile, nlohmann::ordered_json::array()));
    ASSERT_FALSE(write_json_file(dir, kSettingsFile, to_json(Settings{})));
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_EQ(slurp(dir / "token"), "secret\n");
    for (const char* name : {"token", kAccountsFile, kSettingsFile}) {
        const auto st = fs::symlink_status(dir / name);
        EXPECT_EQ(st.type(), fs::file_type::regular) << name;
#ifndef _WIN32
        EXPECT_EQ(st.permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
#else
        // Only the user may open it (and the system, as root may on Linux):
        // nothing inherited from the folder. Wine keeps no DACL of its own
        // and shows one made from the Unix mode, which says the same.
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(
            GetNamedSecurityInfoW((dir / name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &acl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(acl, nullptr);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        std::vector<char> user(256);
        DWORD size = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(),
                                        static_cast<DWORD>(user.size()), &size));
        CloseHandle(token);
        const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        bool mine = false;
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(GetAce(acl, i, &ace));
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            PSID sid = &allowed->SidStart;
            mine = mine || EqualSid(sid, me);
            EXPECT_TRUE(EqualSid(sid, me) || IsWellKnownSid(sid, WinLocalSystemSid))
                << name << ": ACE " << i << " grants another";
        }
        EXPECT_TRUE(mine) << name;
        LocalFree(sd);
#endif
    }
    // Created exclusively: whatever is under the name stays as it was.
    EXPECT_TRUE(write_new_private_file(victim, "new"));
    EXPECT_EQ(slurp(victim), "keep");
}

// The pause reaches the runtime with every account's configuration: when an
// account is saved, and for all of them when the setting changes.
TEST_F(StoreTest, GameLoginPauseReachesEveryAccountsConfig) {
    auto& s = open();
    ASSERT_TRUE(s.save_account(input("Alpha", "pw")));
    ASSERT_TRUE(s.save_account(input("Bravo")));
    EXPECT_EQ(configs.back().game_login_pause, std::chrono::minutes(10));

    Settings other = s.settings();
    other.show_timestamps = false;
    EXPECT_FALSE(s.update_settings(other));
    EXPECT_TRUE(changed.empty());  // nothing the runtime uses

    other.game_login_pause = std::nullopt;
    EXPECT_FALSE(s.update_settings(other));
    ASSERT_EQ(changed.size(), 1u);
    ASSERT_EQ(changed[0].size(), 2u);
    for (const auto& c : changed[0])
        EXPECT_EQ(c.game_login_pause, std::nullopt);
    ASSERT_TRUE(changed[0][0].password);  // the held password goes with it
    EXPECT_EQ(changed[0][0].password->str(), "pw");
    ASSERT_TRUE(s.save_account(input("Charlie")));
    EXPECT_EQ(configs.back().game_login_pause, std::nullopt);
}

TEST(SettingsJson, AlertWordsAndWebhookRules) {
    struct Case {
        nlohmann::json words;
        std::string url;
        std::string error;  // empty: accepted
    };
    nlohmann::json twenty = nlohmann::json::array();
    for (int i = 0; i < 20; ++i)
        twenty.push_back("kelime" + std::to_string(i));
    nlohmann::json twenty_one = twenty;
    twenty_one.push_back("bir tane daha");
    std::string long_word;
    for (int i = 0; i < 64; ++i)
        long_word += "ş";
    const nlohmann::json none = nlohmann::json::array();
    const std::string long_url = "https://x.test/" + std::string(2048 - 15, 'a');
    const Case cases[] = {
        {twenty, "", ""},
        {twenty_one, "", "En fazla 20 uyarı kelimesi eklenebilir."},
        {{long_word}, "", ""},
        {{long_word + "ş"}, "", "Uyarı kelimesi en fazla 64 karakter olabilir."},
        {{"Işık", "elmas", "ışık"}, "", "Bu uyarı kelimesi zaten ekli."},
        {none, "HTTPS://discord.com/api/webhooks/1/abc", ""},
        {none, long_url, ""},
        {none, long_url + "a", "Webhook adresi çok uzun."},
        {none, "http://discord.com/api/webhooks/1/abc", "Webhook adresi https:// ile başlamalı."},
        {none, "discord.com/api/webhooks", "Webhook adresi https:// ile başlamalı."},
        {none, "https://", "Webhook adresi geçersiz."},
        {none, "https:///yol", "Webhook adresi geçersiz."},
        {none, "https://x.test/a b", "Webhook adresi geçersiz."},
    };
    for (const auto& c : cases) {
        auto r = settings_from_json({{"alertWords", c.words}, {"webhookUrl", c.url}});
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.url << " " << c.words.dump() << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.url << " " << c.words.dump();
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(AccountInputJson, RequiredKeys) {
    auto ok = account_input_from_json(nlohmann::json::parse(
        R"({"id":null,"username":"a","password":null,"targetId":"t","autoReconnect":true,"afterCommands":[]})"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->id);
    EXPECT_FALSE(ok->password);
    auto missing = account_input_from_json(
        nlohmann::json::parse(R"({"username":"a","targetId":"t","afterCommands":[]})"));
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("autoReconnect"), std::string::npos);
}

}  // namespace
}  // namespace afk::app
