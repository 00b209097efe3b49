// The whole core over loopback against the demo proxy: through CoreHandle
// only, watching the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../test_socket.hpp"
#include "afk/clock.hpp"
#include "afk/resolver.hpp"
#include "afk/runtime.hpp"
#include "demoproxy/demo_proxy.hpp"
#include "demoproxy/proxy_key.hpp"

namespace afk {
namespace {

using namespace std::chrono_literals;

class WaitingSink : public EventSink {
  public:
    void on_event(CoreEvent e) override {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
        at_.push_back(CoreClock::wall_ms());
        cv_.notify_all();
    }
    // Waits (real time) until some status of `id` satisfies pred.
    template <class Pred>
    std::optional<BotStatus> wait_status(const std::string& id, Pred pred,
                                         std::chrono::milliseconds timeout = 15s) {
        auto found = wait_status_at(id, pred, timeout);
        if (!found) return std::nullopt;
        return found->first;
    }
    // Waits until some status of `id` is in state `st`.
    std::optional<BotStatus> wait_state(const std::string& id, BotState st,
                                        std::chrono::milliseconds timeout = 15s) {
        return wait_status(
            id, [st](const BotStatus& s) { return s.state == st; }, timeout);
    }
    // The first status of `id` satisfying pred, with the wall-clock time the
    // core emitted it at (so a retryAt can be read as a delay).
    template <class Pred>
    std::optional<std::pair<BotStatus, std::uint64_t>> wait_status_at(
        const std::string& id, Pred pred, std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(mu_);
        std::optional<std::pair<BotStatus, std::uint64_t>> found;
        cv_.wait_for(lock, timeout, [&] {
            for (std::size_t i = 0; i < events_.size(); ++i) {
                auto* s = std::get_if<StatusEvent>(&events_[i]);
                if (s && s->id == id && pred(s->status)) {
                    found.emplace(s->status, at_[i]);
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
    std::size_t count_lines(const std::string& id, std::string_view text) {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& e : events_) {
            auto* c = std::get_if<ChatEvent>(&e);
            if (c && c->id == id && mc::plain_text(c->line.spans).find(text) != std::string::npos)
                ++n;
        }
        return n;
    }
    // The reasons the statuses of `id` came with, in order.
    std::vector<std::string> reasons(const std::string& id) {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            auto* s = std::get_if<StatusEvent>(&e);
            if (s && s->id == id && !s->reason.empty()) out.push_back(s->reason);
        }
        return out;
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
    // The caller must hold mu_. wait_line, which already owns the lock inside its condition,
    // shares the search with has_line this way; a second lock of the same std::mutex would
    // deadlock.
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
    std::vector<std::uint64_t> at_;  // wall_ms when each event came
};

struct Net {
    explicit Net(void (*tweak)(demoproxy::Options&) = nullptr,
                 void (*client)(CoreConfig&) = nullptr) {
        key = demoproxy::generate_key_pair();
        demoproxy::Options o;
        o.proxy_private_key = key.private_key;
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
        cfg.proxy_key = key.public_key;
        cfg.require_proxy_proof = true;
        use_builtin_phrases(cfg);
        if (client) client(cfg);
        registry = std::make_shared<BotRegistry>(3);
        sink = std::make_shared<WaitingSink>();
        core = start_core(cfg, sink, registry, time);
    }
    ~Net() {
        core->shutdown();
        proxy->stop();
    }
    static BotConfig account(const std::string& id, const std::string& name,
                             bool auto_reconnect = true) {
        BotConfig c;
        c.id = id;
        c.username = name;
        c.password = SecretString(std::string("hunter2pass"));
        c.target_id = "survival";
        c.target_server = "survival";
        c.target_commands = {"/server survival"};
        c.auto_reconnect = auto_reconnect;
        return c;
    }
    void add(const std::string& id, const std::string& name, bool auto_reconnect = true) {
        core->upsert(account(id, name, auto_reconnect));
    }
    // Adds the account, starts it and waits until it is online.
    bool add_online(const std::string& id, const std::string& name) {
        add(id, name);
        core->connect(id);
        return sink->wait_state(id, BotState::online).has_value();
    }
    // Lets `d` pass on the core's clock at once. A command wakes the core's
    // loop, so that timers due by now run now rather than when they were
    // armed to in real time.
    void jump(std::chrono::minutes d) {
        time->advance(d);
        core->disconnect("nobody");
    }

    demoproxy::KeyPair key;
    std::unique_ptr<demoproxy::DemoProxy> proxy;
    // Shared with the core, so that a test can speed up, advance or shift the time the core sees
    // while the sink's timeouts keep running in real time.
    std::shared_ptr<AdjustableTime> time = std::make_shared<AdjustableTime>();
    std::shared_ptr<BotRegistry> registry;
    std::shared_ptr<WaitingSink> sink;
    // Declared last and so destroyed first, while the sink, registry, clock and proxy above still
    // exist.
    std::unique_ptr<CoreHandle> core;
};

bool is(const BotStatus& s, BotState st) {
    return s.state == st;
}

TEST(Runtime, AccountVerifiesLogsInOnceAndChatsBothWays) {
    Net net;
    net.add("a", "Steve_1");
    net.core->connect("a");
    // Asks for the detail as well as the state, so an online status with some other text does not
    // end the wait.
    auto online = net.sink->wait_status(
        "a", [](const BotStatus& s) { return is(s, BotState::online) && s.detail == "Çevrimiçi"; });
    ASSERT_TRUE(online);
    EXPECT_TRUE(online->online_since.has_value());
    auto log = net.proxy->log(0);
    EXPECT_TRUE(log.marker);
    EXPECT_TRUE(log.proof_accepted);
    EXPECT_TRUE(log.password_received);
    // The proxy logs commands without the leading slash. The count must be exactly one: a repeated
    // login would fail here just as a missing one would.
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), "login hunter2pass"), 1);

    net.core->send_chat("a", SecretString(std::string("merhaba millet")));
    EXPECT_TRUE(net.proxy->wait_for_text(0, "merhaba millet", 10s));
    // The proxy sends the message back under the player's name, so this covers the receiving
    // direction as well as the sending one.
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
        // Two ways to fail the proof, each with a fresh Net. The unary + turns each lambda into a
        // function pointer, giving both branches the type that the constructor takes.
        Net net(wrong_brand ? +[](demoproxy::Options& o) { o.wrong_brand = true; }
                            : +[](demoproxy::Options& o) { o.bad_signature = true; });
        net.add("a", "Steve_1");
        net.core->connect("a");
        // The account must land in error, not in waiting: a failed proof is not treated as a drop
        // to be retried.
        auto err = net.sink->wait_state("a", BotState::error);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->detail,
                  "Sunucu doğrulanamadı. Bu uygulama yalnızca 127.0.0.1 için çalışır.");
        EXPECT_FALSE(net.proxy->log(0).password_received);
        const auto& raw = net.proxy->log(0).raw;
        const std::string pw = "hunter2pass";
        // Looks through the recorded bytes themselves instead of relying on the proxy's flag.
        // std::search returns raw.end() when the sequence is nowhere in them.
        EXPECT_EQ(std::search(raw.begin(), raw.end(), pw.begin(), pw.end()), raw.end());
    }
}

// Takes one account through both outcomes: a plain drop leads to waiting with a retry time, while
// a kick whose text says banned leads to error.
TEST(Runtime, BanKickStopsForGoodAndDropIsRetried) {
    Net net;
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    net.proxy->close_connection(0);
    auto waiting = net.sink->wait_state("a", BotState::waiting);
    ASSERT_TRUE(waiting);
    // A closed socket reads as an end of stream or a reset, depending on timing.
    EXPECT_TRUE(waiting->detail == "Yeniden bağlanılacak: Sunucu bağlantıyı kapattı" ||
                waiting->detail == "Yeniden bağlanılacak: Bağlantı koptu")
        << waiting->detail;
    EXPECT_EQ(waiting->reconnects, 1u);
    ASSERT_TRUE(waiting->retry_at);
    net.core->connect("a");  // a nudge ends the wait at once
    ASSERT_TRUE(net.proxy->wait_for_server(1, "survival", 15s));
    // Connections count from 0, so 1 is the reconnection. Waiting for play state there makes the
    // kick hit a settled session and not one still logging in or moving.
    ASSERT_TRUE(net.proxy->wait_for_play(1, 15s));
    net.proxy->kick(demoproxy::Text("You are banned"), 1);
    auto err = net.sink->wait_state("a", BotState::error);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->detail, "Yasaklı: You are banned");
    EXPECT_TRUE(net.sink->has_line("a", "Hata: Yasaklı: You are banned"));
}

