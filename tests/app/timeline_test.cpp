#include "afk/app/timeline.hpp"

#include <gtest/gtest.h>

#include "manual_scheduler.hpp"
#include "test_files.hpp"

namespace afk::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using PS = PeriodState;

using test::put;
using test::slurp;

}  // namespace

void PrintTo(const Period& p, std::ostream* os) {
    *os << "{" << p.from << ", " << p.to << ", " << period_state_name(p.state) << ", \"" << p.reason
        << "\"}";
}

namespace {

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kHour = 60 * kMinute;

class TimelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("afk-timeline-" + new_uuid_v4());
        fs::create_directories(dir);
    }
    void TearDown() override {
        timeline.reset();
        fs::remove_all(dir);
    }
    // As at a start of the program: the file as it is, the accounts there are.
    Timeline& open(std::vector<std::string> ids = {"a", "b"}) {
        // The program's worker stops before its timeline goes.
        scheduler.tasks.clear();
        timeline.reset();
        timeline = std::make_unique<Timeline>(dir, load_history(dir), ids, scheduler,
                                              [this] { return now; });
        return *timeline;
    }

    fs::path dir;
    test::ManualScheduler scheduler;
    const std::uint64_t t0 = 1'760'000'000'000;
    std::uint64_t now = t0;
    std::unique_ptr<Timeline> timeline;
};

TEST_F(TimelineTest, StatusesBecomePeriodsWithTheReasonTheyBeganFor) {
    auto& t = open();
    const struct {
        std::uint64_t after_ms;
        BotState state;
        std::string reason;
    } statuses[] = {
        {0, BotState::stopped, ""},
        {1000, BotState::queued, ""},
        {500, BotState::connecting, ""},  // steps of one attempt are one period
        {500, BotState::authenticating, ""},
        {500, BotState::navigating, ""},
        {500, BotState::online, ""},
        {kHour, BotState::waiting, "Sunucu bağlantıyı kapattı"},
        {5000, BotState::queued, ""},
        {2000, BotState::online, ""},
        {10 * kMinute, BotState::paused, "Atıldı: Başka bir yerden giriş yaptın"},
    };
    for (const auto& s : statuses) {
        now += s.after_ms;
        t.record("a", s.state, s.reason);
    }
    now += 1000;
    const std::uint64_t online = t0 + 3000;
    const std::uint64_t drop = online + kHour;
    const std::uint64_t back = drop + 7000;
    const std::uint64_t pause = back + 10 * kMinute;
    const std::vector<Period> expected = {
        {t0, t0 + 1000, PS::stopped, ""},
        {t0 + 1000, online, PS::connecting, ""},
        {online, drop, PS::online, ""},
        {drop, drop + 5000, PS::reconnecting, "Sunucu bağlantıyı kapattı"},
        {drop + 5000, back, PS::connecting, ""},
        {back, pause, PS::online, ""},
        {pause, now, PS::paused, "Atıldı: Başka bir yerden giriş yaptın"},
    };
    EXPECT_EQ(t.periods("a", 24h), expected);
    EXPECT_TRUE(t.periods("b", 24h).empty());
    EXPECT_TRUE(t.periods("nobody", 24h).empty());

    // A window of the last hour keeps what reaches into it, cut at its start.
    now = back - 1000 + kHour;
    auto hour = t.periods("a", 1h);
    ASSERT_EQ(hour.size(), 3u);
    EXPECT_EQ(hour[0], (Period{now - kHour, back, PS::connecting, ""}));
    EXPECT_EQ(hour[2].to, now);
}

TEST_F(TimelineTest, SurvivesARestartWithAGapWhileTheProgramWasNotRunning) {
    auto& t = open();
    t.record("a", BotState::online, "");
    // A change is written soon; while an account runs, its open period's end
    // is written every minute.
    ASSERT_EQ(scheduler.tasks.size(), 1u);
    EXPECT_EQ(scheduler.tasks[0].first, kTimelineSaveDelay);
    scheduler.run_all();
    ASSERT_EQ(scheduler.tasks.size(), 1u);
    EXPECT_EQ(scheduler.tasks[0].first, kTimelineHeartbeat);
    now += 30 * kMinute;
    scheduler.run_all();
    EXPECT_EQ(
        slurp(dir / kHistoryFile),
        "{\n  \"a\": [\n    {\n      \"from\": 1760000000000,\n      \"to\": "
        "1760001800000,\n      \"state\": \"online\",\n      \"reason\": null\n    }\n  ]\n}");

    // The program dies; it starts again two hours later.
    now += 2 * kHour;
    auto& again = open();
    again.record("a", BotState::stopped, "");
    now += kMinute;
    EXPECT_EQ(again.periods("a", 24h),
              (std::vector<Period>{{t0, t0 + 30 * kMinute, PS::online, ""},
                                   {now - kMinute, now, PS::stopped, ""}}));
    // A stopped account has no open end to keep writing.
    scheduler.run_all();
    EXPECT_TRUE(scheduler.tasks.empty());
    again.record("a", BotState::error, "Şifre yanlış");
    scheduler.run_all();
    EXPECT_TRUE(scheduler.tasks.empty());
    open();
    EXPECT_EQ(timeline->periods("a", 24h).back(), (Period{now, now, PS::error, "Şifre yanlış"}));
}

TEST_F(TimelineTest, TheRecordGoesWithTheAccount) {
    auto& t = open();
    t.record("a", BotState::online, "");
    t.record("b", BotState::online, "");
    ASSERT_FALSE(t.save());
    // Removed while the program was not running: dropped at the next start.
    open({"b"});
    EXPECT_TRUE(timeline->periods("a", 24h).empty());
    EXPECT_EQ(timeline->periods("b", 24h).size(), 1u);
    timeline->forget("b");  // removed now: written at once
    EXPECT_TRUE(timeline->periods("b", 24h).empty());
    EXPECT_EQ(slurp(dir / kHistoryFile), "{}");
}

