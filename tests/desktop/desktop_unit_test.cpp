#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "afk/page_policy.hpp"
#include "autostart.hpp"
#include "desktop_services.hpp"
#include "gtk_shell.hpp"
#include "main_thread.hpp"
#include "page.hpp"
#include "single_instance.hpp"
#include "window_channel.hpp"

namespace tarn::shell {
namespace {

// Pumps the default main context until it has nothing left to do.
void drain_main_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainThread, WorkFromAnotherThreadRunsOnTheMainThreadOnly) {
    // No loop is running, so no thread owns the default context: the state at
    // start-up and after the loop has returned.
    struct Seen {
        bool ran = false;
        std::thread::id on;
    } seen;
    std::thread other([&] {
        invoke_on_main(
            [](gpointer p) -> gboolean {
                auto* s = static_cast<Seen*>(p);
                s->ran = true;
                s->on = std::this_thread::get_id();
                return G_SOURCE_REMOVE;
            },
            &seen, nullptr);
    });
    other.join();
    EXPECT_FALSE(seen.ran);
    drain_main_context();
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(seen.on, std::this_thread::get_id());
}

TEST(MainThread, WorkQueuedAfterShutdownIsDropped) {
    GtkShell shell(nullptr);
    shell.shut_down();
    bool ran = false;
    std::thread other([&] { shell.run_on_main([&] { ran = true; }); });
    other.join();
    drain_main_context();
    EXPECT_FALSE(ran);
}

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

// A desktop of its own, with a bus of its own: the default handler of the
// scheme x-tarn-test is started over D-Bus, where no service provides it, so
// its launch fails only after open_in_browser has returned. GLib reads these
// directories once per process (ctest runs each case in its own).
TEST(OpenInBrowser, ALaunchThatFailsLaterIsReported) {
    char tmpl[] = "/tmp/tarn-open-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    std::filesystem::create_directories(dir / "data/applications");
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "data/applications/net.tarnhold.TestBrowser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
           "DBusActivatable=true\nMimeType=x-scheme-handler/x-tarn-test;\n";
    std::ofstream(dir / "config/mimeapps.list")
        << "[Default "
           "Applications]\nx-scheme-handler/x-tarn-test=net.tarnhold.TestBrowser.desktop\n";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1);
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);

    std::optional<std::string> late;
    auto report = [&late](const std::string& text) { late = text; };
    EXPECT_EQ(open_in_browser("x-tarn-nobody://a", report),
              "bağlantıyı açacak uygulama bulunamadı");
    EXPECT_EQ(open_in_browser("x-tarn-test://a", report), std::nullopt);
    EXPECT_FALSE(late);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!late && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(late) << "the failure was never reported";
    EXPECT_EQ(late->rfind("Bağlantı açılamadı: ", 0), 0u) << *late;
    EXPECT_NE(late->find("net.tarnhold.TestBrowser"), std::string::npos) << *late;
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
    std::string csp = afk::kContentSecurityPolicy;
    EXPECT_NE(csp.find("img-src 'self' data: https://mc-heads.net https://minotar.net;"),
              std::string::npos);
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
}

// One end of a socket pair in a WindowChannel, the other written raw.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_ = fds[1];
        got_.clear();
        closed_ = false;
        error_.clear();
        channel_ = std::make_unique<WindowChannel>(
            fds[0], [this](nlohmann::json& m) { got_.push_back(m); },
            [this](const std::string& error) {
                closed_ = true;
                error_ = error;
            });
    }
    void TearDown() override {
        channel_.reset();
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }
    // Written as the reader drains it, so the socket never fills; stops when
    // the channel has gone.
    void write_raw(const std::string& bytes) {
        for (std::size_t off = 0; off < bytes.size();) {
            ssize_t n =
                ::send(peer_, bytes.data() + off, bytes.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                off += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EAGAIN)
                pump();
            else
                return;
        }
    }
    // Runs the main loop until nothing is pending.
    static void pump() {
        for (int i = 0; i < 50; ++i)
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
    }
    std::string read_peer() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

    int peer_ = -1;
    std::unique_ptr<WindowChannel> channel_;
    std::vector<nlohmann::json> got_;
    bool closed_ = false;
    std::string error_;
};

