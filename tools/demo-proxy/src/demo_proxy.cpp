#include "demoproxy/demo_proxy.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "demoproxy/proxy_key.hpp"
#include "demoproxy/wire.hpp"
#include "proxy_internal.hpp"

namespace demoproxy {

namespace {

constexpr auto kStopBound = 5s;

}  // namespace

DemoProxy::DemoProxy(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

DemoProxy::~DemoProxy() {
    stop();
}

bool DemoProxy::start() {
    Impl& im = *impl_;
    if (im.thread.joinable()) return true;
    if (im.opt.backends.empty()) {
        im.error = "no backend servers";
        return false;
    }
    if (!im.opt.proxy_private_key.empty()) {
        try {
            public_key_of(im.opt.proxy_private_key);
        } catch (const std::exception& e) {
            im.error = e.what();
            return false;
        }
    }
    try {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), im.opt.port);
        im.acceptor.open(ep.protocol());
        im.acceptor.set_option(tcp::acceptor::reuse_address(true));
        if (im.opt.socket_receive_buffer > 0)
            im.acceptor.set_option(
                asio::socket_base::receive_buffer_size(im.opt.socket_receive_buffer));
        im.acceptor.bind(ep);
        im.acceptor.listen();
        im.port = im.acceptor.local_endpoint().port();
    } catch (const std::system_error& e) {
        im.error = "127.0.0.1:" + std::to_string(im.opt.port) + ": " + e.code().message();
        boost::system::error_code ignored;
        im.acceptor.close(ignored);
        return false;
    }
    asio::co_spawn(im.ioc, im.accept_loop(), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "demo-proxy: accept: %s\n", ex.what());
        }
    });
    std::packaged_task<void()> task([&im] {
        for (;;) {
            try {
                im.ioc.run();
                return;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "demo-proxy: %s\n", e.what());
            }
        }
    });
    im.ran = task.get_future();
    im.thread = std::thread(std::move(task));
    return true;
}

void DemoProxy::stop() {
    Impl& im = *impl_;
    if (!im.thread.joinable()) return;
    asio::post(im.ioc, [&im] { im.shutdown(); });
    // Every coroutine ends once its socket and timers are closed, and run()
    // then returns on its own; the bound only guards against a bug here.
    if (im.ran.wait_for(kStopBound) != std::future_status::ready) {
        std::fprintf(stderr, "demo-proxy: connections did not end; stopping the loop\n");
        im.ioc.stop();
    }
    im.thread.join();
}

std::uint16_t DemoProxy::port() const {
    return impl_->port;
}

const std::string& DemoProxy::error() const {
    return impl_->error;
}

std::size_t DemoProxy::connection_count() const {
    std::lock_guard lock(impl_->m);
    return impl_->logs.size();
}

ConnectionLog DemoProxy::log(std::size_t index) const {
    std::lock_guard lock(impl_->m);
    return index < impl_->logs.size() ? impl_->logs[index] : ConnectionLog{};
}

bool DemoProxy::wait_until(const Predicate& pred, milliseconds timeout) const {
    std::unique_lock lock(impl_->m);
    return impl_->cv.wait_for(lock, timeout, [&] { return pred(impl_->logs); });
}

bool DemoProxy::wait_for_connections(std::size_t count, milliseconds timeout) const {
    return wait_until([&](const auto& logs) { return logs.size() >= count; }, timeout);
}

namespace {
template <class F>
DemoProxy::Predicate on_log(std::size_t index, F f) {
    return [index, f](const std::vector<ConnectionLog>& logs) {
        return index < logs.size() && f(logs[index]);
    };
}
}  // namespace

bool DemoProxy::wait_for_play(std::size_t index, milliseconds timeout) const {
    return wait_until(on_log(index, [](const ConnectionLog& l) { return l.in_play; }), timeout);
}

bool DemoProxy::wait_for_server(std::size_t index, std::string_view server,
                                milliseconds timeout) const {
    std::string name(server);
    return wait_until(
        on_log(index, [name](const ConnectionLog& l) { return l.in_play && l.server == name; }),
        timeout);
}

bool DemoProxy::wait_for_packet(std::size_t index, State state, std::int32_t id,
                                milliseconds timeout, std::size_t count) const {
    return wait_until(on_log(index,
                             [=](const ConnectionLog& l) {
                                 std::size_t n = 0;
                                 for (const auto& p : l.packets)
                                     n += p.state == state && p.id == id ? 1 : 0;
                                 return n >= count;
                             }),
                      timeout);
}

bool DemoProxy::wait_for_text(std::size_t index, std::string_view needle,
                              milliseconds timeout) const {
    std::string n(needle);
    return wait_until(on_log(index,
                             [n](const ConnectionLog& l) {
                                 auto has = [&](const std::string& s) {
                                     return s.find(n) != std::string::npos;
                                 };
                                 return std::any_of(l.commands.begin(), l.commands.end(), has) ||
                                        std::any_of(l.chat.begin(), l.chat.end(), has);
                             }),
                      timeout);
}