TEST(Runtime, ConnectQueueSpacesAttemptsAndStoppedAccountsRefuseChat) {
    Net net;
    net.add("a", "Alpha_1");
    net.add("b", "Bravo_2");
    net.add("c", "Charlie_3");
    // Account c has not been started yet, so the message must be refused with a visible line.
    net.core->send_chat("c", SecretString(std::string("selam")));
    EXPECT_TRUE(net.sink->wait_line("c", "Mesaj gönderilemedi: bağlı değil"));
    net.core->connect("a");
    net.core->connect("b");
    net.core->connect("c");
    // Account a takes the first turn, which leaves b and c queued behind it. Their retry_at values
    // are the times of their turns, so the difference between them is the spacing of the queue.
    auto qb = net.sink->wait_state("b", BotState::queued);
    auto qc = net.sink->wait_state("c", BotState::queued);
    ASSERT_TRUE(qb && qc);
    EXPECT_EQ(qb->detail, "Bağlantı sırası bekleniyor…");
    ASSERT_TRUE(qb->retry_at && qc->retry_at);
    // Cast to signed before subtracting: if c's turn came before b's, the unsigned difference
    // would wrap to a huge number in place of a negative one. The check below accepts 3700 to 4300
    // ms.
    const auto gap =
        static_cast<std::int64_t>(*qc->retry_at) - static_cast<std::int64_t>(*qb->retry_at);
    EXPECT_NEAR(gap, 4000, 300);
    // Stopping the last reservation gives its turn back.
    net.core->disconnect("c");
    auto stopped = net.sink->wait_state("c", BotState::stopped);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->detail, "Durduruldu");
    ASSERT_TRUE(net.sink->wait_state("b", BotState::online));
}

