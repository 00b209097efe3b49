// The whole core over loopback against the demo proxy: through CoreHandle
// only, watching the events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "afk/clock.hpp"
#include "afk/runtime.hpp"
#include "demoproxy/bridge_key.hpp"
#include "demoproxy/demo_proxy.hpp"

namespace afk {
namespace {

using namespace std::chrono_literals;

class WaitingSink : public EventSink {
  public:
    void on_event(CoreEvent e) override {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // Waits (real time) until some status of `id` satisfies pred.
    template <class Pred>
    std::optional<BotStatus> wait_status(const std::string& id, Pred pred,
                                         std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(mu_);
        std::optional<BotStatus> found;
        cv_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_) {
                auto* s = std::get_if<StatusEvent>(&e);
                if (s && s->id == id && pred(s->status)) {
                    found = s->status;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    bool wait_line(const std::string& id, std::string_view text,
                   std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return has_line_locked(id, text); });
    }
    bool has_line(const std::string& id, std::string_view text) {
        std::lock_guard lock(mu_);
        return has_line_locked(id, text);
    }
    std::size_t events_for(const std::string& id) {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& e : events_) {
            if (auto* s = std::get_if<StatusEvent>(&e); s && s->id == id) ++n;
            if (auto* c = std::get_if<ChatEvent>(&e); c && c->id == id) ++n;
        }
        return n;
    }

  private:
    bool has_line_locked(const std::string& id, std::string_view text) {
        for (const auto& e : events_) {
            auto* c = std::get_if<ChatEvent>(&e);
            if (c && c->id == id && mc::plain_text(c->line.spans).find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<CoreEvent> events_;
};

struct Net {
    explicit Net(void (*tweak)(demoproxy::Options&) = nullptr) {
        key = demoproxy::generate_key_pair();
        demoproxy::Options o;
        o.bridge_private_key = key.private_key;
        o.brand_id = "tarnhold";
        o.password = "hunter2pass";
        o.keepalive_interval = 1000ms;
        o.move_delay = 100ms;
        if (tweak) tweak(o);
        proxy = std::make_unique<demoproxy::DemoProxy>(o);
        EXPECT_TRUE(proxy->start()) << proxy->error();

        CoreConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = proxy->port();
        cfg.brand_id = "tarnhold";
        cfg.client_version = "1.0.0";
        cfg.bridge_pubkey = key.public_key;
        cfg.require_bridge = true;
        use_builtin_phrases(cfg);
        registry = std::make_shared<BotRegistry>(3);
        sink = std::make_shared<WaitingSink>();
        core = start_core(cfg, sink, registry);
    }
    ~Net() {
        core->shutdown();
        proxy->stop();
    }
    void add(const std::string& id, const std::string& name, bool auto_reconnect = true) {
        BotConfig c;
        c.id = id;
        c.username = name;
        c.password = SecretString(std::string("hunter2pass"));
        c.target_id = "survival";
        c.target_server = "survival";
        c.target_commands = {"/server survival"};
        c.auto_reconnect = auto_reconnect;
        core->upsert(std::move(c));
    }

    demoproxy::KeyPair key;
    std::unique_ptr<demoproxy::DemoProxy> proxy;
    std::shared_ptr<BotRegistry> registry;
    std::shared_ptr<WaitingSink> sink;
    std::unique_ptr<CoreHandle> core;
};

bool is(const BotStatus& s, BotState st) {
    return s.state == st;
}

TEST(Runtime, AccountVerifiesLogsInOnceAndChatsBothWays) {
    Net net;
    net.add("a", "Steve_1");
    net.core->connect("a");
    auto online = net.sink->wait_status(
        "a", [](const BotStatus& s) { return is(s, BotState::online) && s.detail == "Çevrimiçi"; });
    ASSERT_TRUE(online);
    EXPECT_TRUE(online->online_since.has_value());
    auto log = net.proxy->log(0);
    EXPECT_TRUE(log.marker);
    EXPECT_TRUE(log.proof_accepted);
    EXPECT_TRUE(log.password_received);
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), "login hunter2pass"), 1);

