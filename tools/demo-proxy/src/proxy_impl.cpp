// DemoProxy::Impl: the accept loop, shutdown, finding a connection and
// posting work to it, and looking backends up by name.
#include "proxy_internal.hpp"

namespace demoproxy {

awaitable<void> DemoProxy::Impl::accept_loop() {
    while (acceptor.is_open()) {
        auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
        if (ec) {
            if (!acceptor.is_open()) break;
            // Out of descriptors and the like: back off instead of spinning.
            asio::steady_timer pause(ioc, 100ms);
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        std::size_t open = 0;
        for (auto& weak : conns) {
            if (weak.expired())
                weak.reset();  // lets the finished connection's memory go
            else
                ++open;
        }
        if (open >= opt.max_connections) continue;  // socket closes on scope exit
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::size_t index;
        {
            std::lock_guard lock(m);
            index = logs.size();
            logs.emplace_back();
        }
        cv.notify_all();
        auto c = std::make_shared<Connection>(*this, index, std::move(socket));
        conns.push_back(c);
        c->start();
    }
}

void DemoProxy::Impl::shutdown() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& weak : conns)
        if (auto c = weak.lock()) c->close("proxy stopped");
}

std::shared_ptr<Connection> DemoProxy::Impl::find(std::size_t index) {
    if (index == kNewest) {
        for (auto it = conns.rbegin(); it != conns.rend(); ++it)
            if (auto c = it->lock(); c && c->is_open()) return c;
        return nullptr;
    }
    if (index >= conns.size()) return nullptr;
    auto c = conns[index].lock();
    return c && c->is_open() ? c : nullptr;
}

void DemoProxy::Impl::post(std::size_t index, std::function<void(Connection&)> fn) {
    asio::post(ioc, [this, index, fn = std::move(fn)] {
        if (auto c = find(index)) fn(*c);
    });
}

std::optional<std::size_t> DemoProxy::Impl::backend_index(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    for (std::size_t i = 0; i < opt.backends.size(); ++i) {
        const Backend& b = opt.backends[i];
        if (ascii_iequals(b.name, name) ||
            (!b.target_id.empty() && ascii_iequals(b.target_id, name)))
            return i;
    }
    return std::nullopt;
}

}  // namespace demoproxy