TEST(Runtime, RemovedAccountIsSilentAndShutdownIsBounded) {
    Net net;
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    net.core->remove("a");
    // Gives events already on their way time to arrive before the count is taken. The second sleep
    // is longer than the proxy's 1000 ms keep-alive interval, so a session still running would
    // have had traffic to react to.
    std::this_thread::sleep_for(300ms);
    const auto after_remove = net.sink->events_for("a");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(net.sink->events_for("a"), after_remove);

    ASSERT_TRUE(net.add_online("b", "Bravo_2"));
    // Makes the proxy slow to take in data, so shutdown cannot count on a prompt peer. The limit
    // below is measured on the real steady clock, not on the test's adjustable one.
    net.proxy->set_slow_reads(1, 1000ms);
    const auto t0 = std::chrono::steady_clock::now();
    net.core->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_TRUE(net.core->ended());
}

// Name lookups the test controls: they answer with a fixed address, throw,
// or hang until the test answers them (if ever).
class ManualResolver : public NameResolver {
  public:
    // Checks its modes in order: a pending failure first, then the fixed answer, and otherwise the
    // lookup hangs. With both fail_next and answer_with set, the first lookup throws and later
    // ones are answered.
    std::unique_ptr<Lookup> start(const std::string&, std::uint16_t,
                                  std::function<void(Resolved)> answer) override {
        std::lock_guard lock(mu_);
        if (fail_next) {
            fail_next = false;
            throw std::runtime_error("lookup failed");
        }
        if (answer_with) {
            // The answer is delivered inside start, before the caller has its Lookup and with mu_
            // still held. A callback that called back into this resolver would deadlock. Nothing
            // is left to cancel, so a plain Lookup is returned.
            answer(Resolved{{}, {*answer_with}});
            return std::make_unique<Lookup>();
        }
        // The flag is shared between the returned Lookup and hanging_, so it can still be read
        // after the core has destroyed its Lookup.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        hanging_.push_back({std::move(answer), alive});
        cv_.notify_all();
        return std::make_unique<Tracked>(alive);
    }
    // Waits (real time) until n lookups have hung.
    bool wait_hanging(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 15s, [&] { return hanging_.size() >= n; });
    }
    // Hung lookups that the core has let go of.
    std::size_t abandoned() {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& h : hanging_)
            n += !*h.alive;
        return n;
    }
    bool wait_abandoned(std::size_t n) {
        // Polls because the Tracked destructor just clears a flag and wakes nobody. 1500 rounds of
        // 10 ms give about 15 s, like the other waits, and the return line reads the count afresh.
        for (int i = 0; i < 1500 && abandoned() < n; ++i)
            std::this_thread::sleep_for(10ms);
        return abandoned() >= n;
    }
    // Answers hung lookup i now, from the test's thread.
    void answer(std::size_t i, asio::ip::tcp::endpoint ep) {
        std::function<void(Resolved)> fn;
        {
            std::lock_guard lock(mu_);
            // Copies the callback and calls it after the lock is released, so it may lead to
            // another start without deadlocking. The index must name a lookup that has hung; at()
            // throws otherwise.
            fn = hanging_.at(i).answer;
        }
        fn(Resolved{{}, {ep}});
    }

    std::optional<asio::ip::tcp::endpoint> answer_with;  // set before the lookups
    // Works once: the next lookup clears it and throws.
    bool fail_next = false;

  private:
    // Its destruction is the signal: when the core drops the Lookup it was given, the flag turns
    // false and abandoned() counts it.
    struct Tracked : Lookup {
        explicit Tracked(std::shared_ptr<std::atomic<bool>> a) : alive(std::move(a)) {}
        ~Tracked() override { *alive = false; }
        std::shared_ptr<std::atomic<bool>> alive;
    };
    struct Hanging {
        std::function<void(Resolved)> answer;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Hanging> hanging_;
};

asio::ip::tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

