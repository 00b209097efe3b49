#include "afk/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using afk::BotRegistry;
using afk::BotState;
using afk::BotStatus;
using afk::ChatKind;
using afk::CoreEvent;
using mc::Span;
using mc::Spans;
using namespace std::chrono_literals;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct RecordingSink : afk::EventSink {
    void on_event(CoreEvent event) override { events.push_back(std::move(event)); }
    std::vector<CoreEvent> events;
};

// A registry with one account "a" and a sink.
struct RegistryFixture : ::testing::Test {
    BotRegistry registry{3};
    RecordingSink sink;
    std::uint64_t gen = 0;

    void SetUp() override {
        ASSERT_TRUE(registry.ensure_record("a"));
        gen = *registry.generation_of("a");
    }
    void record(Spans spans, std::uint64_t ts = 1) {
        registry.record_line(sink, "a", gen, ChatKind::system, std::move(spans), ts);
    }
};

TEST(Registry, RecordsUpToTheLimitWithFreshGenerations) {
    BotRegistry registry(3);
    EXPECT_TRUE(registry.ensure_record("a"));
    EXPECT_TRUE(registry.ensure_record("b"));
    EXPECT_TRUE(registry.ensure_record("a"));  // present: unchanged
    EXPECT_TRUE(registry.ensure_record("c"));
    EXPECT_FALSE(registry.ensure_record("d"));
    EXPECT_EQ(registry.generation_of("a"), 1u);
    EXPECT_EQ(registry.generation_of("c"), 3u);
    EXPECT_EQ(registry.generation_of("d"), std::nullopt);

    EXPECT_TRUE(registry.remove("a"));
    EXPECT_FALSE(registry.remove("a"));
    EXPECT_TRUE(registry.ensure_record("d"));
    EXPECT_FALSE(registry.ensure_record("a"));  // limit again
    EXPECT_TRUE(registry.remove("b"));
    EXPECT_TRUE(registry.ensure_record("a"));
    EXPECT_EQ(registry.generation_of("a"), 5u);  // a new record, a new generation

    auto statuses = registry.statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].first, "c");
    EXPECT_EQ(statuses[1].first, "d");
    EXPECT_EQ(statuses[2].first, "a");
    EXPECT_EQ(statuses[2].second, BotStatus{});
    EXPECT_EQ(statuses[2].second.detail, "Durduruldu");
}

TEST_F(RegistryFixture, SetStatusLandsOnlyInItsGeneration) {
    BotStatus online;
    online.state = BotState::online;
    online.detail = "Çevrimiçi";

    registry.set_status(sink, "a", gen + 1, online);  // a newer task's record
    registry.set_status(sink, "b", gen, online);      // no record
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(registry.status("a")->state, BotState::stopped);

    registry.set_status(sink, "a", gen, online);
    ASSERT_EQ(sink.events.size(), 1u);
    const auto& ev = std::get<afk::StatusEvent>(sink.events[0]);
    EXPECT_EQ(ev.id, "a");
    EXPECT_EQ(ev.status, online);

    registry.set_status(sink, "a", gen, online);  // equal in every field
    EXPECT_EQ(sink.events.size(), 1u);
    online.ping_ms = 40;
    registry.set_status(sink, "a", gen, online);
    EXPECT_EQ(sink.events.size(), 2u);
}

TEST_F(RegistryFixture, SetStoppedKeepsReconnectsOnly) {
    BotStatus waiting;
    waiting.state = BotState::waiting;
    waiting.detail = "Yeniden bağlanılacak: x";
    waiting.retry_at = 99;
    waiting.online_since = 5;
    waiting.reconnects = 7;
    waiting.ping_ms = 12;
    waiting.server = "lobby";
    registry.set_status(sink, "a", gen, waiting);
    registry.set_stopped(sink, "a", gen, "Durduruldu");

    BotStatus want;
    want.reconnects = 7;
    EXPECT_EQ(registry.status("a"), want);
    EXPECT_EQ(sink.events.size(), 2u);
}