    net.core->send_chat("a", SecretString(std::string("merhaba millet")));
    EXPECT_TRUE(net.proxy->wait_for_text(0, "merhaba millet", 10s));
    EXPECT_TRUE(net.sink->wait_line("a", "<Steve_1> merhaba millet"));
    net.proxy->send_system_chat(demoproxy::Text("Duyuru: etkinlik başlıyor"));
    EXPECT_TRUE(net.sink->wait_line("a", "Duyuru: etkinlik başlıyor"));
    // Nothing recorded shows the password.
    for (const auto& line : net.core->history("a")) {
        EXPECT_EQ(mc::plain_text(line.spans).find("hunter2pass"), std::string::npos);
    }
}

TEST(Runtime, ProxyThatCannotProveItselfNeverSeesThePassword) {
    for (bool wrong_brand : {false, true}) {
        Net net(wrong_brand ? +[](demoproxy::Options& o) { o.wrong_brand = true; }
                            : +[](demoproxy::Options& o) { o.bad_signature = true; });
        net.add("a", "Steve_1");
        net.core->connect("a");
        auto err =
            net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::error); });
        ASSERT_TRUE(err);
        EXPECT_EQ(err->detail,
                  "Sunucu doğrulanamadı. Bu uygulama yalnızca 127.0.0.1 için çalışır.");
        EXPECT_FALSE(net.proxy->log(0).password_received);
        const auto& raw = net.proxy->log(0).raw;
        const std::string pw = "hunter2pass";
        EXPECT_EQ(std::search(raw.begin(), raw.end(), pw.begin(), pw.end()), raw.end());
    }
}

TEST(Runtime, BanKickStopsForGoodAndDropIsRetried) {
    Net net;
    net.add("a", "Steve_1");
    net.core->connect("a");
    ASSERT_TRUE(
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::online); }));
    net.proxy->close_connection(0);
    auto waiting =
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::waiting); });
    ASSERT_TRUE(waiting);
    // A closed socket reads as an end of stream or a reset, depending on timing.
    EXPECT_TRUE(waiting->detail == "Yeniden bağlanılacak: Sunucu bağlantıyı kapattı" ||
                waiting->detail == "Yeniden bağlanılacak: Bağlantı koptu")
        << waiting->detail;
    EXPECT_EQ(waiting->reconnects, 1u);
    ASSERT_TRUE(waiting->retry_at);
    net.core->connect("a");  // a nudge ends the wait at once
    ASSERT_TRUE(net.proxy->wait_for_server(1, "survival", 15s));
    ASSERT_TRUE(net.proxy->wait_for_play(1, 15s));
    net.proxy->kick(demoproxy::Text("You are banned"), 1);
    auto err =
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::error); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->detail, "Yasaklı: You are banned");
    EXPECT_TRUE(net.sink->has_line("a", "Hata: Yasaklı: You are banned"));
}

TEST(Runtime, ConnectQueueSpacesAttemptsAndStoppedAccountsRefuseChat) {
    Net net;
    net.add("a", "Alpha_1");
    net.add("b", "Bravo_2");
    net.add("c", "Charlie_3");
    net.core->send_chat("c", SecretString(std::string("selam")));
    EXPECT_TRUE(net.sink->wait_line("c", "Mesaj gönderilemedi: bağlı değil"));
    net.core->connect("a");
    net.core->connect("b");
    net.core->connect("c");
    auto qb =
        net.sink->wait_status("b", [](const BotStatus& s) { return is(s, BotState::queued); });
    auto qc =
        net.sink->wait_status("c", [](const BotStatus& s) { return is(s, BotState::queued); });
    ASSERT_TRUE(qb && qc);
    EXPECT_EQ(qb->detail, "Bağlantı sırası bekleniyor…");
    ASSERT_TRUE(qb->retry_at && qc->retry_at);
    const auto gap =
        static_cast<std::int64_t>(*qc->retry_at) - static_cast<std::int64_t>(*qb->retry_at);
    EXPECT_NEAR(gap, 4000, 300);
    // Stopping the last reservation gives its turn back.
    net.core->disconnect("c");
    auto stopped =
        net.sink->wait_status("c", [](const BotStatus& s) { return is(s, BotState::stopped); });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->detail, "Durduruldu");
    ASSERT_TRUE(
        net.sink->wait_status("b", [](const BotStatus& s) { return is(s, BotState::online); }));
}

TEST(Runtime, RemovedAccountIsSilentAndShutdownIsBounded) {
    Net net;
    net.add("a", "Steve_1");
    net.core->connect("a");
    ASSERT_TRUE(
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::online); }));
    net.core->remove("a");
    std::this_thread::sleep_for(300ms);
    const auto after_remove = net.sink->events_for("a");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(net.sink->events_for("a"), after_remove);

    net.add("b", "Bravo_2");
    net.core->connect("b");
    ASSERT_TRUE(
        net.sink->wait_status("b", [](const BotStatus& s) { return is(s, BotState::online); }));
    net.proxy->set_slow_reads(1, 1000ms);
    const auto t0 = std::chrono::steady_clock::now();
    net.core->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_TRUE(net.core->ended());
}

// Monotonic time runs faster for the core while a test holds this.
struct ScaledTime {
    explicit ScaledTime(double f) { CoreClock::set_scale(f); }
    ~ScaledTime() { CoreClock::set_scale(1.0); }
};

