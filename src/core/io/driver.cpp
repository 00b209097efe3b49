#include "afk/driver.hpp"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <memory>
#include <optional>

#include "afk/clock.hpp"
#include "afk/crypto.hpp"
#include "afk/resolver.hpp"

namespace afk {

namespace {

using asio::ip::tcp;
using Timer = asio::basic_waitable_timer<CoreClock, CoreWaitTraits>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Moment moment() {
    return Moment{CoreClock::now(), CoreClock::wall_ms()};
}

// Hands the session's statuses and lines to the registry, in order. Called
// after every call into the session, so the application sees them as soon as
// they happen.
void deliver(CoreShared& shared, Session& s) {
    for (SessionEvent& e : s.take_events()) {
        if (auto* status = std::get_if<BotStatus>(&e)) {
            shared.set_status(s.account_id(), s.generation(), std::move(*status));
        } else {
            ChatLine& line = std::get<ChatLine>(e);
            shared.record_line(s.account_id(), s.generation(), line.kind, std::move(line.spans),
                               line.ts);
        }
    }
}

// State shared with completion handlers, which may outlive the coroutine
// frame (a cancelled handler still runs later).
struct Link {
    explicit Link(const asio::any_io_executor& ex) : socket(ex), wake(ex) {}
    tcp::socket socket;
    Timer wake;  // the loop's single wait
    bool resolving = false;
    std::optional<Resolved> resolved;
    bool read_pending = false;
    bool read_done = false;
    std::size_t read_n = 0;
    boost::system::error_code read_ec;
    bool timed_out = false;
};

void start_read(const std::shared_ptr<Link>& link, Session& s) {
    auto buf = s.read_buffer();
    link->read_pending = true;
    link->socket.async_read_some(asio::buffer(buf.data(), buf.size()),
                                 [link](boost::system::error_code ec, std::size_t n) {
                                     link->read_pending = false;
                                     link->read_done = true;
                                     link->read_ec = ec;
                                     link->read_n = n;
                                     link->wake.cancel();
                                 });
}

// Writes the session's queue within the flush bound.
asio::awaitable<void> flush(const std::shared_ptr<Link>& link, Session& s) {
    if (s.output().empty()) co_return;
    auto ex = co_await asio::this_coro::executor;
    Timer guard(ex);
    guard.expires_after(Session::kFlushTimeout);
    auto timed_out = std::make_shared<bool>(false);
    guard.async_wait([link, timed_out](boost::system::error_code ec) {
        if (!ec) {
            *timed_out = true;
            boost::system::error_code ignore;
            link->socket.cancel(ignore);
        }
    });
    auto out = s.output();
    auto [ec, n] =
        co_await asio::async_write(link->socket, asio::buffer(out.data(), out.size()), use_tuple);
    guard.cancel();
    if (*timed_out) {
        s.on_transport_error("Sunucuya veri gönderilemedi (zaman aşımı)");
    } else if (ec) {
        s.on_transport_error(error_kind_text(ec));
    } else if (n < out.size()) {
        s.on_transport_error(
            error_kind_text(boost::system::errc::make_error_code(boost::system::errc::io_error)));
    }
    s.on_flushed();
}

// Resolve and connect within the connect bound; commands keep arriving. The
// lookup is only waited for: the bound or a Stop abandons it, and an answer
// that comes later is dropped.
asio::awaitable<bool> connect(const std::shared_ptr<Link>& link, Session& s, CoreShared& shared,
                              BotMailbox& mailbox) {
    auto ex = co_await asio::this_coro::executor;
    Timer guard(ex);
    const auto deadline = CoreClock::now() + Session::kConnectTimeout;
    guard.expires_at(deadline);
    guard.async_wait([link](boost::system::error_code ec) {
        if (!ec) {
            link->timed_out = true;
            link->wake.cancel();
            boost::system::error_code ignore;
            link->socket.close(ignore);
        }
    });
    // While connecting: Stop ends the attempt, Chat is refused, Start and
    // Wake are ignored. The waker refers to this frame, so it goes with it
    // however the frame ends.
    struct WakerReset {
        BotMailbox& mailbox;
        ~WakerReset() { mailbox.set_waker(nullptr); }
    } waker_reset{mailbox};
    mailbox.set_waker([&s, &shared, &mailbox, link] {
        while (auto c = mailbox.try_pop()) {
            if (std::holds_alternative<BotStop>(*c) || std::holds_alternative<BotChat>(*c)) {
                s.on_command(std::move(*c), moment());
            }
        }
        if (mailbox.closed()) s.on_command(BotStop{}, moment());
        deliver(shared, s);
        if (s.ended()) {
            link->wake.cancel();
            boost::system::error_code ignore;
            link->socket.close(ignore);
        }
    });
    const auto& cfg = shared.config;
    link->resolving = true;
    auto lookup = cfg.resolver->start(
        cfg.host, cfg.port,
        [post = shared.post, weak = std::weak_ptr<Link>(link)](Resolved answer) {
            post([weak, answer = std::move(answer)] {
                auto l = weak.lock();
                if (!l || !l->resolving) return;
                l->resolved = answer;
                l->wake.cancel();
            });
        });
    while (!link->resolved && !s.ended() && !link->timed_out) {
        link->wake.expires_at(deadline);
        auto [ec] = co_await link->wake.async_wait(use_tuple);
        if (!ec) link->timed_out = true;
    }
    link->resolving = false;
    lookup.reset();
    bool connected = false;
    boost::system::error_code last;
    if (!s.ended() && !link->timed_out) {
        if (link->resolved->error || link->resolved->endpoints.empty()) {
            s.on_transport_error("Sunucu adresi çözümlenemedi");
        } else {
            for (const auto& endpoint : link->resolved->endpoints) {
                if (s.ended() || link->timed_out) break;
                boost::system::error_code ignore;
                link->socket.close(ignore);
                auto [cec] = co_await link->socket.async_connect(endpoint, use_tuple);
                if (!cec && !link->timed_out && !s.ended()) {
                    connected = true;
                    break;
                }
                last = cec;
            }
            if (!connected && !s.ended() && !link->timed_out) {
                s.on_transport_error(error_kind_text(last));
            }
        }
    }
    guard.cancel();
    if (link->timed_out && !connected) s.on_transport_error("Bağlantı zaman aşımına uğradı");
    co_return connected && !s.ended();
}

}  // namespace

std::string error_kind_text(const boost::system::error_code& ec) {
    namespace e = asio::error;
    if (ec == e::connection_refused) return "Bağlantı reddedildi (sunucu kapalı olabilir)";
    if (ec == e::connection_reset || ec == e::connection_aborted || ec == e::broken_pipe) {
        return "Bağlantı koptu";
    }
    if (ec == e::host_unreachable || ec == e::network_unreachable || ec == e::network_down) {
        return "Ağa ulaşılamıyor";
    }
    if (ec == e::timed_out) return "Bağlantı zaman aşımına uğradı";
    if (ec == e::eof) return "Sunucu bağlantıyı kapattı";
    return "Bağlantı hatası: " + ec.message();
}

asio::awaitable<SessionOutcome> run_session(CoreShared& shared, SessionAccount account,
                                            BotMailbox& mailbox) {
    auto ex = co_await asio::this_coro::executor;
    Session::Random random;
    std::array<std::uint8_t, 8> seed{};
    if (!crypto::random_bytes(seed) || !crypto::random_bytes(random.client_nonce)) {
        SessionOutcome failed;
        failed.reason = EndReason::disconnected("Güvenli rastgele sayı üretilemedi");
        co_return failed;
    }
    for (std::uint8_t b : seed)
        random.salt_seed = (random.salt_seed << 8) | b;
    Session s(shared.config, shared.phrases, std::move(account), random);
    auto link = std::make_shared<Link>(ex);
    s.on_connecting(moment());
    deliver(shared, s);

    if (co_await connect(link, s, shared, mailbox)) {
        boost::system::error_code ignore;
        link->socket.set_option(tcp::no_delay(true), ignore);
        s.on_connected(moment());
        mailbox.set_waker([link] { link->wake.cancel(); });
        start_read(link, s);
        while (true) {
            deliver(shared, s);
            co_await flush(link, s);
            if (s.ended()) break;
            if (link->read_done) {
                link->read_done = false;
                if (link->read_ec && link->read_ec != asio::error::eof) {
                    s.on_transport_error(error_kind_text(link->read_ec));
                } else {
                    s.on_read(link->read_ec ? 0 : link->read_n, moment());
                }
                if (!s.ended()) start_read(link, s);
                continue;
            }
            if (auto c = mailbox.try_pop()) {
                s.on_command(std::move(*c), moment());
                continue;
            }
            if (mailbox.closed()) {
                s.on_command(BotStop{}, moment());
                continue;
            }
            const auto wake_at = s.next_wakeup();
            if (CoreClock::now() >= wake_at) {
                s.on_tick(moment());
                continue;
            }
            link->wake.expires_at(wake_at);
            co_await link->wake.async_wait(use_tuple);
        }
        mailbox.set_waker(nullptr);
        // A plain shutdown of the sending side never blocks here, so the
        // end-of-session bound holds by construction.
        link->socket.shutdown(tcp::socket::shutdown_send, ignore);
    }
    boost::system::error_code ignore;
    link->socket.close(ignore);  // cancels a pending read before the session goes
    deliver(shared, s);
    co_return s.outcome(moment());
}

}  // namespace afk
