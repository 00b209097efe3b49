// Connection: lifecycle and I/O — the three coroutines, the outgoing queue
// and reading packets (with the logs and their bounds).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "proxy_internal.hpp"

namespace demoproxy {

namespace {

constexpr std::size_t kMaxRawLog = 4 * 1024 * 1024;
constexpr std::size_t kMaxPacketLog = 100'000;
constexpr std::size_t kMaxPacketLogBytes = 16 * 1024 * 1024;  // bodies beyond are logged empty
constexpr std::size_t kMaxOutQueue = 8 * 1024 * 1024;
constexpr auto kTick = 100ms;
constexpr auto kLinger = 2s;  // after a kick, how long the client gets to close first

// Like encode_frame, but a packet at or above the threshold is deflated for
// real, as a game server does: the client's inflater sees genuine streams.
void frame_packet(mc::Compression c, mc::Bytes packet, std::vector<std::uint8_t>& out) {
    if (!c.enabled || packet.size() < c.threshold) {
        mc::encode_frame(c, packet, out);
        return;
    }
    uLongf len = compressBound(packet.size());
    std::vector<std::uint8_t> z(len);
    if (compress2(z.data(), &len, packet.data(), packet.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
        mc::encode_frame(c, packet, out);
        return;
    }
    auto n = static_cast<std::uint32_t>(packet.size());
    mc::append_varint(out, static_cast<std::uint32_t>(mc::varint_len(n) + len));
    mc::append_varint(out, n);
    out.insert(out.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(len));
}

}  // namespace

void Connection::start() {
    auto ex = socket_.get_executor();
    auto done = [self = shared_from_this()](const char* what) {
        return [self, what](std::exception_ptr e) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    std::fprintf(stderr, "demo-proxy: %s: %s\n", what, ex.what());
                }
            }
            self->close(e ? "internal error" : "done");
        };
    };
    asio::co_spawn(ex, run_reader(shared_from_this()), done("reader"));
    asio::co_spawn(ex, run_writer(shared_from_this()), done("writer"));
    asio::co_spawn(ex, run_ticker(shared_from_this()), done("ticker"));
}

void Connection::close(std::string_view reason) {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    writer_wake_.cancel();
    ticker_.cancel();
    read_delay_.cancel();
    px_.update(index_, [&](ConnectionLog& l) {
        l.closed = true;
        l.in_play = false;
        l.close_reason = std::string(reason);
    });
}

void Connection::drain_and_close() {
    draining_ = true;
    close_after_flush_ = true;
    writer_wake_.cancel();
}

void Connection::set_state(State s) {
    state_ = s;
    px_.update(index_, [&](ConnectionLog& l) { l.state = s; });
}

void Connection::send() {
    if (closed_ || draining_) return;
    frame_packet(send_compression_, pw_.bytes(), out_);
    if (out_.size() > kMaxOutQueue) {
        close("client is not reading");
        return;
    }
    writer_wake_.cancel();
}

void Connection::send_auto() {
    if (!silent_) send();
}

awaitable<void> Connection::run_writer(std::shared_ptr<Connection> self) {
    std::vector<std::uint8_t> chunk;
    while (!self->closed_) {
        if (self->out_.empty()) {
            if (self->close_after_flush_) {
                // FIN after the last byte; the client reads the kick and
                // closes, or the linger ends it.
                self->close_after_flush_ = false;
                boost::system::error_code ignored;
                self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                self->linger_until_ = Clock::now() + kLinger;
            }
            self->writer_wake_.expires_at(Clock::time_point::max());
            co_await self->writer_wake_.async_wait(kNoThrow);
            continue;
        }
        chunk.clear();
        chunk.swap(self->out_);
        self->write_started_ = Clock::now();
        auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(chunk), kNoThrow);
        (void)n;
        self->write_started_.reset();
        if (ec) self->close("write failed: " + ec.message());
    }
}

awaitable<void> Connection::run_ticker(std::shared_ptr<Connection> self) {
    while (!self->closed_) {
        self->ticker_.expires_after(kTick);
        co_await self->ticker_.async_wait(kNoThrow);
        if (!self->closed_) self->tick(Clock::now());
    }
}

awaitable<std::optional<Connection::Packet>> Connection::next_packet() {
    for (;;) {
        if (closed_) co_return std::nullopt;
        auto next = decoder_.next_frame(mc::WantedTable::all());  // a server wants every id
        if (!next) {
            close("protocol error: " + next.error().message());
            co_return std::nullopt;
        }
        if (next->has_value()) {
            const mc::Frame& f = **next;
            Packet p{f.id, std::vector<std::uint8_t>(f.body.begin(), f.body.end())};
            if (opt_.keep_logs) {
                bool with_body = logged_body_bytes_ + p.body.size() <= kMaxPacketLogBytes;
                if (with_body) logged_body_bytes_ += p.body.size();
                px_.update(index_, [&](ConnectionLog& l) {
                    if (l.packets.size() < kMaxPacketLog)
                        l.packets.push_back(
                            {state_, p.id, with_body ? p.body : decltype(p.body){}});
                });
            }
            co_return p;
        }
        auto span = decoder_.prepare_read();
        if (slow_bytes_ > 0 && span.size() > slow_bytes_) span = span.first(slow_bytes_);
        auto [ec, n] =
            co_await socket_.async_read_some(asio::buffer(span.data(), span.size()), kNoThrow);
        if (ec || n == 0) {
            close(ec == asio::error::eof ? "closed by client" : "read failed: " + ec.message());
            co_return std::nullopt;
        }
        decoder_.commit(n);
        last_received_ = Clock::now();
        if (opt_.keep_logs) {
            px_.update(index_, [&](ConnectionLog& l) {
                std::size_t room = kMaxRawLog - std::min(kMaxRawLog, l.raw.size());
                l.raw.insert(l.raw.end(), span.begin(), span.begin() + std::min(n, room));
            });
        }
        if (slow_delay_ > 0ms) {
            read_delay_.expires_after(slow_delay_);
            co_await read_delay_.async_wait(kNoThrow);
        }
    }
}

}  // namespace demoproxy