TEST(Runtime, DisconnectionsInARowBackOffAndCount) {
    ScaledTime fast(10.0);
    Net net;
    net.add("a", "Steve_1");
    net.core->connect("a");
    const int expected_s[] = {5, 10, 20, 40, 60, 60};
    for (int i = 0; i < 6; ++i) {
        // Drop each connection once it is online (and so its login confirmed,
        // or the three-strikes rule would stop the account).
        const auto online_with = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(net.sink->wait_status("a", [online_with](const BotStatus& s) {
            return s.state == BotState::online && s.reconnects == online_with;
        })) << i;
        net.proxy->close_connection(static_cast<std::size_t>(i));
        const auto n = static_cast<std::uint32_t>(i + 1);
        auto w = net.sink->wait_status("a", [n](const BotStatus& s) {
            return s.state == BotState::waiting && s.reconnects == n;
        });
        ASSERT_TRUE(w && w->retry_at) << i;
        const auto delay_ms =
            static_cast<double>(*w->retry_at) - static_cast<double>(CoreClock::wall_ms());
        EXPECT_GE(delay_ms, 0.8 * expected_s[i] * 1000 - 250) << i;
        EXPECT_LT(delay_ms, 1.2 * expected_s[i] * 1000) << i;
    }
}

TEST(Runtime, WakeAfterSleepReconnectsAtOnce) {
    Net net;
    net.add("a", "Steve_1");
    net.core->connect("a");
    ASSERT_TRUE(
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::online); }));
    CoreClock::shift_wall(20s);  // the wall clock jumps ahead of the monotonic one
    EXPECT_TRUE(net.sink->wait_line("a", "Hemen yeniden bağlanılacak", 10s));
    CoreClock::shift_wall(-20s);
    auto w =
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::waiting); });
    ASSERT_TRUE(w);
    EXPECT_EQ(w->detail, "Yeniden bağlanılacak: Sistem uykudan uyandı");
    EXPECT_TRUE(net.proxy->wait_for_play(1, 15s));
}

TEST(Runtime, WithoutAutoReconnectADropStops) {
    Net net;
    net.add("a", "Steve_1", /*auto_reconnect=*/false);
    net.core->connect("a");
    ASSERT_TRUE(
        net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::online); }));
    // Kick once the proxy has finished moving the player to the target.
    ASSERT_TRUE(net.proxy->wait_for_server(0, "survival", 10s));
    ASSERT_TRUE(net.proxy->wait_for_play(0, 10s));
    ASSERT_TRUE(net.sink->wait_line("a", "Sunucu değişti"));
    net.proxy->kick(demoproxy::Text("Sunucu yeniden başlıyor"), 0);
    auto st = net.sink->wait_status("a", [](const BotStatus& s) {
        return is(s, BotState::stopped) && s.detail != "Durduruldu";
    });
    ASSERT_TRUE(st);
    EXPECT_EQ(st->detail, "Atıldı: Sunucu yeniden başlıyor");
    EXPECT_FALSE(net.proxy->wait_for_connections(2, 1s));
}

TEST(Runtime, KickDuringAServerMoveIsSeen) {
    // The proxy kicks at two moments of a move: right after Start
    // Configuration, and after Finish Configuration went out but before the
    // client acknowledged it (slow reads keep that window open).
    for (bool after_finish : {false, true}) {
        SCOPED_TRACE(after_finish ? "after finish" : "after start");
        Net net;
        net.add("a", "Steve_1");
        net.core->connect("a");
        ASSERT_TRUE(net.proxy->wait_for_server(0, "survival", 15s));
        ASSERT_TRUE(net.proxy->wait_for_play(0, 15s));
        ASSERT_TRUE(
            net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::online); }));
        if (after_finish) net.proxy->set_slow_reads(1, 100ms, 0);
        net.proxy->switch_server("skyblock", 0);
        if (after_finish) {
            ASSERT_TRUE(net.proxy->wait_until(
                [](const std::vector<demoproxy::ConnectionLog>& logs) {
                    return logs[0].state == demoproxy::State::Configuration;
                },
                15s));
        }
        net.proxy->kick(demoproxy::Text("Sunucu bakımda"), 0);
        auto w =
            net.sink->wait_status("a", [](const BotStatus& s) { return is(s, BotState::waiting); });
        ASSERT_TRUE(w);
        EXPECT_EQ(w->detail, "Yeniden bağlanılacak: Atıldı: Sunucu bakımda");
        EXPECT_TRUE(net.sink->has_line("a", "Atıldı: Sunucu bakımda"));
    }
}

}  // namespace
}  // namespace afk