TEST(Resolver, SystemResolverAnswersNamesFromAThreadAndAddressesAtOnce) {
    auto resolver = system_resolver();
    const struct {
        std::string host;
        bool at_once;
    } cases[] = {{"127.0.0.1", true}, {"localhost", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::promise<Resolved> got;
        auto answer = got.get_future();
        std::thread::id answered_on;
        auto lookup = resolver->start(c.host, 25565, [&](Resolved r) {
            // Written before set_value, so the test may read it once the future is ready. The
            // callback refers to locals of this loop round, and the lookup object is held until
            // the round ends.
            answered_on = std::this_thread::get_id();
            got.set_value(std::move(r));
        });
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        const Resolved r = answer.get();
        // For a literal address the callback must run on the test's own thread, which means inside
        // start, as that thread then blocks on the future. For a name the thread has to be a
        // different one.
        EXPECT_EQ(answered_on == std::this_thread::get_id(), c.at_once);
        ASSERT_FALSE(r.error) << r.error.message();
        ASSERT_FALSE(r.endpoints.empty());
        for (const auto& ep : r.endpoints) {
            EXPECT_TRUE(ep.address().is_loopback()) << ep.address().to_string();
            EXPECT_EQ(ep.port(), 25565);
        }
    }
}

TEST(Runtime, HungLookupEndsOnTheConnectLimitAndStopsAtOnce) {
    // Static because the hook below cannot capture; it is assigned anew before Net is built, since
    // Net's constructor reads it.
    static std::shared_ptr<ManualResolver> resolver;
    resolver = std::make_shared<ManualResolver>();
    Net net(
        nullptr, +[](CoreConfig& c) {
            c.host = "hangs.example";
            c.resolver = resolver;
        });
    net.time->set_scale(5.0);
    net.add("a", "Steve_1");
    net.core->connect("a");
    ASSERT_TRUE(net.sink->wait_status("a", [](const BotStatus& s) {
        return is(s, BotState::connecting) && s.detail == "Sunucuya bağlanılıyor…";
    }));
    const auto connecting_at = net.time->now();
    auto w = net.sink->wait_state("a", BotState::waiting);
    ASSERT_TRUE(w);
    // At scale 5 the 10 s limit takes about 2 s of real time. The bound is in the core's time and
    // leaves room for the status to reach the test.
    EXPECT_LT(net.time->now() - connecting_at, 20s);  // the limit is 10 s
    EXPECT_EQ(w->detail, "Yeniden bağlanılacak: Bağlantı zaman aşımına uğradı");
    EXPECT_EQ(resolver->abandoned(), 1u);
    // The abandoned lookup's answer comes late and is dropped.
    resolver->answer(0, loopback(net.proxy->port()));

    // Stop during the next lookup ends the task at once: the lookup is let
    // go, and a new start makes a new task that looks the name up again.
    ASSERT_TRUE(resolver->wait_hanging(2));
    net.core->disconnect("a");
    ASSERT_TRUE(net.sink->wait_state("a", BotState::stopped));
    ASSERT_TRUE(resolver->wait_abandoned(2));
    net.core->connect("a");
    EXPECT_TRUE(resolver->wait_hanging(3));
    // The late answer above carried the proxy's real port, so a core that still acted on it would
    // have connected and shown up in this count.
    EXPECT_EQ(net.proxy->connection_count(), 0u);
}

TEST(Runtime, TaskEndedByAnExceptionShowsAnErrorAndStartsAfresh) {
    static std::shared_ptr<ManualResolver> resolver;
    resolver = std::make_shared<ManualResolver>();
    Net net(
        nullptr, +[](CoreConfig& c) { c.resolver = resolver; });
    // The port is known only once Net has started the proxy. Setting it now is early enough,
    // because no lookup begins before connect is called.
    resolver->answer_with = loopback(net.proxy->port());
    resolver->fail_next = true;
    net.add("a", "Steve_1");
    net.core->connect("a");
    auto err = net.sink->wait_state("a", BotState::error);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->detail, kTaskFailedDetail);
    EXPECT_TRUE(net.sink->has_line("a", "Hata: " + std::string(kTaskFailedDetail)));
    net.core->connect("a");
    EXPECT_TRUE(net.sink->wait_state("a", BotState::online));
}

TEST(Runtime, DisconnectionsInARowBackOffAndCount) {
    Net net;
    // The later delays would outlast the sink's 15 s real-time waits. At ten times the speed even
    // the longest, 60 s plus 20 %, takes about 7 s.
    net.time->set_scale(10.0);
    net.add("a", "Steve_1");
    net.core->connect("a");
    // Base delays in seconds: doubling from 5 and held at 60, where the next doubling would give
    // 80. The sixth entry checks that the cap stays.
    const int expected_s[] = {5, 10, 20, 40, 60, 60};
    for (int i = 0; i < 6; ++i) {
        // Drop each connection once it is online (and so its login confirmed,
        // or the three-strikes rule would stop the account).
        const auto online_with = static_cast<std::uint32_t>(i);
        // The reconnect count picks out this round's status; the state alone would match the first
        // online status in the history every time.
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
            static_cast<double>(*w->retry_at) - static_cast<double>(net.time->wall_ms());
        // Time has passed since the status was emitted, so what remains is a little short; the 250
        // ms allow for that on the low side. For the third drop, base 20 s, the range is 15750 ms
        // up to but not including 24000 ms.
        EXPECT_GE(delay_ms, 0.8 * expected_s[i] * 1000 - 250) << i;
        EXPECT_LT(delay_ms, 1.2 * expected_s[i] * 1000) << i;
    }
}

