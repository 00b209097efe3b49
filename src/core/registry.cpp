#include "afk/registry.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

namespace afk {

void use_builtin_phrases(CoreConfig& config) {
    config.login_prompt_patterns = phrases::to_list(phrases::login_prompt_patterns);
    config.login_success_patterns = phrases::to_list(phrases::login_success_patterns);
    config.wrong_password_patterns = phrases::to_list(phrases::wrong_password_patterns);
    config.register_patterns = phrases::to_list(phrases::register_patterns);
    config.two_factor_patterns = phrases::to_list(phrases::two_factor_patterns);
    config.ban_patterns = phrases::to_list(phrases::ban_patterns);
}

std::string_view bot_state_name(BotState state) {
    switch (state) {
        case BotState::stopped: return "stopped";
        case BotState::queued: return "queued";
        case BotState::connecting: return "connecting";
        case BotState::authenticating: return "authenticating";
        case BotState::navigating: return "navigating";
        case BotState::online: return "online";
        case BotState::waiting: return "waiting";
        case BotState::error: return "error";
        case BotState::paused: return "paused";
    }
    return "stopped";
}

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const BotStatus& status) {
    j = nlohmann::ordered_json::object();
    j["state"] = std::string(bot_state_name(status.state));
    j["detail"] = status.detail;
    j["onlineSince"] = or_null(status.online_since);
    j["retryAt"] = or_null(status.retry_at);
    j["reconnects"] = status.reconnects;
    j["pingMs"] = or_null(status.ping_ms);
    j["server"] = or_null(status.server);
}

std::size_t line_size(const ChatLine& line) {
    constexpr std::size_t kColorText = 7;  // "#rrggbb"
    constexpr std::size_t kPerSpan = 48;
    constexpr std::size_t kPerLine = 64;
    std::size_t size = kPerLine;
    for (const mc::Span& span : line.spans) {
        size += span.text.size() + (span.style.color ? kColorText : 0) + kPerSpan;
    }
    return size;
}

mc::Spans limit_spans(mc::Spans spans) {
    if (spans.size() > kMaxLineSpans) {
        const auto tail = spans.begin() + static_cast<std::ptrdiff_t>(kMaxLineSpans - 1);
        std::size_t total = 0;
        for (auto it = tail; it != spans.end(); ++it)
            total += it->text.size();
        std::string joined;
        joined.reserve(total);
        for (auto it = tail; it != spans.end(); ++it)
            joined += it->text;
        spans.erase(tail, spans.end());
        spans.push_back(mc::Span{std::move(joined), {}});
    }

    std::size_t budget = kMaxLineTextBytes;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::string& text = spans[i].text;
        if (text.size() <= budget) {
            budget -= text.size();
            continue;
        }
        // Back off to the start of the character the budget ends in.
        auto cut = static_cast<int32_t>(budget);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        U8_SET_CP_START(bytes, 0, cut);
        text.resize(static_cast<std::size_t>(cut));
        text += kEllipsis;
        spans.resize(i + 1);
        break;
    }

    std::erase_if(spans, [](const mc::Span& span) { return span.text.empty(); });
    return spans;
}