// An answer reaches the request it names, once; a stray, repeated or
// malformed id reaches none.
TEST(PendingReplies, AnswersFindTheirRequestOnce) {
    PendingReplies<std::string> pending;
    const std::uint64_t a = pending.add("a");
    const std::uint64_t b = pending.add("b");
    EXPECT_NE(a, b);
    using nlohmann::json;
    for (const json& stray :
         {json{{"t", "reply"}}, json{{"id", -1}}, json{{"id", "1"}}, json{{"id", b + 1}}})
        EXPECT_EQ(pending.take(stray), std::nullopt) << stray.dump();
    EXPECT_EQ(pending.take(json{{"id", b}}), "b");
    EXPECT_EQ(pending.take(json{{"id", b}}), std::nullopt);
    auto rest = pending.take_all();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[a], "a");
    EXPECT_EQ(pending.take(json{{"id", a}}), std::nullopt);
}

TEST_F(ChannelTest, MessagesSplitAnywhereArriveWholeAndInOrder) {
    const std::string text = "{\"t\":\"a\",\"n\":1}\n{\"t\":\"b\",\"s\":\"\u00e7\"}\n";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        got_.clear();
        write_raw(text.substr(0, cut));
        pump();
        write_raw(text.substr(cut));
        pump();
        ASSERT_EQ(got_.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(got_[0], (nlohmann::json{{"t", "a"}, {"n", 1}}));
        EXPECT_EQ(got_[1]["s"], "\u00e7");
    }
    EXPECT_FALSE(closed_);
}

TEST_F(ChannelTest, SentMessagesAreLines) {
    channel_->send(nlohmann::ordered_json{{"t", "present"}});
    std::string line = "{\"t\":\"reply\",\"id\":7}";
    channel_->send_line(line);
    EXPECT_EQ(line, std::string(line.size(), '\0'));  // wiped
    pump();
    EXPECT_EQ(read_peer(), "{\"t\":\"present\"}\n{\"t\":\"reply\",\"id\":7}\n");
}

TEST_F(ChannelTest, MalformedInputClosesTheChannel) {
    const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
    struct Case {
        const char* name;
        std::string bytes;
        const char* error = "geçersiz mesaj";
    } cases[] = {
        {"not json", "hello\n", "geçersiz mesaj: JSON okunamadı"},
        {"not an object", "[1,2]\n"},
        {"no type", "{\"id\":1}\n"},
        {"type not a string", "{\"t\":5}\n"},
        {"bad utf-8", "{\"t\":\"\xff\"}\n", "geçersiz mesaj: JSON okunamadı"},
        {"nested too deep", "{\"t\":\"x\",\"a\":" + deep + "}\n",
         "geçersiz mesaj: JSON en fazla 32 düzey iç içe olabilir"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        write_raw("{\"t\":\"ok\"}\n" + c.bytes + "{\"t\":\"after\"}\n");
        pump();
        EXPECT_TRUE(closed_) << c.name;
        EXPECT_EQ(error_, c.error) << c.name;
        ASSERT_EQ(got_.size(), 1u) << c.name;  // nothing after the bad line
        EXPECT_FALSE(channel_->open()) << c.name;
    }
}

TEST_F(ChannelTest, OverlongLineClosesTheChannel) {
    // Written as the reader drains it, so the socket never fills.
    std::string chunk(1 << 20, 'x');
    std::size_t sent = 0;
    while (!closed_ && sent < kMaxChannelLine + (2u << 20)) {
        ssize_t n = ::send(peer_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        pump();
    }
    pump();
    EXPECT_TRUE(closed_);
    EXPECT_EQ(error_, "mesaj çok uzun");
    EXPECT_TRUE(got_.empty());
}

TEST_F(ChannelTest, EndOfInputIsACleanClose) {
    write_raw("{\"t\":\"last\"}\n");
    ::close(peer_);
    peer_ = -1;
    pump();
    ASSERT_EQ(got_.size(), 1u);
    EXPECT_TRUE(closed_);
    EXPECT_EQ(error_, "");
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
