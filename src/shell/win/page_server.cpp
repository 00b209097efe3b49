#include "page_server.hpp"

#include <system_error>
#include <thread>

#include "afk/secret.hpp"
#include "tarn/ui_assets.hpp"
#include "tarn/web/server.hpp"
#include "tarn/web/token.hpp"

namespace tarn::shell {

struct PageServer::Impl {
    std::string token;
    std::unique_ptr<web::Server> server;
    std::thread thread;
};

afk::Result<std::unique_ptr<PageServer>> PageServer::start(afk::app::AppState& app) {
    auto impl = std::make_unique<Impl>();
    auto token = web::random_token();
    if (!token) return afk::fail("güvenli rastgele sayı kaynağı yok");
    impl->token = std::move(*token);
    web::ServerOptions options;
    options.port = 0;
    options.embedded = web::embedded_page(find_ui_asset);
    auto server = web::Server::open(app, impl->token, std::move(options));
    if (!server) return afk::fail(server.error().text);
    impl->server = std::move(*server);
    try {
        impl->thread = std::thread([server = impl->server.get()] { server->run(); });
    } catch (const std::system_error& e) {
        return afk::fail(e.what());
    }
    return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() {
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.reset();
    afk::wipe(impl_->token);
}

std::string PageServer::base() const {
    return "http://127.0.0.1:" + std::to_string(impl_->server->port().value_or(0)) + "/";
}

std::string PageServer::address() const {
    auto code = impl_->server->new_code();
    return code ? base() + "#code=" + *code : base();
}

void PageServer::push(const std::string& event, const std::string& data) {
    impl_->server->push(event, data);
}

void PageServer::push_to(const std::string& page, const std::string& event,
                         const std::string& data) {
    impl_->server->push_to(page, event, data);
}

std::size_t PageServer::listeners() const {
    return impl_->server->listeners();
}

}  // namespace tarn::shell