TEST(Runtime, WakeAfterSleepReconnectsAtOnce) {
    Net net;
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    net.time->shift_wall(20s);  // the wall clock jumps ahead of the monotonic one
    // The jump must have been noticed before the wall clock is put back. Otherwise the two clocks
    // would agree again and the core might find no gap.
    EXPECT_TRUE(net.sink->wait_line("a", "Hemen yeniden bağlanılacak", 10s));
    net.time->shift_wall(-20s);
    auto w = net.sink->wait_state("a", BotState::waiting);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->detail, "Yeniden bağlanılacak: Sistem uykudan uyandı");
    EXPECT_TRUE(net.proxy->wait_for_play(1, 15s));
}

TEST(Runtime, WithoutAutoReconnectADropStops) {
    Net net;
    net.add("a", "Steve_1", /*auto_reconnect=*/false);
    net.core->connect("a");
    ASSERT_TRUE(net.sink->wait_state("a", BotState::online));
    // Kick once the proxy has finished moving the player to the target.
    ASSERT_TRUE(net.proxy->wait_for_server(0, "survival", 10s));
    ASSERT_TRUE(net.proxy->wait_for_play(0, 10s));
    // The proxy's log shows its own side of the move; this line shows that the client has finished
    // it as well, so the kick lands in a settled session.
    ASSERT_TRUE(net.sink->wait_line("a", "Sunucu değişti"));
    net.proxy->kick(demoproxy::Text("Sunucu yeniden başlıyor"), 0);
    auto st = net.sink->wait_status("a", [](const BotStatus& s) {
        return is(s, BotState::stopped) && s.detail != "Durduruldu";
    });
    ASSERT_TRUE(st);
    EXPECT_EQ(st->detail, "Atıldı: Sunucu yeniden başlıyor");
    EXPECT_FALSE(net.proxy->wait_for_connections(2, 1s));
}

// Stop and Start in quick succession (both reach the task before it has
// ended its session): the account comes back online rather than staying
// stopped.
TEST(Runtime, StartRightAfterStopConnectsAgain) {
    Net net;
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    net.core->disconnect("a");
    net.core->connect("a");
    ASSERT_TRUE(net.proxy->wait_for_play(1, 15s));
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Reads the registry's current status, since the sink still holds the online status from
    // before the stop and would be satisfied at once.
    while (net.registry->status("a")->state != BotState::online &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(net.registry->status("a")->state, BotState::online);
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
        ASSERT_TRUE(net.sink->wait_state("a", BotState::online));
        if (after_finish) net.proxy->set_slow_reads(1, 100ms, 0);
        net.proxy->switch_server("skyblock", 0);
        if (after_finish) {
            // Once the proxy's log says Configuration, Finish Configuration is out, and the slow
            // reads delay the acknowledgement. In the other case the kick follows the switch
            // directly.
            ASSERT_TRUE(net.proxy->wait_until(
                [](const std::vector<demoproxy::ConnectionLog>& logs) {
                    return logs[0].state == demoproxy::State::Configuration;
                },
                15s));
        }
        net.proxy->kick(demoproxy::Text("Sunucu bakımda"), 0);
        auto w = net.sink->wait_state("a", BotState::waiting);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->detail, "Yeniden bağlanılacak: Atıldı: Sunucu bakımda");
        EXPECT_TRUE(net.sink->has_line("a", "Atıldı: Sunucu bakımda"));
    }
}

// The delay a waiting status announces, from the moment it was emitted.
std::int64_t announced_delay_ms(const std::pair<BotStatus, std::uint64_t>& w) {
    // Signed arithmetic, so a retry time already past comes out negative. A retry_at of 105000 in
    // a status emitted at 100000 gives 5000.
    return static_cast<std::int64_t>(w.first.retry_at.value_or(0)) -
           static_cast<std::int64_t>(w.second);
}

bool has_detail(const BotStatus& s, BotState state, std::string_view detail) {
    return s.state == state && s.detail == detail;
}

