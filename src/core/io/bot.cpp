#include "afk/bot.hpp"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <cmath>
#include <random>

#include "afk/chat.hpp"
#include "afk/clock.hpp"
#include "afk/driver.hpp"

namespace afk {

namespace {

using Timer = asio::basic_waitable_timer<CoreClock, CoreWaitTraits>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

enum class WaitEnd { Elapsed, Stop, Nudge };
// Which commands cut a wait short. A pause for the game ignores Wake: a sleep
// says nothing of whether the user has left the game.
enum class Nudge { none, start_or_wake, start };

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Waits until `until` (none: until a command ends it) while commands keep
// arriving: Stop or a closed channel ends the wait; Chat is refused with a
// line; Start and Wake cut it short as `nudge` says.
asio::awaitable<WaitEnd> wait_with_commands(std::optional<CoreClock::time_point> until,
                                            BotMailbox& mailbox, Nudge nudge, CoreShared& shared,
                                            const std::string& id, std::uint64_t generation) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<Timer>(ex);
    mailbox.set_waker([timer] { timer->cancel(); });
    WaitEnd result = WaitEnd::Elapsed;
    while (true) {
        bool done = false;
        while (auto c = mailbox.try_pop()) {
            if (std::holds_alternative<BotStop>(*c)) {
                result = WaitEnd::Stop;
                done = true;
                break;
            }
            if (std::holds_alternative<BotChat>(*c)) {
                shared.record_line(id, generation, ChatKind::event,
                                   {mc::Span{"Mesaj gönderilemedi: bağlı değil", {}}},
                                   CoreClock::wall_ms());
            } else if (nudge == Nudge::start_or_wake ||
                       (nudge == Nudge::start && std::holds_alternative<BotStart>(*c))) {
                result = WaitEnd::Nudge;
                done = true;
                break;
            }
        }
        if (!done && mailbox.closed()) {
            result = WaitEnd::Stop;
            done = true;
        }
        if (done || (until && CoreClock::now() >= *until)) break;
        // Without an end the timer only bounds one round; a command wakes it.
        timer->expires_at(until ? *until : CoreClock::now() + std::chrono::hours(1));
        co_await timer->async_wait(use_tuple);
    }
    mailbox.set_waker(nullptr);
    co_return result;
}

// What a paused account shows: why, and for how long.
std::string pause_text(const ReconnectPolicy::Decision& d) {
    const std::string why = d.extended ? "Hesap hâlâ oyunda; AFK " : "Oyundan girildi; AFK ";
    if (d.until_started) return why + "sen bağlayana dek duraklatıldı";
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d.delay).count();
    return why + std::to_string(minutes) + (d.extended ? " dk daha" : " dk") + " duraklatıldı";
}

}  // namespace

std::vector<SecretString> account_secrets(const std::optional<SecretString>& password) {
    std::vector<SecretString> out;
    if (!password) return out;
    std::string cleaned = sanitize_secret(password->str());
    const std::size_t n = code_points(cleaned);
    if (n >= 3) out.emplace_back(cleaned);
    if (n >= 11) {
        // Byte offset of the last 10 code points.
        std::size_t skip = n - 10, i = 0;
        while (skip > 0) {
            ++i;
            while (i < cleaned.size() && (static_cast<unsigned char>(cleaned[i]) & 0xC0) == 0x80)
                ++i;
            --skip;
        }
        out.emplace_back(cleaned.substr(i));
    }
    wipe(cleaned);
    return out;
}

