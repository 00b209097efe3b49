// The webhook against two local HTTPS servers (tests/app/https_server.py runs
// this program beside them): one with a certificate of a test authority,
// trusted here alone, and one with a self-signed certificate.
#include "afk/app/webhook.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "afk/app/bridge.hpp"
#include "recording_shell.hpp"

namespace afk::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A path of the machine's as this program opens it (Wine's Z: drive).
std::filesystem::path local_path(const std::string& path) {
#ifdef _WIN32
    return "Z:" + path;
#else
    return path;
#endif
}

bool under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

class WebhookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = env("TARN_TEST_HTTPS_PORT");
        rogue_port = env("TARN_TEST_HTTPS_ROGUE_PORT");
        ASSERT_FALSE(port.empty()) << "run through tests/app/https_server.py";
        config.test_ca_file = local_path(env("TARN_TEST_HTTPS_CA"));
        config.timeout = 1s;
        log = local_path(env("TARN_TEST_HTTPS_LOG"));
        seen = requests().size();
    }

    std::string url(const std::string& path, const std::string& at = "") const {
        return "https://127.0.0.1:" + (at.empty() ? port : at) + path;
    }
    // Every request the servers have read so far.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }
    // The requests after those of earlier tests, once there are `n`.
    std::vector<json> wait_for_requests(std::size_t n) const {
        std::vector<json> all;
        for (int i = 0; i < 1000 && (all = requests()).size() < seen + n; ++i)
            std::this_thread::sleep_for(10ms);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end()};
    }
    Status test_send(Webhook& hook) {
        std::promise<Status> done;
        hook.send_test("Tarn", [&done](Status s) { done.set_value(std::move(s)); });
        return done.get_future().get();
    }
    std::vector<json> statuses() {
        std::vector<json> out;
        for (const auto& e : shell.events())
            if (e.name == "webhook-status") out.push_back(e.payload);
        return out;
    }

    RecordingShell shell;
    WebhookConfig config;
    std::string port, rogue_port;
    std::filesystem::path log;
    std::size_t seen = 0;
};

TEST_F(WebhookTest, PostsDiscordsJsonWithoutMentions) {
    Webhook hook(config, shell);
    hook.send("Alpha düştü", "kimse");  // no address yet: nothing goes out
    EXPECT_EQ(test_send(hook).error(), "Önce bir webhook adresi gir.");
    hook.set_address(url("/ok"));
    hook.send("Alpha · özel mesaj", "@everyone buraya gel");
    const auto got = wait_for_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], "POST");
    EXPECT_EQ(got[0]["path"], "/ok");
    EXPECT_EQ(got[0]["contentType"], "application/json");
    EXPECT_EQ(json::parse(got[0]["body"].get<std::string>()),
              json({{"content", "Alpha · özel mesaj\n@everyone buraya gel"},
                    {"allowed_mentions", {{"parse", json::array()}}}}));

    ASSERT_TRUE(test_send(hook));
    const auto both = wait_for_requests(2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(json::parse(both[1]["body"].get<std::string>())["content"],
              "Tarn · deneme bildirimi\nBildirimler bu adrese ulaşıyor.");
    EXPECT_FALSE(hook.failure());
    EXPECT_TRUE(statuses().empty());
}

// Each failure is kept once for the settings, with its reason, and nothing is
// sent again; a later success clears it.
TEST_F(WebhookTest, FailuresAreKeptAndNeverRetried) {
    struct Case {
        std::string url;
        std::string reason;
        std::size_t delivered;  // notifications the servers read
    };
    const Case cases[] = {
        {url("/fail"), "sunucu HTTP 500 ile yanıt verdi", 1},
        {url("/moved"), "sunucu HTTP 302 ile yanıt verdi", 1},  // not followed
        {url("/slow"), "sunucu 1 saniye içinde yanıt vermedi", 1},
        {url("/ok", rogue_port), "sunucunun sertifikası doğrulanamadı", 0},
        {"https://127.0.0.1:1/ok", "sunucuya bağlanılamadı", 0},
    };
    for (const auto& c : cases) {
        seen = requests().size();
        RecordingShell events;
        {
            Webhook hook(config, events);
            hook.set_address(c.url);
            hook.send("Alpha düştü", "Bağlantı koptu");
            for (int i = 0; i < 1000 && !hook.failure(); ++i)
                std::this_thread::sleep_for(10ms);
            const auto failure = hook.failure();
            ASSERT_TRUE(failure) << c.url;
            EXPECT_EQ(failure->text, "Bildirim gönderilemedi: " + c.reason);
            EXPECT_GT(failure->at, 0u);
            ASSERT_EQ(events.events().size(), 1u) << c.url;
            EXPECT_EQ(events.events()[0].name, "webhook-status");
            EXPECT_EQ(events.events()[0].payload["lastError"], failure->text);
        }
        // The worker has ended: whatever it sent is in the log. (With a test
        // authority WinHTTP sends the headers before the chain is checked;
        // the notification itself only after.)
        std::size_t delivered = 0;
        const auto all = requests();
        for (std::size_t i = seen; i < all.size(); ++i)
            delivered += !all[i]["body"].get<std::string>().empty();
        EXPECT_EQ(delivered, c.delivered) << c.url;
    }

    // A new address forgets the failure.
    Webhook hook(config, shell);
    hook.set_address(url("/fail"));
    EXPECT_FALSE(test_send(hook));
    hook.set_address(url("/ok"));
    EXPECT_FALSE(hook.failure());
    EXPECT_EQ(statuses().back(), json({{"lastError", nullptr}, {"failedAt", nullptr}}));
    EXPECT_TRUE(test_send(hook));
}

