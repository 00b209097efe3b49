#include "afk/reconnect.hpp"

#include <algorithm>
#include <cmath>

namespace afk {
namespace {

void bump(std::uint32_t& v) {
    if (v < 0xFFFFFFFFu) ++v;
}

}  // namespace

ReconnectPolicy::Decision ReconnectPolicy::after(const SessionOutcome& outcome, bool auto_reconnect,
                                                 double jitter, GameLoginPause pause) {
    using Kind = Decision::Kind;
    if (outcome.password_sent) {
        if (outcome.login_confirmed || outcome.online >= kLoginTrustedAfter) {
            unconfirmed_ = 0;
        } else {
            bump(unconfirmed_);
        }
    }
    const EndReason& reason = outcome.reason;
    if (reason.kind == EndReason::Kind::Stopped) return {Kind::Stopped, {}, {}};
    if (reason.kind == EndReason::Kind::Fatal) return {Kind::GiveUp, reason.message, {}};
    if (unconfirmed_ >= kMaxUnconfirmedLogins) {
        return {Kind::GiveUp,
                "Giriş doğrulanamadı; şifre yanlış olabilir. Hesabı korumak için tekrar "
                "denenmeyecek.",
                {}};
    }
    if (outcome.online >= kStableSession) attempt_ = 0;
    if (outcome.online > Millis::zero()) giving_way_ = false;
    if (!auto_reconnect) return {Kind::Halt, reason.message, {}};
    if (reason.game == GameKick::duplicate_login ||
        (reason.game == GameKick::already_connected && giving_way_)) {
        Decision d{Kind::Pause, reason.message, pause ? Millis(*pause) : Millis::zero(), !pause,
                   giving_way_};
        giving_way_ = true;
        bump(reconnects_);
        return d;
    }
    std::chrono::milliseconds delay{0};
    if (!reason.immediate) {
        const int base = kReconnectDelaysS[std::min<std::uint32_t>(attempt_, 4)];
        delay = std::chrono::milliseconds(
            static_cast<std::int64_t>(std::floor(base * 1000.0 * jitter)));
    }
    bump(attempt_);
    bump(reconnects_);
    return {Kind::Retry, reason.message, delay};
}

}  // namespace afk
