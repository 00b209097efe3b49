#include "afk/app/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "manual_scheduler.hpp"
#include "recording_shell.hpp"

namespace afk::app {
namespace {

using namespace std::chrono_literals;

using test::ManualScheduler;

ChatLine line(std::string text, ChatKind kind = ChatKind::player) {
    ChatLine l;
    l.ts = 1000;
    l.kind = kind;
    l.spans = {mc::Span{std::move(text), {}}};
    return l;
}

BotStatus status(BotState state, std::string detail = "x") {
    BotStatus s;
    s.state = state;
    s.detail = std::move(detail);
    return s;
}

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() {
        bridge.register_account("a", "Alpha");
        bridge.register_account("b", "Bravo");
        bridge.register_account("c", "Charlie");
    }
    std::vector<RecordingShell::Event> named(const std::string& name) {
        std::vector<RecordingShell::Event> out;
        for (auto& e : shell.events())
            if (e.name == name) out.push_back(e);
        return out;
    }

    RecordingShell shell;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    SteadyClock::time_point now{};
    Bridge bridge{"Tarn", shell, true, true, *scheduler, [this] { return now; }};
};

TEST_F(BridgeTest, ChatBurstIsOneBatchForTheFocusedAccount) {
    bridge.set_focus("", "a");
    for (int i = 0; i < 50; ++i)
        bridge.on_event(ChatEvent{"a", line("m" + std::to_string(i))});
    bridge.on_event(ChatEvent{"b", line("other")});
    ASSERT_EQ(scheduler->tasks.size(), 1u);
    EXPECT_EQ(scheduler->tasks[0].first, 150ms);
    scheduler->run_all();
    auto chats = named("bot-chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].payload["id"], "a");
    ASSERT_EQ(chats[0].payload["lines"].size(), 50u);
    EXPECT_EQ(chats[0].payload["lines"][49]["spans"][0]["text"], "m49");
    EXPECT_EQ(chats[0].payload.begin().key(), "id");

    bridge.on_event(ChatEvent{"a", line("later")});
    EXPECT_EQ(scheduler->tasks.size(), 1u);  // a new flush after the last one ran
}

// Each page (a browser tab) has its own focus: a second one choosing another
// account, or going, leaves the first one's chat live.
TEST_F(BridgeTest, EveryPageGetsTheChatOfItsOwnFocus) {
    bridge.set_focus("p1", "a");
    bridge.set_focus("p2", "b");
    bridge.set_focus("p3", "a");
    bridge.on_event(ChatEvent{"a", line("for a")});
    bridge.on_event(ChatEvent{"b", line("for b")});
    bridge.on_event(ChatEvent{"c", line("for nobody")});
    scheduler->run_all();
    std::multiset<std::string> got;
    for (const auto& e : named("bot-chat")) {
        ASSERT_TRUE(e.page);
        got.insert(*e.page + ":" + e.payload["id"].get<std::string>() + ":" +
                   e.payload["lines"][0]["spans"][0]["text"].get<std::string>());
    }
    EXPECT_EQ(got, (std::multiset<std::string>{"p1:a:for a", "p3:a:for a", "p2:b:for b"}));

    bridge.set_focus("p2", std::nullopt);  // the second tab goes
    bridge.set_focus("p3", "b");           // and the third moves on
    bridge.on_event(ChatEvent{"a", line("still live")});
    bridge.on_event(ChatEvent{"b", line("now p3")});
    scheduler->run_all();
    auto chats = named("bot-chat");
    ASSERT_EQ(chats.size(), 5u);
    std::multiset<std::string> later;
    for (std::size_t i = 3; i < chats.size(); ++i)
        later.insert(*chats[i].page + ":" + chats[i].payload["id"].get<std::string>());
    EXPECT_EQ(later, (std::multiset<std::string>{"p1:a", "p3:b"}));
}

// Pages that never said they went are forgotten, the focus set longest ago
// first.
TEST_F(BridgeTest, FocusedPagesAreBounded) {
    bridge.set_focus("first", "a");
    for (std::size_t i = 0; i < kMaxFocusedPages; ++i)
        bridge.set_focus("p" + std::to_string(i), "b");
    bridge.on_event(ChatEvent{"a", line("x")});
    EXPECT_TRUE(scheduler->tasks.empty());  // no page shows "a" any more
}

TEST_F(BridgeTest, RefocusDiscardsTheBatch) {
    bridge.set_focus("", "a");
    bridge.on_event(ChatEvent{"a", line("1")});
    bridge.set_focus("", "b");
    scheduler->run_all();
    EXPECT_TRUE(named("bot-chat").empty());

    shell.window = false;  // closed to the tray: nothing is batched or pushed
    bridge.on_event(ChatEvent{"b", line("2")});
    EXPECT_TRUE(scheduler->tasks.empty());
}

// The focus moves to another account while a line of the old one is on its
// way into the batch (the shell is asked about the window in between).
class RefocusingShell : public RecordingShell {
  public:
    bool window_exists() override {
        if (on_window_check) std::exchange(on_window_check, nullptr)();
        return RecordingShell::window_exists();
    }
    std::function<void()> on_window_check;
};

TEST(BridgeRace, LineOfTheOldFocusNeverGoesOutUnderTheNewOne) {
    RefocusingShell shell;
    auto scheduler = std::make_shared<ManualScheduler>();
    Bridge bridge{"Tarn", shell, true, true, *scheduler};
    bridge.set_focus("", "a");
    shell.on_window_check = [&] { bridge.set_focus("", "b"); };
    bridge.on_event(ChatEvent{"a", line("for a")});
    bridge.on_event(ChatEvent{"b", line("for b")});
    scheduler->run_all();
    std::vector<std::string> pushed;
    for (const auto& e : shell.events()) {
        ASSERT_EQ(e.name, "bot-chat");
        for (const auto& l : e.payload["lines"])
            pushed.push_back(e.payload["id"].get<std::string>() + ":" +
                             l["spans"][0]["text"].get<std::string>());
    }
    EXPECT_EQ(pushed, (std::vector<std::string>{"b:for b"}));
}

TEST_F(BridgeTest, WhisperPushAndNotificationPerMinute) {
    shell.minimized = true;
    bridge.on_event(ChatEvent{"b", line("psst", ChatKind::whisper)});
    auto whispers = named("bot-whisper");
    ASSERT_EQ(whispers.size(), 1u);
    EXPECT_EQ(whispers[0].payload["id"], "b");
    EXPECT_EQ(whispers[0].payload["line"]["kind"], "whisper");

    now += 30s;
    bridge.on_event(ChatEvent{"b", line("again", ChatKind::whisper)});
    now += 31s;
    bridge.on_event(ChatEvent{"b", line("third", ChatKind::whisper)});
    auto shown = shell.notifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Bravo · özel mesaj");
    EXPECT_EQ(shown[0].body, "psst");
    EXPECT_EQ(shown[1].body, "third");

    bridge.set_notify_flags(true, false);
    now += 61s;
    bridge.on_event(ChatEvent{"b", line("muted", ChatKind::whisper)});
    EXPECT_EQ(shell.notifications().size(), 2u);
}

// A marked line is one notification a minute per account; a private message
// that holds a word is told once, as the private message.
TEST_F(BridgeTest, AlertLinesNotifyOncePerMinute) {
    shell.minimized = true;
    auto marked = [](std::string text, ChatKind kind = ChatKind::player) {
        ChatLine l = line(std::move(text), kind);
        l.alert = true;
        return l;
    };
    bridge.set_focus("", "a");
    bridge.on_event(ChatEvent{"a", marked("elmas burada")});
    now += 30s;
    bridge.on_event(ChatEvent{"a", marked("elmas yine")});
    bridge.on_event(ChatEvent{"c", line("elmas yok")});
    bridge.on_event(ChatEvent{"b", marked("psst elmas", ChatKind::whisper)});
    bridge.set_notify_flags(true, false);
    now += 61s;
    bridge.on_event(ChatEvent{"b", marked("elmas fısıltı", ChatKind::whisper)});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Alpha · uyarı kelimesi", "elmas burada"},
        {"Bravo · özel mesaj", "psst elmas"},
        {"Bravo · uyarı kelimesi", "elmas fısıltı"},
    };
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& n : shell.notifications())
        shown.emplace_back(n.title, n.body);
    EXPECT_EQ(shown, expected);

