#include "page_server.hpp"

#include <thread>

#include <asio/executor_work_guard.hpp>

#include "afk/secret.hpp"
#include "server.hpp"
#include "tarn/ui_assets.hpp"

namespace tarn::shell {

using host::embedded_page;
using host::random_token;
using host::Server;
using host::ServerOptions;

struct PageServer::Impl {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::string token;
    std::unique_ptr<Server> server;
    std::thread thread;
};

afk::Result<std::unique_ptr<PageServer>> PageServer::start(afk::app::AppState& app) {
    auto impl = std::make_unique<Impl>();
    auto token = random_token();
    if (!token) return afk::fail("güvenli rastgele sayı kaynağı yok");
    impl->token = std::move(*token);
    ServerOptions options;
    options.embedded = embedded_page(find_ui_asset);
    try {
        impl->server = std::make_unique<Server>(impl->io, app, impl->token, std::move(options));
    } catch (const std::system_error& e) {
        return afk::fail(e.what());
    }
    impl->server->start();
    try {
        impl->thread = std::thread([io = &impl->io] { io->run(); });
    } catch (const std::system_error& e) {
        return afk::fail(e.what());
    }
    return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() {
    impl_->work.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.reset();
    afk::wipe(impl_->token);
}

std::string PageServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->server->port()) + "/#token=" + impl_->token;
}

void PageServer::push(const std::string& event, const std::string& data) {
    impl_->server->push(event, data);
}

std::size_t PageServer::listeners() const {
    return impl_->server->listeners();
}

}  // namespace tarn::shell
