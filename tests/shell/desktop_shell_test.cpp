#include "desktop_shell.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afk/app/storage.hpp"

namespace tarn::shell {
namespace {

namespace fs = std::filesystem;
using afk::app::AppOptions;
using afk::app::AppState;

AppOptions test_options(const fs::path& data_dir) {
    AppOptions options;
    afk::app::Brand& b = options.brand.emplace();
    b.id = "test";
    b.app_name = "Test";
    b.host = "127.0.0.1";
    b.port = 1;
    b.max_accounts = 3;
    b.bridge_pubkey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    b.targets = {afk::app::BrandTarget{"lobby", std::string("lobby"), {}}};
    options.data_dir = data_dir;
    return options;
}

// A desktop without a toolkit: records what the shared part asks of it.
class FakeDesktop : public DesktopShell {
  public:
    ~FakeDesktop() override {
        quitting_ = true;
        stop_app();
    }
    std::optional<std::string> start(const fs::path& data_dir,
                                     std::optional<std::string> tray_error = std::nullopt) {
        return start_app(test_options(data_dir), [this, tray_error](AppState&) {
            trays++;
            return tray_error;
        });
    }
    void open_window() { set_window_flags(true, true, true); }
    void end_window(WindowEnd end, const std::string& error = {}) { window_gone(end, error); }

    void show_main_window() override { shown++; }
    void quit() override {
        quits++;
        quitting_ = true;
    }
    void window_failed(const std::string& error) override { failures.push_back(error); }
    void emit(const std::string&, const nlohmann::ordered_json&) override {}
    void notify(const std::string&, const std::string& body) override {
        notifications.push_back(body);
    }
    void set_tray_tooltip(const std::string&) override {}
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    std::optional<std::string> set_autostart(bool) override { return std::nullopt; }
    void run_on_main(std::function<void()> fn) override { fn(); }

    int trays = 0;
    int shown = 0;
    int quits = 0;
    std::vector<std::string> failures;
    std::vector<std::string> notifications;
};

class DesktopShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tarn-desktop-shell-" + afk::app::new_uuid_v4());
    }
    void TearDown() override { fs::remove_all(root); }
    // A started shell with closeToTray as given.
    void start(FakeDesktop& shell, bool close_to_tray) {
        ASSERT_EQ(shell.start(root), std::nullopt);
        ASSERT_NE(shell.app(), nullptr);
        auto settings = shell.app()->store->settings();
        settings.close_to_tray = close_to_tray;
        ASSERT_EQ(shell.app()->store->update_settings(settings), std::nullopt);
    }
    fs::path root;
};

TEST_F(DesktopShellTest, StartKeepsTheApplicationOnlyOnceTheTrayIsUp) {
    FakeDesktop refused;
    EXPECT_EQ(refused.start(root, "simge yok"), "simge yok");
    EXPECT_EQ(refused.trays, 1);
    EXPECT_EQ(refused.app(), nullptr);

    FakeDesktop shell;
    EXPECT_EQ(shell.start(root), std::nullopt);
    ASSERT_NE(shell.app(), nullptr);
    EXPECT_EQ(shell.app()->brand.app_name, "Test");
}

TEST_F(DesktopShellTest, WhatFollowsTheWindowsEnd) {
    struct Case {
        WindowEnd end;
        bool close_to_tray;
        int quits;
        int notifications;
        int failures;
    };
    const Case cases[] = {
        {WindowEnd::closed, true, 0, 0, 0},    // the program stays in the tray
        {WindowEnd::closed, false, 1, 0, 0},   // the user's close ends it
        {WindowEnd::crashed, false, 0, 1, 0},  // not the user's wish: it stays, and says so
        {WindowEnd::failed, false, 0, 0, 1},   // the shell's own report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end) * 2 + c.close_to_tray);
        FakeDesktop shell;
        start(shell, c.close_to_tray);
        shell.open_window();
        shell.end_window(c.end, "kaçtı");
        EXPECT_FALSE(shell.window_exists());
        EXPECT_FALSE(shell.window_visible());
        EXPECT_FALSE(shell.window_minimized());
        EXPECT_EQ(shell.quits, c.quits);
        EXPECT_EQ(shell.notifications.size(), static_cast<std::size_t>(c.notifications));
        EXPECT_EQ(shell.failures.size(), static_cast<std::size_t>(c.failures));
        if (c.failures) {
            EXPECT_EQ(shell.failures[0], "kaçtı");
        }
        if (c.notifications) {
            EXPECT_NE(shell.notifications[0].find("hesaplar çalışmaya devam ediyor"),
                      std::string::npos);
        }
    }
}

TEST_F(DesktopShellTest, ACrashIsToldOnceAndNothingFollowsAQuit) {
    FakeDesktop shell;
    start(shell, false);
    for (int i = 0; i < 2; ++i) {
        shell.open_window();
        shell.end_window(WindowEnd::crashed, "kaçtı");
    }
    EXPECT_EQ(shell.notifications.size(), 1u);
    EXPECT_EQ(shell.quits, 0);

    shell.tray_command(TrayAction::quit);
    EXPECT_EQ(shell.quits, 1);
    shell.end_window(WindowEnd::closed);
    shell.end_window(WindowEnd::crashed, "kaçtı");
    shell.end_window(WindowEnd::failed, "kaçtı");
    EXPECT_EQ(shell.quits, 1);
    EXPECT_EQ(shell.notifications.size(), 1u);
    EXPECT_TRUE(shell.failures.empty());
}

TEST_F(DesktopShellTest, TrayItemsByNameAndTheirCommands) {
    for (const auto& entry : kTrayMenu) {
        if (entry.action == TrayAction::separator) {
            EXPECT_TRUE(entry.id.empty());
            continue;
        }
        EXPECT_EQ(tray_action(entry.id), entry.action) << entry.id;
        EXPECT_FALSE(entry.label.empty());
    }
    EXPECT_EQ(tray_action(""), std::nullopt);
    EXPECT_EQ(tray_action("Çıkış"), std::nullopt);

    FakeDesktop shell;
    start(shell, true);
    shell.tray_command(TrayAction::open);
    EXPECT_EQ(shell.shown, 1);
    EXPECT_FALSE(shell.restart_requested());
    shell.request_restart();
    EXPECT_TRUE(shell.restart_requested());
    EXPECT_EQ(shell.quits, 1);
}

}  // namespace
}  // namespace tarn::shell