    scheduler->run_all();  // the page gets the mark with the line
    auto chats = named("bot-chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].payload["lines"][0]["alert"], true);
}

TEST_F(BridgeTest, DisconnectNotifications) {
    shell.window = false;
    struct Step {
        std::string id;
        BotState state;
        std::string title;  // empty: none shown
    };
    const Step steps[] = {
        {"a", BotState::online, ""},     {"a", BotState::waiting, "Alpha düştü"},
        {"b", BotState::online, ""},     {"b", BotState::stopped, ""},
        {"c", BotState::connecting, ""}, {"c", BotState::error, "Charlie durdu"},
        {"c", BotState::error, ""},      {"z", BotState::error, "Hesap durdu"},
    };
    std::size_t expected = 0;
    for (const auto& s : steps) {
        bridge.on_event(StatusEvent{s.id, status(s.state, "detail of " + s.id)});
        auto shown = shell.notifications();
        if (!s.title.empty()) {
            ++expected;
            ASSERT_EQ(shown.size(), expected) << s.title;
            EXPECT_EQ(shown.back().title, s.title);
            EXPECT_EQ(shown.back().body, "detail of " + s.id);
        }
        EXPECT_EQ(shown.size(), expected);
    }
    EXPECT_TRUE(shell.events().empty());  // no window: nothing pushed
}

// Giving way to the game is told once when it begins: the pauses that
// follow while the user stays in the game are not, until the account has
// been back online.
TEST_F(BridgeTest, GivingWayIsAnnouncedOncePerEpisode) {
    shell.window = false;
    struct Step {
        std::string id;
        BotState state;
        bool shown;
    };
    const Step steps[] = {
        {"a", BotState::online, false},     {"a", BotState::paused, true},
        {"a", BotState::queued, false},     {"a", BotState::connecting, false},
        {"a", BotState::paused, false},     {"a", BotState::connecting, false},
        {"a", BotState::online, false},     {"a", BotState::paused, true},
        {"b", BotState::connecting, false}, {"b", BotState::paused, true},
    };
    std::size_t expected = 0;
    for (const auto& s : steps) {
        now += 61s;  // past the per-account minute between notifications
        bridge.on_event(StatusEvent{s.id, status(s.state, "detail of " + s.id)});
        if (s.shown) {
            ++expected;
            ASSERT_EQ(shell.notifications().size(), expected);
            EXPECT_EQ(shell.notifications().back().title,
                      (s.id == "a" ? "Alpha" : "Bravo") + std::string(" duraklatıldı"));
            EXPECT_EQ(shell.notifications().back().body, "detail of " + s.id);
        }
        EXPECT_EQ(shell.notifications().size(), expected);
    }
}

TEST_F(BridgeTest, VisibleWindowGetsEventsNotNotifications) {
    shell.visible = true;
    bridge.on_event(StatusEvent{"a", status(BotState::online)});
    bridge.on_event(StatusEvent{"a", status(BotState::waiting)});
    EXPECT_TRUE(shell.notifications().empty());
    auto statuses = named("bot-status");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].payload["status"]["state"], "waiting");
}