// The user logs in from the game: the account keeps away for the pause,
// which a sleep's wake does not cut short, and which an already-connected
// refusal extends while the user stays in the game.
TEST(Runtime, GivesWayToTheGameForThePause) {
    Net net;
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    ASSERT_TRUE(net.proxy->wait_for_play(0, 15s));
    ASSERT_EQ(net.proxy->game_join("Steve_1"), 1u);
    auto paused = net.sink->wait_status_at("a", [](const BotStatus& s) {
        return has_detail(s, BotState::paused, "Oyundan girildi; AFK 10 dk duraklatıldı");
    });
    ASSERT_TRUE(paused);
    EXPECT_NEAR(announced_delay_ms(*paused), 600'000, 1000);
    EXPECT_EQ(net.sink->reasons("a").back(), "Atıldı: Başka bir yerden giriş yaptın");
    EXPECT_TRUE(net.sink->wait_line("a", "Oyundan girildi; AFK 10 dk duraklatıldı"));

    // Five minutes on: the core takes the gap for a sleep and wakes every bot,
    // but a paused one stays away.
    net.jump(5min);
    EXPECT_FALSE(net.proxy->wait_for_connections(2, 1500ms));
    EXPECT_EQ(net.registry->status("a")->state, BotState::paused);

    // The pause ends; the user is still in the game and the network refuses.
    net.jump(5min);
    ASSERT_TRUE(net.sink->wait_status("a", [](const BotStatus& s) {
        return has_detail(s, BotState::paused, "Hesap hâlâ oyunda; AFK 10 dk daha duraklatıldı");
    }));
    EXPECT_EQ(net.proxy->connection_count(), 2u);
    EXPECT_EQ(net.sink->reasons("a").back(), "Atıldı: Bu hesapla zaten oyundasın.");

    // The user has left: after the extension the account is back.
    net.proxy->game_leave("Steve_1");
    net.jump(10min);
    auto online = net.sink->wait_status(
        "a", [](const BotStatus& s) { return s.state == BotState::online && s.reconnects == 2; });
    ASSERT_TRUE(online);
    EXPECT_EQ(net.proxy->connection_count(), 3u);
}

// With the pause set to last until the user connects the account, it waits
// for nothing but a start.
TEST(Runtime, GivesWayToTheGameUntilStarted) {
    Net net;
    BotConfig c = Net::account("a", "Steve_1");
    c.game_login_pause = std::nullopt;
    net.core->upsert(std::move(c));
    net.core->connect("a");
    ASSERT_TRUE(net.sink->wait_state("a", BotState::online));
    ASSERT_TRUE(net.proxy->wait_for_play(0, 15s));
    net.proxy->game_join("Steve_1");
    auto paused = net.sink->wait_status("a", [](const BotStatus& s) {
        return has_detail(s, BotState::paused,
                          "Oyundan girildi; AFK sen bağlayana dek duraklatıldı");
    });
    ASSERT_TRUE(paused);
    EXPECT_FALSE(paused->retry_at);
    net.jump(120min);
    EXPECT_FALSE(net.proxy->wait_for_connections(2, 1500ms));

    net.core->connect("a");  // still in the game: refused, and paused again
    ASSERT_TRUE(net.sink->wait_status("a", [](const BotStatus& s) {
        return has_detail(s, BotState::paused,
                          "Hesap hâlâ oyunda; AFK sen bağlayana dek duraklatıldı");
    }));
    net.proxy->game_leave("Steve_1");
    net.core->connect("a");
    EXPECT_TRUE(net.sink->wait_status(
        "a", [](const BotStatus& s) { return s.state == BotState::online && s.reconnects == 2; }));
}

TEST(Runtime, SilentProxyEndsTheSessionOnTheSilenceLimit) {
    Net net;
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    net.proxy->set_silent(true, 0);
    const auto silent_at = net.time->now();
    // Sped up once the proxy is silent, so the 30 s limit passes in about 6 s of real time.
    net.time->set_scale(5.0);
    auto w = net.sink->wait_state("a", BotState::waiting, 30s);
    ASSERT_TRUE(w);
    EXPECT_GE(net.time->now() - silent_at, 30s);  // the silence limit
    EXPECT_EQ(w->detail, "Yeniden bağlanılacak: Sunucu 30 sn boyunca yanıt vermedi");
    EXPECT_EQ(w->reconnects, 1u);
    // The client gave up on the connection, not the proxy.
    ASSERT_TRUE(net.proxy->wait_for_closed(0, 10s));
    EXPECT_EQ(net.proxy->log(0).close_reason, "closed by client");
}

TEST(Runtime, RefusedConnectionWaitsAndBacksOff) {
    // A port that is bound but not listening refuses every connection, and
    // nothing else can take it while the test holds it.
    static test_socket::Socket fd = test_socket::kInvalid;
    static std::uint16_t port = 0;
    fd = test_socket::open_tcp();
    ASSERT_NE(fd, test_socket::kInvalid);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so the system picks a free one, and getsockname reads back
    // which one it was.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    test_socket::socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);

    {
        // The inner scope ends the core before the socket is closed, so the port goes on refusing
        // for as long as the core may try it.
        Net net(
            nullptr, +[](CoreConfig& c) { c.port = port; });
        net.time->set_scale(10.0);
        net.add("a", "Steve_1");
        net.core->connect("a");
        const int expected_s[] = {5, 10, 20};
        for (std::uint32_t n = 1; n <= 3; ++n) {
            auto w = net.sink->wait_status_at("a", [n](const BotStatus& s) {
                return is(s, BotState::waiting) && s.reconnects == n;
            });
            ASSERT_TRUE(w) << n;
            EXPECT_EQ(w->first.detail,
                      "Yeniden bağlanılacak: Bağlantı reddedildi (sunucu kapalı olabilir)");
            const double base = expected_s[n - 1] * 1000.0;
            // The delay is taken from the time stored with the event, so no allowance for a late
            // test thread is needed. For n = 3 the base is 20000 ms and the range 16000 up to
            // 24000.
            EXPECT_GE(announced_delay_ms(*w), 0.8 * base) << n;
            EXPECT_LT(announced_delay_ms(*w), 1.2 * base) << n;
        }
        EXPECT_EQ(net.proxy->connection_count(), 0u);
    }
    test_socket::close(fd);
}

TEST(Runtime, UnmanagedProxyIsReachedByTheTargetCommands) {
    // With managed off, the account has to reach survival by sending its own target command, which
    // the proxy's log must show exactly once.
    Net net([](demoproxy::Options& o) { o.managed = false; });
    net.time->set_scale(3.0);
    net.add("a", "Steve_1");
    net.core->connect("a");
    auto online = net.sink->wait_state("a", BotState::online, 30s);
    ASSERT_TRUE(online);
    // Online only once the command has moved the player.
    EXPECT_EQ(online->detail, "Çevrimiçi");
    EXPECT_EQ(online->server, std::optional<std::string>("survival"));
    const auto log = net.proxy->log(0);
    EXPECT_EQ(log.server, "survival");
    EXPECT_EQ(std::count(log.commands.begin(), log.commands.end(), "server survival"), 1);
    EXPECT_TRUE(net.sink->has_line("a", "Hedef komutu gönderiliyor: /server survival"));
    // This status came before the online one waited for above; it is still found because the sink
    // keeps its history.
    EXPECT_TRUE(net.sink->wait_status("a", [](const BotStatus& s) {
        return is(s, BotState::navigating) && s.detail == "Komut gönderildi: /server survival";
    }));
}

TEST(Runtime, TenMinutesOnlineRestartTheDelaySeries) {
    // Keep-alives every 50 ms of real time make the wait for two answers in each step below short.
    Net net([](demoproxy::Options& o) { o.keepalive_interval = 50ms; });
    ASSERT_TRUE(net.add_online("a", "Steve_1"));
    net.proxy->close_connection(0);
    auto first = net.sink->wait_status_at(
        "a", [](const BotStatus& s) { return is(s, BotState::waiting) && s.reconnects == 1; });
    ASSERT_TRUE(first);
    EXPECT_LT(announced_delay_ms(*first), 6000);
    net.core->connect("a");
    ASSERT_TRUE(net.sink->wait_status(
        "a", [](const BotStatus& s) { return is(s, BotState::online) && s.reconnects == 1; }));

    // 10 minutes online, in steps short enough that neither the silence
    // limit nor the sleep detection reads them as a gap: after each step the
    // client answers two more keep-alives before the next.
    for (int step = 0; step < 76; ++step) {
        const int before = net.proxy->log(1).keepalives_answered;
        net.time->advance(8s);
        // A command wakes the core loop, which runs its overdue tick now
        // rather than at the real-time expiry its timer was armed with.
        net.core->disconnect("nobody");
        ASSERT_TRUE(net.proxy->wait_until(
            [before](const std::vector<demoproxy::ConnectionLog>& logs) {
                return logs[1].keepalives_answered >= before + 2;
            },
            15s))
            << step << " " << [&] {
                   // The streamed message is evaluated only when the assertion fails, so the
                   // history is not gathered on each step.
                   std::string h;
                   for (auto& l : net.core->history("a"))
                       h += mc::plain_text(l.spans) + "\n";
                   return h + net.proxy->log(1).close_reason;
               }();
    }
    net.proxy->close_connection(1);
    // The reconnect count goes on to 2 although the delay series starts over; the two are kept
    // apart.
    auto second = net.sink->wait_status_at(
        "a", [](const BotStatus& s) { return is(s, BotState::waiting) && s.reconnects == 2; });
    ASSERT_TRUE(second);
    // rfind at position 0 tests for a prefix. The reason after it is left open because a closed
    // socket may be reported in more than one way.
    EXPECT_EQ(second->first.detail.rfind("Yeniden bağlanılacak: ", 0), 0u) << second->first.detail;
    // 5 s again (±20 %), not the 10 s that follows a short session.
    EXPECT_GE(announced_delay_ms(*second), 4000);
    EXPECT_LT(announced_delay_ms(*second), 6000);
}

TEST(Runtime, ThreeUnconfirmedLoginsStopTheBot) {
    // A lobby that takes the password but never says so in words the client
    // knows, and reports no routing: nothing confirms the login.
    Net net(
        [](demoproxy::Options& o) {
            // Without a key the proxy cannot prove itself, so the client hook also turns the proof
            // requirement off; otherwise the account would stop before sending its password.
            o.proxy_private_key.clear();
            o.success_text = "Hoş geldin.";
        },
        [](CoreConfig& c) { c.require_proxy_proof = false; });
    net.time->set_scale(10.0);
    BotConfig c = Net::account("a", "Steve_1");
    c.target_commands.clear();
    net.core->upsert(std::move(c));
    net.core->connect("a");
    // Connections 0, 1 and 2 each get the password and are then dropped without a confirmation.
    // The first two drops lead to a reconnect, the third to error.
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(net.sink->wait_status("a", [i](const BotStatus& s) {
            return is(s, BotState::online) && s.reconnects == i;
        })) << i;
        EXPECT_TRUE(net.proxy->log(i).password_received) << i;
        net.proxy->close_connection(i);
    }
    auto err = net.sink->wait_state("a", BotState::error);
    ASSERT_TRUE(err);
    const std::string text =
        "Giriş doğrulanamadı; şifre yanlış olabilir. Hesabı korumak için tekrar denenmeyecek.";
    EXPECT_EQ(err->detail, text);
    // Still 2: the third drop ends the account and is not counted as another reconnect.
    EXPECT_EQ(err->reconnects, 2u);
    EXPECT_TRUE(net.sink->has_line("a", "Hata: " + text));
    EXPECT_FALSE(net.proxy->wait_for_connections(4, 1s));
}