TEST(RegistryJson, StatusFieldsInOrder) {
    nlohmann::ordered_json j = BotStatus{};
    EXPECT_EQ(j.dump(),
              R"({"state":"stopped","detail":"Durduruldu","onlineSince":null,"retryAt":null,)"
              R"("reconnects":0,"pingMs":null,"server":null})");
    BotStatus s{BotState::online, "Çevrimiçi", 1700000000000, 1700000005000, 3, 42, "lobby"};
    j = s;
    EXPECT_EQ(j.dump(), R"({"state":"online","detail":"Çevrimiçi","onlineSince":1700000000000,)"
                        R"("retryAt":1700000005000,"reconnects":3,"pingMs":42,"server":"lobby"})");
    const char* names[] = {"stopped",    "queued", "connecting", "authenticating",
                           "navigating", "online", "waiting",    "error"};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(afk::bot_state_name(static_cast<BotState>(k)), names[k]);
    }
}

// A sink that reads the registry from inside on_event: it would deadlock if
// the registry still held its lock.
struct ReentrantSink : afk::EventSink {
    explicit ReentrantSink(BotRegistry& r) : registry(r) {}
    void on_event(CoreEvent) override {
        seen_statuses += registry.statuses().size();
        seen_lines += registry.history("a").size();
    }
    BotRegistry& registry;
    std::size_t seen_statuses = 0;
    std::size_t seen_lines = 0;
};

TEST_F(RegistryFixture, SinkIsCalledAfterUnlocking) {
    ReentrantSink reentrant(registry);
    BotStatus s;
    s.state = BotState::connecting;
    registry.set_status(reentrant, "a", gen, s);
    registry.set_stopped(reentrant, "a", gen, "Durduruldu");
    registry.record_line(reentrant, "a", gen, ChatKind::event, {{"x", {}}}, 1);
    EXPECT_EQ(reentrant.seen_statuses, 3u);
    EXPECT_EQ(reentrant.seen_lines, 1u);  // the line is stored before the event
}

TEST_F(RegistryFixture, RecordLineEmitsAndStores) {
    record({}, 5);  // an empty span list records nothing
    EXPECT_TRUE(sink.events.empty());

    registry.record_line(sink, "a", gen + 1, ChatKind::own, {{"x", {}}}, 5);  // stale
    EXPECT_TRUE(sink.events.empty());

    registry.record_line(sink, "a", gen, ChatKind::own, {{"", {}}, {"x", {}}}, 1234);
    ASSERT_EQ(sink.events.size(), 1u);
    const auto& ev = std::get<afk::ChatEvent>(sink.events[0]);
    const afk::ChatLine want{1234, ChatKind::own, {{"x", {}}}};
    EXPECT_EQ(ev.id, "a");
    EXPECT_EQ(ev.line, want);
    EXPECT_EQ(registry.history("a"), std::vector<afk::ChatLine>{want});
    EXPECT_EQ(registry.history_bytes("a"), 64u + 1 + 48);

    // only empty spans: still a line
    record({{"", {}}});
    EXPECT_EQ(registry.history("a").size(), 2u);
    EXPECT_TRUE(registry.history("a")[1].spans.empty());
}

TEST_F(RegistryFixture, AlertWordsMarkNewLinesAndTheHistory) {
    record({{"IŞIK geldi", {}}});
    EXPECT_FALSE(registry.history("a").back().alert);
    const std::vector<std::string> list = {"ışık"};
    registry.set_alert_words(afk::AlertWords(list));
    EXPECT_TRUE(registry.history("a").back().alert);

    record({{"ışıklar yandı", {}}});
    registry.record_line(sink, "a", gen, ChatKind::own, {{"ışık", {}}}, 2);
    const auto history = registry.history("a");
    ASSERT_EQ(history.size(), 3u);
    EXPECT_TRUE(history[1].alert);
    EXPECT_FALSE(history[2].alert);
    // The event carries the mark the history has.
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_TRUE(std::get<afk::ChatEvent>(sink.events[1]).line.alert);

    registry.set_alert_words({});
    for (const auto& line : registry.history("a"))
        EXPECT_FALSE(line.alert);
}

TEST(RecordLimits, ThreeHundredSpansBecome256) {
    Spans in;
    for (int i = 1; i <= 300; ++i) {
        mc::Style style;
        style.color = 0x112233;
        style.bold = true;
        in.push_back({std::to_string(i) + ",", style});
    }
    Spans out = afk::limit_spans(in);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out[254], in[254]);
    std::string tail;
    for (int i = 256; i <= 300; ++i)
        tail += std::to_string(i) + ",";
    EXPECT_EQ(out[255], (Span{tail, {}}));
}

