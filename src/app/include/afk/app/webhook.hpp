// Notifications that reach a phone: what the desktop shows as a notification,
// also posted in Discord's webhook JSON to an https address the user gives
// (most phone-notification bridges take it). Sent one at a time from a worker
// of its own with a short timeout; a failure is kept for the settings page,
// and a notification that failed is never sent again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "afk/app/shell.hpp"
#include "afk/app/worker.hpp"
#include "afk/result.hpp"

namespace afk::app {

inline constexpr std::size_t kMaxWebhookUrlBytes = 2048;
// Discord refuses a message longer than this; counted in UTF-16 units, never
// fewer than its characters.
inline constexpr std::size_t kMaxWebhookContent = 2000;

struct WebhookConfig {
    std::string user_agent = "TarnAFKClient";
    std::chrono::milliseconds timeout{10'000};
    std::size_t max_queued = 16;  // waiting notifications; more are dropped
    // Tests only: the one certificate authority the server must chain to, in
    // place of the system's. The program never sets it.
    std::filesystem::path test_ca_file;
};

// Why the address cannot be used, in Turkish; nullopt when it can (an empty
// address turns the webhook off).
std::optional<std::string> webhook_address_error(std::string_view url);

// {"content": title, a line break and the body, cut to Discord's limit;
// "allowed_mentions": nothing}, so that a chat line naming @everyone pings
// nobody.
std::string webhook_payload(const std::string& title, const std::string& body);

// The last send that failed: its Turkish text and when (wall-clock ms).
struct WebhookFailure {
    std::string text;
    std::uint64_t at = 0;
    bool operator==(const WebhookFailure&) const = default;
};

// {"lastError": text or null, "failedAt": ms or null}
nlohmann::ordered_json to_json(const std::optional<WebhookFailure>& failure);

class Webhook {
  public:
    // Changes of the failure go to the page as "webhook-status".
    Webhook(WebhookConfig config, Shell& shell);
    // Cancels the send in flight; waiting notifications are dropped.
    ~Webhook();
    Webhook(const Webhook&) = delete;
    Webhook& operator=(const Webhook&) = delete;

    // The address to post to (checked by the settings); empty: none. A new
    // address forgets the last failure.
    void set_address(std::string url);
    // Queues a notification; nothing without an address. A full queue drops
    // it and says so as the failure.
    void send(const std::string& title, const std::string& body);
    // Sends a test notification and answers, from the worker, with the
    // outcome (the failure text on failure).
    void send_test(const std::string& app_name, std::function<void(Status)> reply);
    std::optional<WebhookFailure> failure() const;

  private:
    // One post to `url`; records the outcome.
    Status deliver(const std::string& url, const std::string& payload);
    void record(std::optional<WebhookFailure> failure);

    const WebhookConfig config_;
    Shell& shell_;
    mutable std::mutex mu_;
    std::string url_;
    std::size_t queued_ = 0;
    std::optional<WebhookFailure> failure_;
    std::atomic<bool> stopping_{false};
    Worker worker_;  // last: stops before the state above goes
};

}  // namespace afk::app
