#include "afk/app/app.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <pthread.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "recording_shell.hpp"
#include "test_brand.hpp"
#include "test_files.hpp"

namespace afk::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::slurp;

// Points the user's folders into `home` for a test: Downloads at
// home/<downloads>, and the next place an export falls back to at home itself
// (HOME and the XDG user-dirs file on POSIX; the Downloads and Desktop known
// folders on Windows). The old places come back with the object.
class UserFolders {
  public:
    UserFolders(const fs::path& home, const std::string& downloads) {
#ifdef _WIN32
        saved_ = {{kDownloads, get(kDownloads)}, {kDesktop, get(kDesktop)}};
        const std::u8string name(reinterpret_cast<const char8_t*>(downloads.data()),
                                 downloads.size());
        set(kDownloads, (home / fs::path(name)).wstring());
        set(kDesktop, home.wstring());
#else
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", home.c_str(), 1);
        // GLib reads the desktop's folder names from here.
        fs::create_directories(home / ".config");
        std::ofstream(home / ".config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/" << downloads << "\"\n";
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
#endif
    }
    ~UserFolders() {
#ifdef _WIN32
        for (const auto& [name, value] : saved_)
            set(name, value);
#else
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
#endif
    }

  private:
#ifdef _WIN32
    // Where the known folders are redirected (SHSetKnownFolderPath writes the
    // same values; Wine lacks it).
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static std::optional<std::wstring> get(const wchar_t* name) {
        wchar_t buf[MAX_PATH * 2];
        DWORD size = sizeof buf;
        if (RegGetValueW(HKEY_CURRENT_USER, kKey, name,
                         RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf,
                         &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(buf);
    }
    static void set(const wchar_t* name, const std::optional<std::wstring>& value) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return;
        if (value) {
            RegSetValueExW(key, name, 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(value->c_str()),
                           static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(key, name);
        }
        RegCloseKey(key);
    }
    static constexpr const wchar_t* kDownloads = L"{374DE290-123F-4565-9164-39C4925E467B}";
    static constexpr const wchar_t* kDesktop = L"Desktop";
    std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
#else
    std::optional<std::string> old_home_;
#endif
};

// A path from UTF-8 text (a plain string is read in the ANSI code page on
// Windows).
fs::path utf8_path(const std::string& s) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

// The Downloads folder under a Turkish name, as a localised desktop names it.
const std::string kDownloadsName = "İndirilenler";

class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("afk-cmd-" + new_uuid_v4());
        start();
    }
    void TearDown() override {
        app.reset();
        folders.reset();
        fs::remove_all(root);
    }
    void start() {
        app.reset();
        AppOptions options;
        options.brand = test::closed_port_brand();
        options.data_dir = root / "data";
        auto started = start_app(shell, options);
        ASSERT_TRUE(started) << started.error();
        app = std::move(*started);
    }
    CommandResult call(const std::string& name, json args = json::object()) {
        return dispatch(*app, name, args);
    }
    std::string add(const std::string& name, std::optional<std::string> password = std::nullopt,
                    bool auto_reconnect = false) {
        json input = {{"username", name},
                      {"targetId", "lobby"},
                      {"autoReconnect", auto_reconnect},
                      {"afterCommands", json::array()}};
        if (password) input["password"] = *password;
        auto r = call("account_save", {{"input", input}});
        EXPECT_TRUE(r) << r.error();
        return r ? (*r)["id"].get<std::string>() : "";
    }

    RecordingShell shell;
    fs::path root;
    std::optional<UserFolders> folders;
    std::unique_ptr<AppState> app;
};

TEST_F(CommandsTest, ConnectNeedsAPasswordHeldInThisRun) {
    const std::string need = "Bağlanmak için önce hesabın /login şifresini gir.";
    std::string a = add("Alpha", "pw1");
    std::string b = add("Bravo");
    std::string c = add("Charlie");
    EXPECT_EQ(call("bot_connect", {{"id", b}}).error(), need);
    EXPECT_EQ(call("bot_connect", {{"id", "unknown"}}).error(), need);
    EXPECT_EQ(*call("bot_connect_all"), 2);
    EXPECT_EQ(*call("bot_disconnect_all"), nullptr);

    start();  // a restart forgets every password
    EXPECT_EQ(call("bot_connect", {{"id", a}}).error(), need);
    auto list = *call("accounts_list");
    ASSERT_EQ(list.size(), 3u);
    for (const auto& v : list)
        EXPECT_EQ(v["hasPassword"], false);
    auto statuses = *call("bot_statuses");
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[c]["state"], "stopped");
    EXPECT_EQ(statuses[c]["detail"], "Durduruldu");
}

