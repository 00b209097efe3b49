#include "afk/reconnect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace afk {
namespace {

using namespace std::chrono_literals;
using Kind = ReconnectPolicy::Decision::Kind;

struct Step {
    Step(SessionOutcome o, Kind k, std::chrono::milliseconds d, std::uint32_t r, std::string m = {})
        : outcome(std::move(o)), kind(k), delay(d), reconnects(r), message(std::move(m)) {}
    SessionOutcome outcome;
    Kind kind;
    std::chrono::milliseconds delay;
    std::uint32_t reconnects;
    std::string message;  // checked when not empty
};

SessionOutcome dropped(std::chrono::milliseconds online = 0ms, bool immediate = false) {
    return {EndReason::disconnected("Bağlantı koptu", immediate), false, false, online};
}
SessionOutcome login(bool confirmed, std::chrono::milliseconds online) {
    return {EndReason::disconnected("Atıldı"), true, confirmed, online};
}

const std::string kUnconfirmed =
    "Giriş doğrulanamadı; şifre yanlış olabilir. Hesabı korumak için tekrar denenmeyecek.";

// Each row is one account's sessions in order, with the jitter fixed at 1.
TEST(ReconnectPolicy, Sequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"delays grow 5, 10, 20, 40, then stay at 60",
         {{dropped(), Kind::Retry, 5s, 1, "Bağlantı koptu"},
          {dropped(), Kind::Retry, 10s, 2},
          {dropped(), Kind::Retry, 20s, 3},
          {dropped(), Kind::Retry, 40s, 4},
          {dropped(), Kind::Retry, 60s, 5},
          {dropped(), Kind::Retry, 60s, 6}}},
        {"ten minutes online start the series again; the count goes on",
         {{dropped(), Kind::Retry, 5s, 1},
          {dropped(), Kind::Retry, 10s, 2},
          {dropped(599'999ms), Kind::Retry, 20s, 3},
          {dropped(600s), Kind::Retry, 5s, 4}}},
        {"an immediate reconnect waits nothing but still counts",
         {{dropped(0ms, true), Kind::Retry, 0s, 1}, {dropped(), Kind::Retry, 10s, 2}}},
        {"three unconfirmed logins in a row give up",
         {{login(false, 1s), Kind::Retry, 5s, 1},
          {login(false, 1s), Kind::Retry, 10s, 2},
          {login(false, 1s), Kind::GiveUp, 0s, 2, kUnconfirmed}}},
        {"a confirmed login, or two minutes online, clears the count",
         {{login(false, 1s), Kind::Retry, 5s, 1},
          {login(false, 1s), Kind::Retry, 10s, 2},
          {login(true, 1s), Kind::Retry, 20s, 3},
          {login(false, 1s), Kind::Retry, 40s, 4},
          {login(false, 1s), Kind::Retry, 60s, 5},
          {login(false, 120s), Kind::Retry, 60s, 6},
          {login(false, 1s), Kind::Retry, 60s, 7}}},
        {"sessions that never sent the password leave the count alone",
         {{login(false, 1s), Kind::Retry, 5s, 1},
          {login(false, 1s), Kind::Retry, 10s, 2},
          {dropped(), Kind::Retry, 20s, 3},
          {login(false, 1s), Kind::GiveUp, 0s, 3, kUnconfirmed}}},
        {"fatal ends give up with their own message",
         {{{EndReason::fatal("Yasaklı: x"), false, false, 0ms},
           Kind::GiveUp,
           0s,
           0,
           "Yasaklı: x"}}},
        {"the user's stop stops",
         {{dropped(), Kind::Retry, 5s, 1},
          {{EndReason::stopped(), false, false, 0ms}, Kind::Stopped, 0s, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReconnectPolicy policy;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            const auto d = policy.after(s.outcome, true, 1.0);
            EXPECT_EQ(d.kind, s.kind);
            EXPECT_EQ(d.delay, s.delay);
            EXPECT_EQ(policy.reconnects(), s.reconnects);
            if (!s.message.empty()) {
                EXPECT_EQ(d.message, s.message);
            }
        }
    }
}

SessionOutcome game(GameKick kick, std::chrono::milliseconds online = 0ms) {
    return {EndReason::game_kick(kick, "Atıldı: x"), false, false, online};
}

// Giving way to the game: a duplicate login pauses for the setting; while the
// account has not been back online, an already-connected refusal extends the
// pause; anywhere else that refusal is an ordinary drop.
TEST(ReconnectPolicy, PausesForTheGame) {
    using G = GameKick;
    struct Step {
        SessionOutcome outcome;
        Kind kind;
        std::chrono::milliseconds delay;
        bool extended;
    };
    const std::vector<Step> steps = {
        {game(G::already_connected), Kind::Retry, 5s, false},
        {game(G::duplicate_login, 3600ms), Kind::Pause, 10min, false},
        {game(G::already_connected), Kind::Pause, 10min, true},
        {dropped(), Kind::Retry, 10s, false},  // the pauses do not grow the delays
        {game(G::already_connected), Kind::Pause, 10min, true},
        {game(G::duplicate_login), Kind::Pause, 10min, true},
        {game(G::already_connected, 1s), Kind::Retry, 20s, false},  // it was back online
        {game(G::duplicate_login, 1s), Kind::Pause, 10min, false},
    };
    ReconnectPolicy policy;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto d = policy.after(steps[i].outcome, true, 1.0, 10min);
        EXPECT_EQ(d.kind, steps[i].kind);
        EXPECT_EQ(d.delay, steps[i].delay);
        EXPECT_FALSE(d.until_started);
        if (d.kind == Kind::Pause) {
            EXPECT_EQ(d.extended, steps[i].extended);
            EXPECT_EQ(d.message, "Atıldı: x");
        }
        EXPECT_EQ(policy.reconnects(), i + 1);
    }

    ReconnectPolicy until_started;
    const auto d = until_started.after(game(G::duplicate_login), true, 1.0, std::nullopt);
    EXPECT_EQ(d.kind, Kind::Pause);
    EXPECT_TRUE(d.until_started);
    // Without automatic reconnects nothing comes back by itself.
    ReconnectPolicy off;
    EXPECT_EQ(off.after(game(G::duplicate_login), false, 1.0, 10min).kind, Kind::Halt);
}

TEST(ReconnectPolicy, JitterScalesTheDelayAndOffHalts) {
    ReconnectPolicy policy;
    EXPECT_EQ(policy.after(dropped(), true, 0.8).delay, 4000ms);
    EXPECT_EQ(policy.after(dropped(), true, 1.2).delay, 12000ms);

    ReconnectPolicy off;
    const auto d = off.after(dropped(), false, 1.0);
    EXPECT_EQ(d.kind, Kind::Halt);
    EXPECT_EQ(d.message, "Bağlantı koptu");
    EXPECT_EQ(off.reconnects(), 0u);
}

}  // namespace
}  // namespace afk
