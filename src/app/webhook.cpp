#include "afk/app/webhook.hpp"

#include "http_post.hpp"

namespace afk::app {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kNotSent = "Bildirim gönderilemedi: ";

bool starts_with_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

std::string reason(const PostError& e, std::chrono::milliseconds timeout) {
    switch (e.kind) {
        case PostFailure::address: return "adres geçersiz";
        case PostFailure::resolve: return "sunucunun adı bulunamadı";
        case PostFailure::connect: return "sunucuya bağlanılamadı";
        case PostFailure::timeout: {
            const auto seconds = (timeout.count() + 999) / 1000;
            return "sunucu " + std::to_string(seconds) + " saniye içinde yanıt vermedi";
        }
        case PostFailure::secure: return "güvenli bağlantı kurulamadı";
        case PostFailure::certificate: return "sunucunun sertifikası doğrulanamadı";
        case PostFailure::status:
            return "sunucu HTTP " + std::to_string(e.code) + " ile yanıt verdi";
        case PostFailure::cancelled: return "program kapanıyor";
        case PostFailure::other: break;
    }
    return "bağlantı hatası (kod " + std::to_string(e.code) + ")";
}

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The text cut so that, with an ellipsis, it holds at most `max` UTF-16
// units; cut on a character boundary.
std::string cut_utf16(const std::string& text, std::size_t max) {
    std::size_t units = 0;
    std::size_t fit = 0;  // the bytes that leave room for the ellipsis
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        units += bytes == 4 ? 2 : 1;
        i = std::min(i + bytes, text.size());
        if (units < max) fit = i;
    }
    if (units <= max) return text;
    return text.substr(0, fit) + "…";
}

}  // namespace

std::optional<std::string> webhook_address_error(std::string_view url) {
    if (url.empty()) return std::nullopt;
    if (!starts_with_https(url)) return "Webhook adresi https:// ile başlamalı.";
    if (url.size() > kMaxWebhookUrlBytes) return "Webhook adresi çok uzun.";
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return "Webhook adresi geçersiz.";
    }
    const std::string_view rest = url.substr(std::string_view("https://").size());
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.front() == ':') return "Webhook adresi geçersiz.";
    return std::nullopt;
}

std::string webhook_payload(const std::string& title, const std::string& body) {
    ordered_json j = ordered_json::object();
    j["content"] = cut_utf16(title + "\n" + body, kMaxWebhookContent);
    j["allowed_mentions"] = {{"parse", ordered_json::array()}};
    // A stray byte that is not UTF-8 becomes U+FFFD rather than an exception.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json to_json(const std::optional<WebhookFailure>& failure) {
    ordered_json j = ordered_json::object();
    j["lastError"] = failure ? ordered_json(failure->text) : ordered_json(nullptr);
    j["failedAt"] = failure ? ordered_json(failure->at) : ordered_json(nullptr);
    return j;
}

Webhook::Webhook(WebhookConfig config, Shell& shell) : config_(std::move(config)), shell_(shell) {}

Webhook::~Webhook() {
    stopping_ = true;
    worker_.stop();
}

void Webhook::set_address(std::string url) {
    {
        std::lock_guard lock(mu_);
        if (url == url_) return;
        url_ = std::move(url);
    }
    record(std::nullopt);
}

void Webhook::send(const std::string& title, const std::string& body) {
    bool full = false;
    {
        std::lock_guard lock(mu_);
        if (url_.empty() || stopping_) return;
        full = queued_ >= config_.max_queued;
        if (!full) ++queued_;
    }
    if (full) {
        record(WebhookFailure{std::string(kNotSent) + "sırada bekleyen çok fazla bildirim var",
                              now_ms()});
        return;
    }
    worker_.post([this, payload = webhook_payload(title, body)] {
        std::string url;
        {
            std::lock_guard lock(mu_);
            --queued_;
            url = url_;  // the address as it is now: none, once it is turned off
        }
        if (!url.empty() && !stopping_) (void)deliver(url, payload);
    });
}

void Webhook::send_test(const std::string& app_name, std::function<void(Status)> reply) {
    worker_.post([this, reply = std::move(reply),
                  payload = webhook_payload(app_name + " · deneme bildirimi",
                                            "Bildirimler bu adrese ulaşıyor.")] {
        std::string url;
        {
            std::lock_guard lock(mu_);
            url = url_;
        }
        if (url.empty()) return reply(fail("Önce bir webhook adresi gir."));
        if (stopping_) return reply(fail(std::string(kNotSent) + "program kapanıyor"));
        reply(deliver(url, payload));
    });
}

std::optional<WebhookFailure> Webhook::failure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

Status Webhook::deliver(const std::string& url, const std::string& payload) {
    HttpPost post{url, payload, config_.user_agent, config_.timeout, config_.test_ca_file};
    auto sent = http_post(post, stopping_);
    if (sent) {
        record(std::nullopt);
        return Unit{};
    }
    std::string text = std::string(kNotSent) + reason(sent.error(), config_.timeout);
    if (sent.error().kind != PostFailure::cancelled) record(WebhookFailure{text, now_ms()});
    return fail(std::move(text));
}

void Webhook::record(std::optional<WebhookFailure> failure) {
    {
        std::lock_guard lock(mu_);
        if (failure_ == failure) return;
        failure_ = failure;
    }
    shell_.emit("webhook-status", to_json(failure));
}

}  // namespace afk::app
