// The application's receiver of core events: pushes statuses and chat to the
// page, keeps the tray tooltip current and raises notifications, on the
// desktop and through the webhook.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "afk/app/shell.hpp"
#include "afk/app/timeline.hpp"
#include "afk/app/webhook.hpp"
#include "afk/app/worker.hpp"
#include "afk/registry.hpp"

namespace afk::app {

inline constexpr std::chrono::milliseconds kChatBatch{150};
inline constexpr std::chrono::seconds kNotifyInterval{60};
// Pages with a chat focus of their own (browser tabs); past it the focus set
// longest ago goes.
inline constexpr std::size_t kMaxFocusedPages = 64;

class Bridge : public EventSink {
  public:
    using Clock = std::function<SteadyClock::time_point()>;

    // Chat batches are flushed by `scheduler`, which must not run a task of
    // this bridge once it is gone (the application stops its worker first).
    Bridge(
        std::string app_name, Shell& shell, bool notify_disconnect, bool notify_whisper,
        Scheduler& scheduler, Clock clock = [] { return SteadyClock::now(); });
    ~Bridge() override;

    void on_event(CoreEvent event) override;
    // Where every status is recorded; set before the core starts.
    void set_timeline(std::shared_ptr<Timeline> timeline) { timeline_ = std::move(timeline); }

    // The account whose chat `page` shows live ("" is the desktop's one
    // window); nothing for none. Each page has its own.
    void set_focus(const std::string& page, std::optional<std::string> id);
    void register_account(const std::string& id, const std::string& username);
    void forget_account(const std::string& id);
    void set_notify_flags(bool disconnect, bool whisper);
    // Notifications go to the webhook as well; set once, before the runtime
    // starts, to one that outlives the runtime.
    void post_notifications_to(Webhook* webhook) { webhook_ = webhook; }
    // Shown unless the window is in view, and at most once a minute per key.
    void notify(const std::string& key, const std::string& title, const std::string& body);
    // Shown on the desktop and posted to the webhook, without those checks.
    void announce(const std::string& title, const std::string& body);

  private:
    void on_chat(const std::string& id, const ChatLine& line);
    void on_status(const std::string& id, const BotStatus& status, const std::string& reason);
    void flush();
    std::string name_of(const std::string& id);
    void update_tooltip();

    const std::string app_name_;
    Shell& shell_;
    Clock clock_;
    bool focused(const std::string& id);

    struct Focus {
        std::string id;
        std::uint64_t set = 0;  // when, in calls to set_focus
    };
    std::mutex focused_mu_;
    std::map<std::string, Focus> focus_;  // by page
    std::uint64_t focus_calls_ = 0;
    std::mutex pending_mu_;
    std::map<std::string, std::vector<ChatLine>> pending_;  // by account
    std::mutex names_mu_;
    std::map<std::string, std::string> names_;
    std::mutex states_mu_;
    std::map<std::string, BotState> last_states_;
    // Accounts paused for the game and not online, stopped or in error since:
    // their later pauses are not announced again.
    std::set<std::string> giving_way_;
    std::mutex notified_mu_;
    std::map<std::string, SteadyClock::time_point> last_notified_;
    std::atomic<bool> flush_scheduled_{false};
    std::atomic<bool> notify_disconnect_;
    std::atomic<bool> notify_whisper_;
    Scheduler& scheduler_;
    std::shared_ptr<Timeline> timeline_;
    Webhook* webhook_ = nullptr;
};

}  // namespace afk::app