// With accounts.json unwritable the commands answer with the write's error;
// a stop stops all the same.
TEST_F(CommandsTest, AFailedSaveIsTheAnswerAndAStopStillStops) {
    // Against the closed port it keeps retrying: never stopped by itself.
    auto saved = call("account_save", {{"input",
                                        {{"username", "Alpha"},
                                         {"password", "pw"},
                                         {"targetId", "lobby"},
                                         {"autoReconnect", true},
                                         {"afterCommands", json::array()}}}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string a = (*saved)["id"];
    const auto state = [&] { return (*call("bot_statuses"))[a]["state"].get<std::string>(); };
    const auto wait_for = [&](bool stopped) {
        for (int i = 0; i < 500 && (state() == "stopped") != stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return (state() == "stopped") == stopped;
    };
    ASSERT_TRUE(call("bot_connect", {{"id", a}}));
    ASSERT_TRUE(wait_for(false));
    fs::remove(root / "data" / "accounts.json");
    fs::create_directory(root / "data" / "accounts.json");

    const std::string error = "accounts.json yazılamadı: ";
    auto r = call("bot_disconnect", {{"id", a}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(error, 0), 0u) << r.error();
    EXPECT_TRUE(wait_for(true));
    for (const char* name : {"bot_connect", "account_remove"}) {
        r = call(name, {{"id", a}});
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().rfind(error, 0), 0u) << name << ": " << r.error();
    }
    EXPECT_EQ(call("accounts_list")->size(), 1u);
    r = call("account_save", {{"input",
                               {{"username", "Bravo"},
                                {"targetId", "lobby"},
                                {"autoReconnect", false},
                                {"afterCommands", json::array()}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(error, 0), 0u) << r.error();
    EXPECT_EQ(call("accounts_list")->size(), 1u);
}

TEST_F(CommandsTest, ASecondProgramOnTheDataFolderIsRefusedUntilTheFirstEnds) {
#ifdef _WIN32
    const std::string pid = std::to_string(GetCurrentProcessId());
#else
    const std::string pid = std::to_string(::getpid());
#endif
    const fs::path dir = root / "data";
    const std::string rest =
        ": " + dir.string() + ". Aynı hesaplar iki programda birden çalışamaz; önce onu kapatın.";
    add("Alpha");
    RecordingShell other_shell;
    AppOptions other;
    other.brand = test::closed_port_brand();
    other.data_dir = dir;
    other.headless = true;
    auto second = start_app(other_shell, other);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Bu veri klasörü zaten kullanılıyor (masaüstü programı, süreç " + pid + ")" + rest);

    app.reset();  // the first ends: the folder is free, and its accounts are there
    auto headless = start_app(other_shell, other);
    ASSERT_TRUE(headless) << headless.error();
    EXPECT_EQ((*headless)->store->accounts().size(), 1u);
    auto host = DataDirLock::take(dir, DataDirUser::host);
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error(),
              "Bu veri klasörü zaten kullanılıyor (ekransız mod, süreç " + pid + ")" + rest);
    headless->reset();
    auto taken = DataDirLock::take(dir, DataDirUser::host);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(DataDirLock::take(dir, DataDirUser::desktop).error(),
              "Bu veri klasörü zaten kullanılıyor (geliştirme sunucusu tarn-host, süreç " + pid +
                  ")" + rest);

    // The holder's line is read, not trusted.
    for (const char* line : {"", "12", "12 desktop", "x desktop\n", "12 other\n", "12  host\n",
                             "99999999999999999999 host\n"})
        EXPECT_EQ(data_lock_refusal(dir, line), "Bu veri klasörü zaten kullanılıyor" + rest)
            << line;
}

// The uptime record through the real runtime (the closed port refuses every
// connection), across a restart of the application.
TEST_F(CommandsTest, TimelineOutlivesARestart) {
    const std::string id = add("Alpha", "pw1", /*auto_reconnect=*/true);
    for (const json& hours : {json(0), json(169), json("24"), json(2.5)})
        EXPECT_EQ(call("bot_timeline", {{"id", id}, {"hours", hours}}).error(),
                  "geçersiz argüman: hours")
            << hours;
    EXPECT_EQ(call("bot_timeline", {{"id", id}}).error(), "geçersiz argüman: hours");
    EXPECT_EQ(*call("bot_timeline", {{"id", "nobody"}, {"hours", 24}}), json::array());

    ASSERT_TRUE(call("bot_connect", {{"id", id}}));
    auto timeline = [&] { return *call("bot_timeline", {{"id", id}, {"hours", 24}}); };
    auto last_state = [&] {
        const json t = timeline();
        return t.empty() ? std::string() : t.back()["state"].get<std::string>();
    };
    for (int i = 0; i < 500 && last_state() != "reconnecting"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(last_state(), "reconnecting");
    ASSERT_TRUE(call("bot_disconnect", {{"id", id}}));
    for (int i = 0; i < 500 && last_state() != "stopped"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const json before = timeline();
    ASSERT_EQ(before.size(), 4u) << before.dump();
    const char* states[] = {"stopped", "connecting", "reconnecting", "stopped"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(before[i]["state"], states[i]);
    EXPECT_EQ(before[2]["reason"], "Bağlantı reddedildi (sunucu kapalı olabilir)");
    EXPECT_EQ(before[3]["reason"], nullptr);  // the user's stop is no drop
    EXPECT_EQ(before[0].begin().key(), "from");

    start();
    // The runtime reports the account's stopped status as it takes it in.
    for (int i = 0; i < 500 && timeline().size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const json after = timeline();
    ASSERT_EQ(after.size(), 5u) << after.dump();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after[i], before[i]);
    // The last period ended with the program; the new start opens another.
    EXPECT_GE(after[3]["to"], before[3]["to"]);
    EXPECT_EQ(after[4]["state"], "stopped");
    EXPECT_GE(after[4]["from"], after[3]["to"]);

    // Removing the account takes its record out of the file.
    EXPECT_NE(slurp(root / "data" / "history.json").find(id), std::string::npos);
    ASSERT_TRUE(call("account_remove", {{"id", id}}));
    EXPECT_EQ(slurp(root / "data" / "history.json").find(id), std::string::npos);
    EXPECT_EQ(*call("bot_timeline", {{"id", id}, {"hours", 24}}), json::array());
}

TEST_F(CommandsTest, ChatSendCleansAndLimits) {
    EXPECT_EQ(clean_chat_text("  hi\u0007 \n"), "hi");
    EXPECT_EQ(clean_chat_text("a\u0085b\u009fc\u007f"), "abc");
    EXPECT_EQ(clean_chat_text(" \t\u0001\u00a0"), "");

    std::string id = add("Alpha");
    EXPECT_EQ(*call("chat_send", {{"id", id}, {"text", " \u0007 "}}), nullptr);
    std::string two_byte;
    for (int i = 0; i < 256; ++i)
        two_byte += "\u00e7";
    EXPECT_TRUE(call("chat_send", {{"id", "nobody"}, {"text", two_byte}}));
    EXPECT_EQ(call("chat_send", {{"id", id}, {"text", two_byte + "x"}}).error(),
              "Mesaj en fazla 256 karakter olabilir.");
    EXPECT_EQ(call("chat_send", {{"id", id}}).error(), "geçersiz argüman: text");

    EXPECT_EQ(*call("chat_send", {{"id", id}, {"text", "hello"}}), nullptr);
    json history;
    for (int i = 0; i < 200 && (history = *call("chat_history", {{"id", id}})).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["spans"][0]["text"], "Mesaj gönderilemedi: bağlı değil");
    EXPECT_EQ(*call("chat_clear", {{"id", id}}), nullptr);
    EXPECT_TRUE(call("chat_history", {{"id", id}})->empty());
    EXPECT_TRUE(call("chat_history", {{"id", "nobody"}})->empty());
}

TEST_F(CommandsTest, ExportFormatAndPlace) {
    ChatLine own{0, ChatKind::own, {mc::Span{"/spawn", {}}}};
    ChatLine event{0, ChatKind::event, {mc::Span{"Bağlandı", {}}}};
    ChatLine player{0, ChatKind::player, {mc::Span{"<a> ", {}}, mc::Span{"hi", {}}}};
    std::string text = export_text({own, event, player});
    std::string t = "[" + std::string(text.substr(1, 8)) + "] ";
    EXPECT_EQ(text, t + "> /spawn\n" + t + "* Bağlandı\n" + t + "<a> hi\n");

    // Only this test moves the user's folders: on Windows they are the
    // prefix's, shared by the tests that run beside it.
    fs::create_directories(root / "home" / utf8_path(kDownloadsName));
    folders.emplace(root / "home", kDownloadsName);
    EXPECT_EQ(call("chat_export", {{"id", "nobody"}}).error(), "Hesap bulunamadı.");
    std::string id = add("Steve_1");
    auto path = call("chat_export", {{"id", id}});
    ASSERT_TRUE(path) << path.error();
    fs::path p = utf8_path(path->get<std::string>());
    EXPECT_EQ(p.parent_path(), root / "home" / utf8_path(kDownloadsName));
    EXPECT_EQ(p.filename().string().rfind("sohbet-Steve_1-", 0), 0u);
    EXPECT_EQ(p.filename().string().size(),
              std::string("sohbet-Steve_1-2025-03-07_14-05.txt").size());
    EXPECT_EQ(fs::file_size(p), 0u);

    fs::remove_all(root / "home" / utf8_path(kDownloadsName));
    auto home = call("chat_export", {{"id", id}});
    ASSERT_TRUE(home);
    EXPECT_EQ(fs::path(home->get<std::string>()).parent_path(), root / "home");

    // For a browser: the same file's name and text, and nothing written.
    EXPECT_EQ(call("chat_export_text", {{"id", "nobody"}}).error(), "Hesap bulunamadı.");
    EXPECT_EQ(*call("chat_send", {{"id", id}, {"text", "selam"}}), nullptr);
    json history;
    for (int i = 0; i < 200 && (history = *call("chat_history", {{"id", id}})).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto before = std::distance(fs::directory_iterator(root / "home"), fs::directory_iterator());
    auto given = call("chat_export_text", {{"id", id}});
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ((*given)["name"].get<std::string>().size(), p.filename().string().size());
    EXPECT_EQ((*given)["name"].get<std::string>().rfind("sohbet-Steve_1-", 0), 0u);
    EXPECT_NE((*given)["text"].get<std::string>().find("] * Mesaj gönderilemedi: bağlı değil\n"),
              std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "home"), fs::directory_iterator()),
              before);
}

TEST_F(CommandsTest, AppInfoNamesVersionHostLimitAndFolder) {
    EXPECT_EQ(call("app_info")->dump(),
              "{\"version\":\"1.0.0\",\"host\":\"127.0.0.1\",\"maxAccounts\":3,\"dataDir\":" +
                  json((root / "data").string()).dump() + "}");
}

TEST_F(CommandsTest, OpenUrlOpensOnlyTheBrandsLinks) {
    EXPECT_EQ(*call("open_url", {{"url", "https://example.net/discord"}}), nullptr);
    EXPECT_EQ(call("open_url", {{"url", "https://example.net/discord/"}}).error(),
              "Bu bağlantı açılamaz.");
    EXPECT_EQ(shell.opened().size(), 1u);
}

TEST_F(CommandsTest, SettingsReadWriteAndTypeCheck) {
    EXPECT_EQ(call("settings_get")->dump(),
              "{\"closeToTray\":true,\"launchOnStartup\":false,\"notifyDisconnect\":true,"
              "\"notifyWhisper\":true,\"showTimestamps\":true,\"gameLoginPause\":10,"
              "\"alertWords\":[],\"webhookUrl\":\"\"}");
    EXPECT_EQ(*call("settings_set", {{"settings", {{"launchOnStartup", true}}}}), nullptr);
    EXPECT_TRUE(shell.autostart());
    EXPECT_FALSE(call("settings_set", {{"settings", {{"closeToTray", "no"}}}}));
    EXPECT_EQ(*call("settings_set", {{"settings", {{"gameLoginPause", nullptr}}}}), nullptr);
    EXPECT_EQ((*call("settings_get"))["gameLoginPause"], nullptr);
    EXPECT_EQ(call("settings_set", {{"settings", {{"gameLoginPause", 15}}}}).error(),
              "invalid value for `gameLoginPause`: expected 5, 10, 30, 60 or null");
}

// The words mark the lines already in the history and those that come, and
// each mark is one notification a minute; after a restart they still do.
TEST_F(CommandsTest, AlertWordsMarkTheHistoryAndNotify) {
    const std::string id = add("Alpha");
    auto say = [&](const std::string& text) {
        auto& registry = *app->core->registry();
        registry.record_line(*app->bridge, id, *registry.generation_of(id), ChatKind::player,
                             {mc::Span{text, {}}}, 1);
    };
    auto marked = [&] {
        std::vector<bool> out;
        const auto history = call("chat_history", {{"id", id}});
        for (const auto& line : *history)
            out.push_back(line.value("alert", false));
        return out;
    };
    say("IŞIK geldi");
    EXPECT_EQ(marked(), std::vector<bool>{false});
    ASSERT_EQ(*call("settings_set", {{"settings", {{"alertWords", {" ışık "}}}}}), nullptr);
    EXPECT_EQ((*call("settings_get"))["alertWords"], json({"ışık"}));
    EXPECT_EQ(marked(), std::vector<bool>{true});
    say("Işıklar yandı");
    say("ışık yine");
    say("selam");
    EXPECT_EQ(marked(), (std::vector<bool>{true, true, true, false}));
    const auto notes = shell.notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Alpha · uyarı kelimesi");
    EXPECT_EQ(notes[0].body, "Işıklar yandı");

    EXPECT_EQ(call("settings_set", {{"settings", {{"alertWords", {"elmas", "ELMAS"}}}}}).error(),
              "Bu uyarı kelimesi zaten ekli.");
    start();
    say("IŞIK");
    EXPECT_EQ(marked(), std::vector<bool>{true});
}

// webhook_test answers later, from the webhook's worker; webhook_status at once.
TEST_F(CommandsTest, WebhookCommands) {
    EXPECT_EQ(call("webhook_status")->dump(), R"({"lastError":null,"failedAt":null})");
    std::promise<CommandResult> answered;
    dispatch_async(*app, "webhook_test", json::object(),
                   [&answered](CommandResult r) { answered.set_value(std::move(r)); });
    EXPECT_EQ(answered.get_future().get().error(), "Önce bir webhook adresi gir.");
    EXPECT_EQ(call("settings_set", {{"settings", {{"webhookUrl", "http://x.test/h"}}}}).error(),
              "Webhook adresi https:// ile başlamalı.");
}

// Harmless calls answer null; malformed or unknown ones answer an error.
TEST_F(CommandsTest, ArgumentsAndNamesAreChecked) {
    EXPECT_EQ(*call("chat_focus", {{"id", nullptr}}), nullptr);
    EXPECT_FALSE(call("chat_focus", {{"id", 5}}));
    EXPECT_EQ(*call("account_remove", {{"id", "nobody"}}), nullptr);
    EXPECT_FALSE(call("no_such_command"));
    EXPECT_FALSE(call("update_check"));  // no update handler attached
}

TEST(WipeJson, ZeroesEveryString) {
    json j = {{"input", {{"password", "secret"}, {"list", {"a", "bc"}}}}, {"n", 1}};
    wipe_json(j);
    auto blank = [](const json& v) {
        return v.get<std::string>().find_first_not_of('\0') == std::string::npos;
    };
    EXPECT_TRUE(blank(j["input"]["password"]));
    EXPECT_TRUE(blank(j["input"]["list"][1]));
    EXPECT_EQ(j["n"], 1);

    // Any depth, without running out of stack: on a thread with a small one.
    json deep = "secret";
    for (int i = 0; i < 50'000; ++i) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* v) -> void* {
        wipe_json(*static_cast<json*>(v));
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &deep), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const json* inner = &deep;
    while (inner->is_array())
        inner = &(*inner)[0];
    EXPECT_TRUE(blank(*inner));
}

}  // namespace
}  // namespace afk::app