TEST_F(BridgeTest, TooltipCountsOnlineOfRegistered) {
    bridge.on_event(StatusEvent{"a", status(BotState::online)});
    bridge.on_event(StatusEvent{"b", status(BotState::connecting)});
    EXPECT_EQ(shell.tooltip(), "Tarn · 1/3 hesap AFK’da");
    bridge.forget_account("a");
    bridge.on_event(StatusEvent{"b", status(BotState::online)});
    EXPECT_EQ(shell.tooltip(), "Tarn · 1/2 hesap AFK’da");
}

TEST(WorkerTest, RunsTasksInDeadlineOrder) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> order;
    {
        Worker w;
        w.after(std::chrono::milliseconds(20), [&] {
            std::lock_guard lock(mu);
            order.push_back(3);
            cv.notify_all();
        });
        w.after(std::chrono::milliseconds(0), [&] {
            std::lock_guard lock(mu);
            order.push_back(2);
        });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return order.size() == 2; });
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

// A posted task is owed (an update command's answer): it runs even when the
// worker stops first, and after that on the caller's thread. A timed task is
// dropped.
TEST(WorkerTest, StopRunsWhatWasPostedAndDropsWhatWaits) {
    std::atomic<int> posted{0};
    std::atomic<bool> timed{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    Worker w;
    w.post([released] { released.wait(); });  // keeps the worker busy
    w.post([&] { ++posted; });
    w.after(std::chrono::milliseconds(0), [&] { timed = true; });
    std::thread stopper([&] { w.stop(); });
    // Once stopping, a posted task runs on the caller's thread.
    std::atomic<bool> inline_run{false};
    while (!inline_run) {
        w.post([&inline_run, caller = std::this_thread::get_id()] {
            if (std::this_thread::get_id() == caller) inline_run = true;
        });
        if (!inline_run) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release.set_value();
    stopper.join();
    EXPECT_EQ(posted.load(), 1);
    EXPECT_FALSE(timed.load());

    w.after(std::chrono::milliseconds(0), [&] { timed = true; });
    EXPECT_FALSE(timed.load());
}

}  // namespace
}  // namespace afk::app