TEST(RecordLimits, TextBudgetCutsOnACharacterBoundary) {
    // 9000 bytes of two-byte letters: cut at 8192 bytes
    Spans out = afk::limit_spans({{repeat("ş", 4500), {}}, {"later", {}}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, repeat("ş", 4096) + "\u2026");

    // one byte before: the budget ends inside a letter, which goes whole
    out = afk::limit_spans({{"a", {}}, {repeat("ş", 4500), {}}, {"later", {}}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].text, repeat("ş", 4095) + "\u2026");

    // exactly at the budget nothing is cut; the next span is only the ellipsis
    out = afk::limit_spans({{repeat("a", 8192), {}}, {"", {}}, {"b", {}}, {"c", {}}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].text, "\u2026");
}

TEST_F(RegistryFixture, The1001stLineEvictsTheOldest) {
    for (int i = 0; i < 1001; ++i)
        record({{std::to_string(i), {}}});
    auto history = registry.history("a");
    ASSERT_EQ(history.size(), 1000u);
    EXPECT_EQ(history.front().spans[0].text, "1");
    EXPECT_EQ(history.back().spans[0].text, "1000");
    std::size_t bytes = 0;
    for (const auto& line : history)
        bytes += afk::line_size(line);
    EXPECT_EQ(registry.history_bytes("a"), bytes);
}

TEST_F(RegistryFixture, LargeLinesEvictBySize) {
    mc::Style red;
    red.color = 0xff0000;
    for (int i = 0; i < 300; ++i)
        record({{repeat("x", 8000), red}, {std::to_string(i), {}}});
    auto history = registry.history("a");
    std::size_t bytes = 0;
    for (const auto& line : history)
        bytes += afk::line_size(line);
    EXPECT_EQ(registry.history_bytes("a"), bytes);
    EXPECT_LE(bytes, afk::kMaxHistoryBytes);
    EXPECT_LT(history.size(), 300u);
    EXPECT_GT(bytes + afk::line_size(history.back()), afk::kMaxHistoryBytes);  // full
    EXPECT_EQ(history.back().spans[1].text, "299");

    registry.clear_history("a");
    EXPECT_TRUE(registry.history("a").empty());
    EXPECT_EQ(registry.history_bytes("a"), 0u);
}

afk::CoreConfig config_with_spacing(std::chrono::milliseconds spacing) {
    afk::CoreConfig config;
    config.connect_spacing = spacing;
    afk::use_builtin_phrases(config);
    return config;
}

TEST(ConnectQueue, ThreeAtOnceStartFourSecondsApart) {
    const auto t0 = afk::SteadyClock::time_point{} + 1h;
    afk::CoreShared shared(config_with_spacing(4000ms), std::make_shared<BotRegistry>(3),
                           std::make_shared<RecordingSink>(), t0);
    EXPECT_EQ(shared.reserve_slot(t0), t0);  // not later than now: at once
    EXPECT_EQ(shared.reserve_slot(t0), t0 + 4s);
    EXPECT_EQ(shared.reserve_slot(t0), t0 + 8s);
    // long after, no wait
    EXPECT_EQ(shared.reserve_slot(t0 + 60s), t0 + 60s);
}

TEST(ConnectQueue, OnlyTheLatestReservationGoesBack) {
    const auto t0 = afk::SteadyClock::time_point{} + 1h;
    afk::CoreShared shared(config_with_spacing(4000ms), std::make_shared<BotRegistry>(3),
                           std::make_shared<RecordingSink>(), t0);
    shared.reserve_slot(t0);
    const auto second = shared.reserve_slot(t0);
    const auto third = shared.reserve_slot(t0);
    EXPECT_FALSE(shared.give_back_slot(second));  // third is behind it
    EXPECT_TRUE(shared.give_back_slot(third));
    // the next account waits only for the spacing after the second
    EXPECT_EQ(shared.reserve_slot(t0 + 1s), t0 + 8s);
}

TEST(ConnectQueue, StartsAtTheEpochOfTheClock) {
    // now minus the spacing is not representable at the clock's minimum
    const auto t0 = afk::SteadyClock::time_point::min();
    afk::CoreShared shared(config_with_spacing(4000ms), std::make_shared<BotRegistry>(3),
                           std::make_shared<RecordingSink>(), t0);
    EXPECT_EQ(shared.next_slot, t0);
    EXPECT_EQ(shared.reserve_slot(t0), t0);
}

struct PhraseCase {
    const afk::PatternSet* set;
    std::string text;
    bool match;
};

TEST(PhraseSets, BuiltinLists) {
    const auto t0 = afk::SteadyClock::time_point{} + 1h;
    afk::CoreShared shared(config_with_spacing(4000ms), std::make_shared<BotRegistry>(3),
                           std::make_shared<RecordingSink>(), t0);
    const afk::PhraseMatchers& p = shared.phrases;
    const std::vector<PhraseCase> cases = {
        {&p.login_prompt, "Lütfen giriş yapın", true},
        {&p.login_prompt, "/giriş <şifre>", true},
        {&p.login_prompt, "/GIRIS yaz", true},
        {&p.login_prompt, "/girişim başladı", false},
        {&p.login_prompt, "Please, LOGIN now", true},
        {&p.login_prompt, "please  login", false},
        {&p.login_success, "Giriş başarılı!", true},
        {&p.login_success, "GIRIŞ BAŞARıLı", true},
        {&p.login_success, "ɢɪʀɪs ʙᴀsᴀʀɪʟɪ", true},
        {&p.login_success, "GIRIS BASARILI", true},
        {&p.login_success, "Successfully Logged In.", true},
        {&p.login_success, "giriş yapmak için /login", false},
        {&p.wrong_password, "Şifre yanlış!", true},
        {&p.wrong_password, "You entered the WRONG password", true},
        {&p.not_registered, "/kayıt <şifre> <şifre>", true},
        {&p.not_registered, "/kayitlar", false},
        {&p.not_registered, "Bu hesap KAYITLI DEĞIL", true},
        {&p.two_factor, "/2fa <kod>", true},
        {&p.two_factor, "Two-Factor authentication", true},
        {&p.banned, "You are BANNED from this server.", true},
        {&p.banned, "unbanned", false},
        {&p.banned, "bannedx", false},
        {&p.banned, "Hesabın yasaklandı", true},
        {&p.banned, "Sunucudan uzaklaştırıldın", true},
    };
    for (const PhraseCase& c : cases)
        EXPECT_EQ(c.set->matches(c.text), c.match) << c.text;
    EXPECT_EQ(afk::phrases::login_prompt_patterns.size(), 7u);
    EXPECT_EQ(afk::phrases::register_patterns.size(), 10u);
}

TEST(PhraseSets, BrokenEntryIsTakenLiterally) {
    const std::vector<std::string> list = {"x\\", "a(b", "yes|y[e]s"};
    afk::PatternSet set = afk::PatternSet::compile(list);
    EXPECT_FALSE(set.empty());
    EXPECT_TRUE(set.matches("..x\\.."));
    EXPECT_TRUE(set.matches("A(B"));
    EXPECT_TRUE(set.matches("yes"));  // a good entry stays a pattern
    EXPECT_FALSE(set.matches("x"));
    EXPECT_FALSE(set.matches("ab"));
}

TEST(PhraseSets, ListThatStillFailsMatchesNothing) {
    // each entry compiles alone, together they name one group twice
    const std::vector<std::string> list = {"(?<n>a)", "(?<n>b)"};
    afk::PatternSet set = afk::PatternSet::compile(list);
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.matches("a"));
    EXPECT_FALSE(afk::PatternSet::compile(std::vector<std::string>{}).matches(""));
}

TEST(PhraseSets, SharedAcrossThreads) {
    const std::vector<std::string> list = {"giriş başarılı", "\\bbanned\\b"};
    const afk::PatternSet set = afk::PatternSet::compile(list);
    std::vector<std::thread> threads;
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                hits[static_cast<std::size_t>(t)] +=
                    set.matches(i % 2 ? "you are banned" : "nothing here") ? 1 : 0;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int h : hits)
        EXPECT_EQ(h, 250);
}

}  // namespace