BotRecord* BotRegistry::find(std::string_view id) {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

const BotRecord* BotRegistry::find(std::string_view id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

bool BotRegistry::ensure_record(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (find(id) != nullptr) return true;
    if (entries_.size() >= max_accounts_) return false;
    BotRecord record;
    record.generation = next_generation_++;
    entries_.emplace(std::string(id), std::move(record));
    order_.emplace_back(id);
    return true;
}

bool BotRegistry::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    std::erase(order_, id);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

std::vector<std::pair<std::string, BotStatus>> BotRegistry::statuses() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, BotStatus>> out;
    out.reserve(order_.size());
    for (const std::string& id : order_) {
        if (const BotRecord* record = find(id)) out.emplace_back(id, record->status);
    }
    return out;
}

std::optional<BotStatus> BotRegistry::status(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const BotRecord* record = find(id);
    if (record == nullptr) return std::nullopt;
    return record->status;
}

std::vector<ChatLine> BotRegistry::history(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const BotRecord* record = find(id);
    if (record == nullptr) return {};
    return {record->history.begin(), record->history.end()};
}

void BotRegistry::clear_history(std::string_view id) {
    std::deque<ChatLine> released;
    {
        std::lock_guard lock(mutex_);
        BotRecord* record = find(id);
        if (record == nullptr) return;
        released.swap(record->history);
        record->history_bytes = 0;
    }
    // The lines are freed here, outside the lock.
}

std::optional<std::uint64_t> BotRegistry::generation_of(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const BotRecord* record = find(id);
    if (record == nullptr) return std::nullopt;
    return record->generation;
}

std::optional<std::size_t> BotRegistry::history_bytes(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const BotRecord* record = find(id);
    if (record == nullptr) return std::nullopt;
    return record->history_bytes;
}

template <class Make>
void BotRegistry::replace_status(EventSink& sink, std::string_view id, std::uint64_t generation,
                                 std::string reason, Make make) {
    BotStatus changed;
    {
        std::lock_guard lock(mutex_);
        BotRecord* record = find(id);
        if (record == nullptr || record->generation != generation) return;
        BotStatus next = make(record->status);
        if (next == record->status) return;
        record->status = next;
        changed = std::move(next);
    }
    sink.on_event(StatusEvent{std::string(id), std::move(changed), std::move(reason)});
}

void BotRegistry::set_status(EventSink& sink, std::string_view id, std::uint64_t generation,
                             BotStatus status, std::string reason) {
    replace_status(sink, id, generation, std::move(reason),
                   [&](const BotStatus&) { return std::move(status); });
}

void BotRegistry::set_stopped(EventSink& sink, std::string_view id, std::uint64_t generation,
                              std::string detail, std::string reason) {
    replace_status(sink, id, generation, std::move(reason), [&](const BotStatus& old) {
        BotStatus status;
        status.state = BotState::stopped;
        status.detail = std::move(detail);
        status.reconnects = old.reconnects;
        return status;
    });
}

void BotRegistry::record_line(EventSink& sink, std::string_view id, std::uint64_t generation,
                              ChatKind kind, mc::Spans spans, std::uint64_t ts_ms) {
    if (spans.empty()) return;
    ChatLine line{ts_ms, kind, limit_spans(std::move(spans))};
    const std::size_t size = line_size(line);
    {
        std::lock_guard lock(mutex_);
        BotRecord* record = find(id);
        if (record == nullptr || record->generation != generation) return;
        line.alert = alert_words_.marks(line);
        auto& history = record->history;
        while (!history.empty() && (history.size() >= kMaxHistoryLines ||
                                    record->history_bytes + size > kMaxHistoryBytes)) {
            record->history_bytes -= line_size(history.front());
            history.pop_front();
        }
        history.push_back(line);
        record->history_bytes += size;
    }
    sink.on_event(ChatEvent{std::string(id), std::move(line)});
}

void BotRegistry::set_alert_words(AlertWords words) {
    std::lock_guard lock(mutex_);
    alert_words_ = std::move(words);
    for (auto& [id, record] : entries_) {
        for (ChatLine& line : record.history)
            line.alert = alert_words_.marks(line);
    }
}

namespace {

SteadyClock::duration spacing_of(const CoreConfig& config) {
    auto spacing = std::chrono::duration_cast<SteadyClock::duration>(config.connect_spacing);
    return std::max(spacing, SteadyClock::duration::zero());
}

}  // namespace

CoreShared::CoreShared(CoreConfig config_in, std::shared_ptr<BotRegistry> registry_in,
                       std::shared_ptr<EventSink> sink_in, SteadyClock::time_point now)
    : config(std::move(config_in)),
      next_slot(now),
      connect_spacing(spacing_of(config)),
      phrases(PhraseMatchers::compile(config)),
      registry(std::move(registry_in)),
      sink(std::move(sink_in)) {
    // The first attempt must not wait; "now minus spacing" when representable.
    if (now.time_since_epoch() >= SteadyClock::duration::min() + connect_spacing) {
        next_slot = now - connect_spacing;
    }
}

SteadyClock::time_point CoreShared::reserve_slot(SteadyClock::time_point now) {
    const SteadyClock::time_point slot = std::max(now, next_slot);
    next_slot = slot + connect_spacing;
    return slot;
}

bool CoreShared::give_back_slot(SteadyClock::time_point slot) {
    if (next_slot != slot + connect_spacing) return false;
    next_slot = slot;
    return true;
}

}  // namespace afk
