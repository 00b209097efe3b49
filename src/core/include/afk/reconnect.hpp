// The reconnect policy: what an account does after each session ends. Pure:
// the bot task feeds it outcomes and a random jitter, and acts on the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "afk/session.hpp"

namespace afk {

// Delays before reconnecting, indexed by min(attempt, 4).
inline constexpr int kReconnectDelaysS[] = {5, 10, 20, 40, 60};
// A session online this long resets the delay series.
inline constexpr auto kStableSession = std::chrono::seconds(600);
// A session that sent the password counts as confirmed after this long online.
inline constexpr auto kLoginTrustedAfter = std::chrono::seconds(120);
inline constexpr std::uint32_t kMaxUnconfirmedLogins = 3;

class ReconnectPolicy {
  public:
    struct Decision {
        enum class Kind : std::uint8_t {
            Stopped,  // the user stopped it
            GiveUp,   // retrying cannot cure it: `message` says why
            Halt,     // automatic reconnects are off: `message` is the end reason's
            Retry,    // wait `delay`, then connect again
            Pause,    // the user is in the game: keep away for `delay`, or
                      // until started again when `until_started`
        };
        Kind kind = Kind::Retry;
        std::string message;
        std::chrono::milliseconds delay{0};
        bool until_started = false;  // Pause only
        bool extended = false;       // Pause only: the account was already giving way
    };

    // `jitter` scales the delay; the bot draws it from [0.8, 1.2]. `pause`
    // is how long a duplicate login keeps the account away.
    Decision after(const SessionOutcome& outcome, bool auto_reconnect, double jitter,
                   GameLoginPause pause = kDefaultGameLoginPause);

    // Reconnects so far, as the status shows them.
    std::uint32_t reconnects() const { return reconnects_; }

  private:
    std::uint32_t attempt_ = 0;
    std::uint32_t reconnects_ = 0;
    std::uint32_t unconfirmed_ = 0;
    // Paused for the game and not back online since: a refusal for being
    // already connected extends the pause instead of being retried.
    bool giving_way_ = false;
};

}  // namespace afk