asio::awaitable<void> run_bot(std::string id, std::shared_ptr<BotConfigCell> cell,
                              CoreShared& shared, std::uint64_t generation,
                              std::shared_ptr<BotMailbox> mailbox) {
    std::mt19937_64 rng{std::random_device{}()};
    std::uniform_real_distribution<double> factor(0.8, 1.2);
    auto line = [&](std::string text, const std::vector<SecretString>& secrets) {
        std::string masked = mask_text(secrets, text);
        shared.record_line(id, generation, ChatKind::event, {mc::Span{std::move(masked), {}}},
                           CoreClock::wall_ms());
    };

    do {
        ReconnectPolicy policy;
        while (true) {
            // A turn in the connect queue.
            const auto now = CoreClock::now();
            const auto slot = shared.reserve_slot(now);
            if (slot > now) {
                BotStatus st;
                st.state = BotState::queued;
                st.detail = "Bağlantı sırası bekleniyor…";
                st.retry_at =
                    CoreClock::wall_ms() +
                    std::chrono::duration_cast<std::chrono::milliseconds>(slot - now).count();
                st.reconnects = policy.reconnects();
                shared.set_status(id, generation, std::move(st));
                auto end = co_await wait_with_commands(slot, *mailbox, Nudge::none, shared, id,
                                                       generation);
                if (end == WaitEnd::Stop) {
                    shared.give_back_slot(slot);
                    shared.set_stopped(id, generation, std::string(kStoppedDetail));
                    break;
                }
            }

            // One connection with the configuration as it is now.
            BotConfig config = cell->config;
            auto secrets = account_secrets(config.password);
            SessionOutcome outcome;
            if (!valid_username(config.username)) {
                outcome.reason =
                    EndReason::fatal("Geçersiz kullanıcı adı (3-16 karakter, harf/rakam/_)");
            } else {
                SessionAccount acct;
                acct.id = id;
                acct.username = config.username;
                acct.password = config.password;
                acct.target_id = config.target_id;
                acct.target_server = config.target_server;
                acct.target_commands = config.target_commands;
                acct.after_commands = config.after_commands;
                acct.secrets = secrets;
                acct.generation = generation;
                acct.reconnects = policy.reconnects();
                outcome = co_await run_session(shared, std::move(acct), *mailbox);
            }

            const auto decision = policy.after(outcome, config.auto_reconnect, factor(rng),
                                               cell->config.game_login_pause);
            using Kind = ReconnectPolicy::Decision::Kind;
            const std::uint32_t reconnects = policy.reconnects();
            // The end reason, as the status that follows it carries it.
            const std::string reason = mask_text(secrets, decision.message);
            if (decision.kind == Kind::Stopped) {
                line("Bağlantı kesildi", secrets);
                shared.set_stopped(id, generation, std::string(kStoppedDetail));
                break;
            }
            if (decision.kind == Kind::GiveUp) {
                line("Hata: " + decision.message, secrets);
                BotStatus st;
                st.state = BotState::error;
                st.detail = reason;
                st.reconnects = reconnects;
                shared.set_status(id, generation, std::move(st), reason);
                break;
            }
            if (decision.kind == Kind::Halt) {
                shared.set_stopped(id, generation, reason, reason);
                break;
            }
            const auto delay = decision.delay;
            const bool paused = decision.kind == Kind::Pause;
            BotStatus st;
            st.state = paused ? BotState::paused : BotState::waiting;
            st.detail = paused ? pause_text(decision)
                               : mask_text(secrets, "Yeniden bağlanılacak: " + decision.message);
            std::optional<CoreClock::time_point> until;
            if (!decision.until_started) {
                until = CoreClock::now() + delay;
                st.retry_at = CoreClock::wall_ms() + static_cast<std::uint64_t>(delay.count());
            }
            st.reconnects = reconnects;
            std::string text = paused ? st.detail
                               : outcome.reason.immediate
                                   ? std::string("Hemen yeniden bağlanılacak")
                                   : std::to_string(std::llround(delay.count() / 1000.0)) +
                                         " sn sonra yeniden bağlanılacak";
            shared.set_status(id, generation, std::move(st), reason);
            line(std::move(text), secrets);
            auto end = co_await wait_with_commands(until, *mailbox,
                                                   paused ? Nudge::start : Nudge::start_or_wake,
                                                   shared, id, generation);
            if (end == WaitEnd::Stop) {
                shared.set_stopped(id, generation, std::string(kStoppedDetail));
                break;
            }
        }
    } while (mailbox->take_pending_start());
    mailbox->receiver_done();
}

}  // namespace afk