bool DemoProxy::wait_for_closed(std::size_t index, milliseconds timeout) const {
    return wait_until(on_log(index, [](const ConnectionLog& l) { return l.closed; }), timeout);
}

void DemoProxy::send_system_chat(Text text, bool overlay, std::size_t index) {
    impl_->post(index,
                [text = std::move(text), overlay](Connection& c) { c.system_chat(text, overlay); });
}

void DemoProxy::send_player_chat(std::string sender, std::string message, std::size_t index) {
    impl_->post(index, [sender = std::move(sender), message = std::move(message)](Connection& c) {
        c.player_chat(sender, message, wire::kChatTypeChat, wire::offline_uuid(sender),
                      c.next_chat_index());
    });
}

void DemoProxy::send_whisper(std::string sender, std::string message, std::size_t index) {
    impl_->post(index, [sender = std::move(sender), message = std::move(message)](Connection& c) {
        c.player_chat(sender, message, wire::kChatTypeWhisper, wire::offline_uuid(sender),
                      c.next_chat_index());
    });
}

void DemoProxy::send_title(Text text, std::size_t index) {
    impl_->post(index, [text = std::move(text)](Connection& c) { c.title(text); });
}

void DemoProxy::send_state(std::string current, std::string target, std::size_t index) {
    impl_->post(index, [current = std::move(current), target = std::move(target)](Connection& c) {
        c.state_message(current, target);
    });
}

void DemoProxy::send_packet(std::vector<std::uint8_t> packet, std::size_t index) {
    impl_->post(index,
                [packet = std::move(packet)](Connection& c) mutable { c.raw_packet(packet); });
}

void DemoProxy::kick(Text reason, std::size_t index) {
    impl_->post(index, [reason = std::move(reason)](Connection& c) { c.kick(reason); });
}

namespace {

// Runs `fn` on the proxy's thread and waits for its answer (0 when the proxy
// does not run or does not answer in time).
std::size_t on_proxy_thread(DemoProxy::Impl& im, std::function<std::size_t()> fn) {
    if (!im.thread.joinable()) return 0;
    auto task = std::make_shared<std::packaged_task<std::size_t()>>(std::move(fn));
    auto done = task->get_future();
    asio::post(im.ioc, [task] { (*task)(); });
    return done.wait_for(kStopBound) == std::future_status::ready ? done.get() : 0;
}

std::size_t kick_named(DemoProxy::Impl& im, const Text& reason, const std::string& user) {
    std::size_t kicked = 0;
    for (auto& weak : im.conns) {
        auto c = weak.lock();
        if (!c || c->user_name().empty()) continue;
        if (!user.empty() && !ascii_iequals(c->user_name(), user)) continue;
        kicked += c->kick(reason) ? 1 : 0;
    }
    return kicked;
}

}  // namespace

std::size_t DemoProxy::kick_players(Text reason, std::string user) {
    Impl* im = impl_.get();
    return on_proxy_thread(*im, [im, reason = std::move(reason), user = std::move(user)] {
        return kick_named(*im, reason, user);
    });
}

std::size_t DemoProxy::game_join(std::string user) {
    Impl* im = impl_.get();
    return on_proxy_thread(*im, [im, user = std::move(user)] {
        if (!im->in_game(user)) im->in_game_names.push_back(user);
        return kick_named(*im, Text::translated("multiplayer.disconnect.duplicate_login", {}),
                          user);
    });
}

void DemoProxy::game_leave(std::string user) {
    Impl* im = impl_.get();
    on_proxy_thread(*im, [im, user = std::move(user)] {
        std::erase_if(im->in_game_names,
                      [&](const std::string& name) { return ascii_iequals(name, user); });
        return std::size_t{0};
    });
}

void DemoProxy::kill(Text message, std::size_t index) {
    impl_->post(index, [message = std::move(message)](Connection& c) { c.kill(message); });
}

void DemoProxy::respawn(std::string dimension, std::int64_t seed, std::size_t index) {
    impl_->post(index, [dimension = std::move(dimension), seed](Connection& c) {
        c.respawn(dimension, seed);
    });
}

void DemoProxy::teleport(double x, double y, double z, float yaw, float pitch, std::int32_t flags,
                         std::size_t index) {
    impl_->post(index, [=](Connection& c) { c.teleport(x, y, z, yaw, pitch, flags); });
}

void DemoProxy::switch_server(std::string name, std::size_t index) {
    Impl* im = impl_.get();
    impl_->post(index, [im, name = std::move(name)](Connection& c) {
        if (auto b = im->backend_index(name)) c.start_switch(*b);
    });
}

void DemoProxy::set_silent(bool silent, std::size_t index) {
    impl_->post(index, [silent](Connection& c) { c.set_silent(silent); });
}

void DemoProxy::close_connection(std::size_t index) {
    impl_->post(index, [](Connection& c) { c.close("closed by the test"); });
}

void DemoProxy::set_slow_reads(std::size_t bytes_per_read, milliseconds delay, std::size_t index) {
    impl_->post(index, [=](Connection& c) { c.set_slow_reads(bytes_per_read, delay); });
}

}  // namespace demoproxy
