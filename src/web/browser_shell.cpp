#include <nlohmann/json.hpp>

#include "tarn/web/server.hpp"

namespace tarn::web {

namespace {

std::string dump(const nlohmann::ordered_json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void BrowserShell::attach(Server* server) {
    std::lock_guard lock(mu_);
    server_ = server;
}

void BrowserShell::on_restart(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    restart_ = std::move(fn);
}

void BrowserShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mu_);
    if (server_ && server_->listeners() > 0) server_->push(event, dump(payload));
}

void BrowserShell::emit_to(const std::string& page, const std::string& event,
                           const nlohmann::ordered_json& payload) {
    std::lock_guard lock(mu_);
    if (server_ && server_->listeners() > 0) server_->push_to(page, event, dump(payload));
}

bool BrowserShell::window_exists() {
    std::lock_guard lock(mu_);
    return server_ && server_->listeners() > 0;
}

void BrowserShell::notify(const std::string& title, const std::string& body) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["title"] = title;
    payload["body"] = body;
    emit("notification", payload);
}

std::optional<std::string> BrowserShell::open_url(const std::string&) {
    // The page opens links in the browser itself.
    return "Bağlantı bu bilgisayarda açılamaz; tarayıcında aç.";
}

std::optional<std::string> BrowserShell::set_autostart(bool) {
    return "Açılışta başlatma burada systemd kullanıcı hizmetiyle yapılır.";
}

void BrowserShell::request_restart() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        fn = restart_;
    }
    if (fn) fn();
}

}  // namespace tarn::web
