#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "autostart.hpp"
#include "page.hpp"
#include "single_instance.hpp"

namespace tarn::shell {
namespace {

TEST(Autostart, ExecQuotesAndEscapesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/tarn/bin/tarn-afk-client", "/opt/tarn/bin/tarn-afk-client --hidden"},
        {"/home/a b/tarn", "\"/home/a b/tarn\" --hidden"},
        {"/x/$HOME/t", "\"/x/\\\\$HOME/t\" --hidden"},
        {"/x/a\"b", "\"/x/a\\\\\"b\" --hidden"},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\" --hidden"},
        {"/x/100%/t", "/x/100%%/t --hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autostart_exec(c.path), c.exec) << c.path;
}

TEST(Autostart, EntryNamesTheProgramHidden) {
    std::string text = autostart_entry("/usr/bin/tarn-afk-client");
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/usr/bin/tarn-afk-client --hidden\n"), std::string::npos);
}

TEST(Page, OnlyTheAppsOwnPagesAreLoaded) {
    EXPECT_TRUE(is_app_uri("tarn://app/index.html"));
    EXPECT_TRUE(is_app_uri("tarn://app/assets/index-1.js"));
    EXPECT_FALSE(is_app_uri("tarn://other/index.html"));
    EXPECT_FALSE(is_app_uri("tarn://app"));
    EXPECT_FALSE(is_app_uri("https://app/"));
    EXPECT_FALSE(is_app_uri("about:blank"));
}

TEST(Page, EventScriptQuotesTheName) {
    EXPECT_EQ(event_script("bot-status", "{\"id\":\"a\"}"),
              "window.__tarnEvent && window.__tarnEvent(\"bot-status\", {\"id\":\"a\"});");
    EXPECT_EQ(event_script("a\"b", "null"),
              "window.__tarnEvent && window.__tarnEvent(\"a\\\"b\", null);");
}

TEST(Page, PolicyAllowsOnlyTheAvatarHostsForImages) {
    std::string csp = kContentSecurityPolicy;
    EXPECT_NE(csp.find("img-src 'self' data: https://mc-heads.net https://minotar.net;"),
              std::string::npos);
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
}

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarn-lock-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(InstanceLockTest, SecondAcquireHandsOverThenTheLockIsFreed) {
    std::unique_ptr<InstanceLock> first;
    auto role = InstanceLock::acquire("test.app", first);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceLock::Role::primary);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/test.app.sock"));

    std::unique_ptr<InstanceLock> second;
    role = InstanceLock::acquire("test.app", second);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceLock::Role::handed_over);
    EXPECT_EQ(second, nullptr);

    first.reset();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/test.app.sock"));
    role = InstanceLock::acquire("test.app", second);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceLock::Role::primary);
}

TEST_F(InstanceLockTest, StaleSocketOfADeadProgramIsReplaced) {
    // A socket file with nobody listening and no lock held.
    std::unique_ptr<InstanceLock> first;
    ASSERT_TRUE(InstanceLock::acquire("test.app", first));
    first.reset();
    ASSERT_EQ(::symlink("/nonexistent", (dir_ + "/test.app.sock").c_str()), 0);
    std::unique_ptr<InstanceLock> again;
    auto role = InstanceLock::acquire("test.app", again);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceLock::Role::primary);
}

}  // namespace
}  // namespace tarn::shell
