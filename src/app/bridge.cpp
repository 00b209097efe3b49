#include "afk/app/bridge.hpp"

#include <nlohmann/json.hpp>

namespace afk::app {

using nlohmann::ordered_json;

Bridge::Bridge(std::string app_name, Shell& shell, bool notify_disconnect, bool notify_whisper,
               Scheduler& scheduler, Clock clock)
    : app_name_(std::move(app_name)),
      shell_(shell),
      clock_(std::move(clock)),
      notify_disconnect_(notify_disconnect),
      notify_whisper_(notify_whisper),
      scheduler_(scheduler) {}

Bridge::~Bridge() = default;

void Bridge::on_event(CoreEvent event) {
    if (auto* chat = std::get_if<ChatEvent>(&event)) {
        on_chat(chat->id, chat->line);
    } else if (auto* status = std::get_if<StatusEvent>(&event)) {
        on_status(status->id, status->status, status->reason);
    }
}

void Bridge::on_chat(const std::string& id, const ChatLine& line) {
    const bool whisper = line.kind == ChatKind::whisper;
    if (whisper && shell_.window_exists()) {
        ordered_json payload = ordered_json::object();
        payload["id"] = id;
        payload["line"] = line;
        shell_.emit("bot-whisper", payload);
    }
    // One notification a line: a private message that holds an alert word is
    // told as the private message.
    const bool tell_whisper = whisper && notify_whisper_;
    if (tell_whisper || line.alert) {
        std::string body;
        for (const auto& span : line.spans)
            body += span.text;
        if (tell_whisper)
            notify("pm:" + id, name_of(id) + " · özel mesaj", body);
        else
            notify("alert:" + id, name_of(id) + " · uyarı kelimesi", body);
    }
    if (!focused(id) || !shell_.window_exists()) return;
    {
        // The focus may have moved since it was read: a batch goes only to
        // the pages that show its account when it is flushed.
        std::lock_guard lock(pending_mu_);
        pending_[id].push_back(line);
    }
    if (!flush_scheduled_.exchange(true)) scheduler_.after(kChatBatch, [this] { flush(); });
}

bool Bridge::focused(const std::string& id) {
    std::lock_guard lock(focused_mu_);
    for (const auto& [page, focus] : focus_)
        if (focus.id == id) return true;
    return false;
}

void Bridge::flush() {
    flush_scheduled_ = false;
    std::map<std::string, std::vector<ChatLine>> batches;
    {
        std::lock_guard lock(pending_mu_);
        batches.swap(pending_);
    }
    if (batches.empty() || !shell_.window_exists()) return;
    std::vector<std::pair<std::string, std::string>> targets;  // page, account
    {
        std::lock_guard lock(focused_mu_);
        for (const auto& [page, focus] : focus_)
            if (batches.count(focus.id)) targets.emplace_back(page, focus.id);
    }
    for (const auto& [page, id] : targets) {
        ordered_json payload = ordered_json::object();
        payload["id"] = id;
        payload["lines"] = batches[id];
        shell_.emit_to(page, "bot-chat", payload);
    }
}

void Bridge::on_status(const std::string& id, const BotStatus& status, const std::string& reason) {
    if (timeline_) timeline_->record(id, status.state, reason);
    std::optional<BotState> previous;
    bool gave_way = false;  // this status starts a pause for the game
    {
        std::lock_guard lock(states_mu_);
        auto [it, inserted] = last_states_.try_emplace(id, status.state);
        if (!inserted) {
            previous = it->second;
            it->second = status.state;
        }
        if (status.state == BotState::paused) {
            gave_way = giving_way_.insert(id).second;
        } else if (status.state == BotState::online || status.state == BotState::stopped ||
                   status.state == BotState::error) {
            giving_way_.erase(id);
        }
    }
    if (shell_.window_exists()) {
        ordered_json payload = ordered_json::object();
        payload["id"] = id;
        payload["status"] = status;
        shell_.emit("bot-status", payload);
    }
    if (previous == status.state) return;
    update_tooltip();
    bool dropped = previous == BotState::online && status.state == BotState::waiting;
    bool stopped = status.state == BotState::error && previous != BotState::error;
    if ((dropped || stopped || gave_way) && notify_disconnect_) {
        const char* word = gave_way ? "duraklatıldı" : stopped ? "durdu" : "düştü";
        notify(id, name_of(id) + " " + word, status.detail);
    }
}

void Bridge::update_tooltip() {
    std::size_t online = 0;
    {
        std::lock_guard lock(states_mu_);
        for (const auto& [id, state] : last_states_)
            online += state == BotState::online;
    }
    std::size_t total;
    {
        std::lock_guard lock(names_mu_);
        total = names_.size();
    }
    shell_.set_tray_tooltip(app_name_ + " · " + std::to_string(online) + "/" +
                            std::to_string(total) + " hesap AFK’da");
}

std::string Bridge::name_of(const std::string& id) {
    std::lock_guard lock(names_mu_);
    auto it = names_.find(id);
    return it == names_.end() ? "Hesap" : it->second;
}

void Bridge::set_focus(const std::string& page, std::optional<std::string> id) {
    std::optional<std::string> unwatched;  // the account no page shows any more
    {
        std::lock_guard lock(focused_mu_);
        auto it = focus_.find(page);
        if (it != focus_.end()) {
            unwatched = std::move(it->second.id);
            focus_.erase(it);
        }
        if (id) {
            if (focus_.size() >= kMaxFocusedPages) {
                auto oldest = focus_.begin();
                for (auto f = focus_.begin(); f != focus_.end(); ++f)
                    if (f->second.set < oldest->second.set) oldest = f;
                focus_.erase(oldest);
            }
            focus_[page] = Focus{*id, ++focus_calls_};
        }
        if (unwatched)
            for (const auto& [p, focus] : focus_)
                if (focus.id == *unwatched) unwatched.reset();
    }
    // Its lines held for the next batch are in the history the page asks for
    // next; and no page would get them.
    if (unwatched) {
        std::lock_guard lock(pending_mu_);
        pending_.erase(*unwatched);
    }
}

void Bridge::register_account(const std::string& id, const std::string& username) {
    std::lock_guard lock(names_mu_);
    names_[id] = username;
}

void Bridge::forget_account(const std::string& id) {
    {
        std::lock_guard lock(names_mu_);
        names_.erase(id);
    }
    {
        std::lock_guard lock(states_mu_);
        last_states_.erase(id);
        giving_way_.erase(id);
    }
    std::lock_guard lock(notified_mu_);
    last_notified_.erase(id);
}

void Bridge::set_notify_flags(bool disconnect, bool whisper) {
    notify_disconnect_ = disconnect;
    notify_whisper_ = whisper;
}

void Bridge::notify(const std::string& key, const std::string& title, const std::string& body) {
    if (shell_.window_exists() && shell_.window_visible() && !shell_.window_minimized()) return;
    {
        std::lock_guard lock(notified_mu_);
        auto now = clock_();
        auto it = last_notified_.find(key);
        if (it != last_notified_.end() && (now < it->second || now - it->second < kNotifyInterval))
            return;
        last_notified_[key] = now;
    }
    announce(title, body);
}

void Bridge::announce(const std::string& title, const std::string& body) {
    shell_.notify(title, body);
    if (webhook_ != nullptr) webhook_->send(title, body);
}

}  // namespace afk::app