// The test's authority is trusted only where it is given: with the system's
// trust the same server is refused.
TEST_F(WebhookTest, TheSystemDoesNotTrustTheTestAuthority) {
    config.test_ca_file.clear();
    Webhook hook(config, shell);
    hook.set_address(url("/ok"));
    // Wine's WinHTTP reports a refused certificate as
    // ERROR_WINHTTP_SECURE_CHANNEL_ERROR; Windows' as ERROR_WINHTTP_SECURE_FAILURE.
    const std::string reason =
        under_wine() ? "güvenli bağlantı kurulamadı" : "sunucunun sertifikası doğrulanamadı";
    EXPECT_EQ(test_send(hook).error(), "Bildirim gönderilemedi: " + reason);
    EXPECT_TRUE(wait_for_requests(0).empty());
}

TEST_F(WebhookTest, QueueIsBounded) {
    config.max_queued = 2;
    Webhook hook(config, shell);
    hook.set_address(url("/slow"));
    hook.send("1", "x");
    ASSERT_EQ(wait_for_requests(1).size(), 1u);  // in flight, the queue empty
    hook.send("2", "x");
    hook.send("3", "x");
    hook.send("4", "x");  // dropped
    ASSERT_TRUE(hook.failure());
    EXPECT_EQ(hook.failure()->text,
              "Bildirim gönderilemedi: sırada bekleyen çok fazla bildirim var");
    const auto got = wait_for_requests(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(json::parse(got[2]["body"].get<std::string>())["content"], "3\nx");
}

// The phone gets what the desktop shows, and nothing while the window is in
// view.
TEST_F(WebhookTest, TheBridgesNotificationsGoOutToo) {
    Webhook hook(config, shell);
    hook.set_address(url("/ok"));
    Worker worker;
    Bridge bridge("Tarn", shell, true, true, worker);
    bridge.post_notifications_to(&hook);
    bridge.register_account("a", "Alpha");
    shell.visible = true;
    bridge.notify("pm:a", "Alpha · özel mesaj", "görülmedi");
    shell.visible = false;
    bridge.notify("pm:a", "Alpha · özel mesaj", "selam");
    const auto got = wait_for_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json::parse(got[0]["body"].get<std::string>())["content"],
              "Alpha · özel mesaj\nselam");
    ASSERT_EQ(shell.notifications().size(), 1u);
    EXPECT_EQ(shell.notifications()[0].body, "selam");
}

TEST(WebhookPayload, CutToDiscordsLimitOnACharacter) {
    auto content = [](const std::string& title, const std::string& body) {
        return json::parse(webhook_payload(title, body))["content"].get<std::string>();
    };
    auto utf16_units = [](const std::string& s) {
        std::size_t n = 0;
        for (unsigned char c : s)
            n += (c & 0xc0) != 0x80 ? (c >= 0xf0 ? 2 : 1) : 0;
        return n;
    };
    const std::string exact(kMaxWebhookContent - 2, 'a');  // with "T" and the line break
    EXPECT_EQ(content("T", exact), "T\n" + exact);
    std::string emoji;
    for (int i = 0; i < 1500; ++i)
        emoji += "\U0001F600";
    const std::string cut = content("Alpha", emoji);
    EXPECT_LE(utf16_units(cut), kMaxWebhookContent);
    EXPECT_GE(utf16_units(cut), kMaxWebhookContent - 2);
    EXPECT_EQ(cut.substr(cut.size() - 3), "…");
    EXPECT_EQ(cut.substr(cut.size() - 7, 4), "\U0001F600");  // no half character
    // A byte that is not UTF-8 is replaced, not thrown on.
    EXPECT_EQ(content("A", "x\xff"), "A\nx\uFFFD");
}

}  // namespace
}  // namespace afk::app