TEST_F(TimelineTest, BoundedInAgeCountAndReasonLength) {
    auto& t = open();
    t.record("a", BotState::online, "");
    now += kHour;
    t.record("a", BotState::stopped, "");
    now += 8 * 24 * kHour;  // the online hour is now more than a week old
    t.record("a", BotState::online, "");
    auto week = t.periods("a", kTimelineSpan);
    ASSERT_EQ(week.size(), 2u);
    EXPECT_EQ(week[0].state, PS::stopped);

    for (std::size_t i = 0; i < kMaxPeriods + 100; ++i) {
        now += 1000;
        t.record("a", i % 2 ? BotState::online : BotState::waiting, "kısa");
    }
    EXPECT_EQ(t.periods("a", kTimelineSpan).size(), kMaxPeriods);

    // Long reasons: the size bounds the record before the count does, and
    // the file stays within it whatever the text.
    const std::string quotes(kMaxReasonBytes, '"');
    for (std::size_t i = 0; i < kMaxPeriods; ++i) {
        now += 1000;
        t.record("c", i % 2 ? BotState::online : BotState::waiting, quotes);
    }
    const auto long_count = t.periods("c", kTimelineSpan).size();
    EXPECT_LT(long_count, kMaxPeriods);
    t.forget("a");  // writes the file, with "c" alone in it
    EXPECT_LT(fs::file_size(dir / kHistoryFile), kMaxRecordBytes);
    // A server's control characters do not reach the record.
    t.record("c", BotState::error, "Atıldı:\u0001 kötü\u0007 metin\n");
    EXPECT_EQ(t.periods("c", 24h).back().reason, "Atıldı: kötü metin");

    std::string long_reason;
    for (int i = 0; i < 300; ++i)
        long_reason += "ş";  // two bytes each
    t.record("b", BotState::error, long_reason);
    const std::string kept = t.periods("b", 24h).at(0).reason;
    EXPECT_EQ(kept, long_reason.substr(0, kMaxReasonBytes));
    t.record("b", BotState::waiting, "x" + long_reason);  // the cut falls inside a letter
    EXPECT_EQ(t.periods("b", 24h).at(1).reason, "x" + long_reason.substr(0, kMaxReasonBytes - 2));
}

TEST_F(TimelineTest, AClockSetBackKeepsThePeriodsInOrder) {
    auto& t = open();
    t.record("a", BotState::online, "");
    now -= kHour;
    t.record("a", BotState::waiting, "Bağlantı koptu");
    auto periods = t.periods("a", 24h);
    ASSERT_EQ(periods.size(), 2u);
    EXPECT_EQ(periods[1].from, t0);
    ASSERT_FALSE(t.save());
    EXPECT_TRUE(parse_history(slurp(dir / kHistoryFile)));

    // Periods written by a clock that ran ahead end at the latest now.
    put(dir / kHistoryFile, R"({"a":[{"from":1,"to":99999999999999,"state":"online","reason":null},
        {"from":99999999999999,"to":99999999999999,"state":"stopped","reason":null}]})");
    open();
    EXPECT_EQ(timeline->periods("a", 24h * 365 * 60),
              (std::vector<Period>{{1, now, PS::online, ""}}));
}

TEST_F(TimelineTest, MalformedFileIsSetAsideAndNothingIsLost) {
    const std::string good = R"({"a":[{"from":1,"to":2,"state":"online","reason":null},)"
                             R"({"from":2,"to":3,"state":"error","reason":"x"}]})";
    EXPECT_FALSE(load_history(dir).malformed);  // no file at all
    put(dir / kHistoryFile, good);
    auto loaded = load_history(dir);
    ASSERT_FALSE(loaded.malformed);
    EXPECT_EQ(loaded.value["a"].at(1), (Period{2, 3, PS::error, "x"}));

    const std::string bad[] = {
        "",
        "[]",
        R"({"a":{}})",
        R"({"a":[{"from":1,"to":2,"state":"online"}]})",
        R"({"a":[{"from":1,"to":2,"state":"asleep","reason":null}]})",
        R"({"a":[{"from":3,"to":2,"state":"online","reason":null}]})",
        R"({"a":[{"from":-1,"to":2,"state":"online","reason":null}]})",
        R"({"a":[{"from":1.5,"to":2,"state":"online","reason":null}]})",
        R"({"a":[{"from":1,"to":2,"state":"online","reason":7}]})",
        R"({"a":[{"from":5,"to":6,"state":"online","reason":null},)"
        R"({"from":1,"to":2,"state":"online","reason":null}]})",
        R"({"a":[],"a":[]})",
        std::string(40, '[') + std::string(40, ']'),
    };
    for (const auto& text : bad) {
        put(dir / kHistoryFile, text);
        auto l = load_history(dir);
        EXPECT_TRUE(l.malformed) << text;
        EXPECT_TRUE(l.value.empty()) << text;
    }

    put(dir / kHistoryFile, bad[4]);
    auto& t = open();
    t.record("a", BotState::online, "");
    ASSERT_FALSE(t.save());
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("history.bad-", 0) != 0) continue;
        ++aside;
        EXPECT_EQ(slurp(e.path()), bad[4]);
    }
    EXPECT_EQ(aside, 1);
    EXPECT_FALSE(load_history(dir).malformed);
}

}  // namespace
}  // namespace afk::app