TEST(Runtime, UpsertDuringASessionAppliesAtTheNextConnection) {
    Net net([](demoproxy::Options& o) { o.password.clear(); });  // any password is right
    net.add("a", "Steve_1");
    net.core->connect("a");
    ASSERT_TRUE(net.sink->wait_status("a", [](const BotStatus& s) {
        return is(s, BotState::online) && s.server == std::optional<std::string>("survival");
    }));

    BotConfig changed = Net::account("a", "Steve_1");
    changed.password = SecretString(std::string("yeniSifre42"));
    changed.target_id = "skyblock";
    changed.target_server = "skyblock";
    changed.target_commands = {"/server skyblock"};
    // The id is the same, so this replaces the account's config; the single entry in statuses
    // below confirms that no second account appeared.
    net.core->upsert(std::move(changed));

    // The running session is left alone: same connection, same server, no
    // second /login, no status change.
    EXPECT_FALSE(net.proxy->wait_for_connections(2, 1500ms));
    auto log0 = net.proxy->log(0);
    EXPECT_FALSE(log0.closed);
    EXPECT_EQ(log0.server, "survival");
    EXPECT_EQ(std::count_if(log0.commands.begin(), log0.commands.end(),
                            [](const std::string& c) { return c.rfind("login ", 0) == 0; }),
              1);
    auto now_status = net.core->statuses();
    ASSERT_EQ(now_status.size(), 1u);
    EXPECT_TRUE(is(now_status[0].second, BotState::online));
    EXPECT_EQ(now_status[0].second.server, std::optional<std::string>("survival"));
    EXPECT_EQ(net.sink->count_lines("a", "Sunucuya bağlanıldı"), 1u);

    // The next connection uses the new password and target.
    net.proxy->close_connection(0);
    // The drop must have been handled before connect is called, so that the call cuts the retry
    // delay short instead of reaching a session that is still up.
    ASSERT_TRUE(net.sink->wait_state("a", BotState::waiting));
    net.core->connect("a");
    ASSERT_TRUE(net.sink->wait_status("a", [](const BotStatus& s) {
        return is(s, BotState::online) && s.server == std::optional<std::string>("skyblock");
    }));
    ASSERT_TRUE(net.proxy->wait_for_server(1, "skyblock", 15s));
    auto log1 = net.proxy->log(1);
    // Fatal, because the next line dereferences the optional. The hello must name the new target,
    // which shows that the changed config was used from the start of the connection.
    ASSERT_TRUE(log1.hello);
    EXPECT_EQ(log1.hello->target_id, "skyblock");
    EXPECT_EQ(std::count(log1.commands.begin(), log1.commands.end(), "login yeniSifre42"), 1);
    EXPECT_EQ(log1.server, "skyblock");
}

}  // namespace
}  // namespace afk
