// What the core's parts share: the per-account status and chat history
// table, the compiled login phrases and the connect queue. Includes the
// configuration, the control messages and the events it is built on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "afk/chat.hpp"
#include "afk/commands.hpp"
#include "afk/config.hpp"
#include "afk/events.hpp"
#include "afk/phrases.hpp"
#include "mcproto/text.hpp"

namespace afk {

using SteadyClock = std::chrono::steady_clock;

// Limits of one account's history and of one line in it.
inline constexpr std::size_t kMaxHistoryLines = 1000;
inline constexpr std::size_t kMaxHistoryBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxLineSpans = 256;
inline constexpr std::size_t kMaxLineTextBytes = 8192;
inline constexpr std::string_view kEllipsis = "\u2026";

// The history's size estimate of one line.
std::size_t line_size(const ChatLine& line);

// The recording limits applied to a line's spans: span count, text budget,
// empty spans removed.
mc::Spans limit_spans(mc::Spans spans);

struct BotRecord {
    BotStatus status;
    std::deque<ChatLine> history;  // oldest first
    std::uint64_t generation = 0;
    std::size_t history_bytes = 0;
};

// Per-account status and chat history, shared by the core and the
// application under one mutex. No event is emitted while it is held.
class BotRegistry {
  public:
    explicit BotRegistry(std::uint64_t max_accounts) : max_accounts_(max_accounts) {}
    BotRegistry(const BotRegistry&) = delete;
    BotRegistry& operator=(const BotRegistry&) = delete;

    // Creates a fresh record (new generation) when the id has none and the
    // limit allows it. False when the record is refused by the limit.
    bool ensure_record(std::string_view id);
    // Forgets the account; false when it had no record.
    bool remove(std::string_view id);

    // (id, status) in account order.
    std::vector<std::pair<std::string, BotStatus>> statuses() const;
    std::optional<BotStatus> status(std::string_view id) const;
    // Oldest first; empty for an unknown id.
    std::vector<ChatLine> history(std::string_view id) const;
    // Empties the history and releases its storage.
    void clear_history(std::string_view id);
    std::optional<std::uint64_t> generation_of(std::string_view id) const;
    std::optional<std::size_t> history_bytes(std::string_view id) const;

    // Replaces the status of the record with this id and generation; emits
    // Status, carrying `reason`, when anything changed.
    void set_status(EventSink& sink, std::string_view id, std::uint64_t generation,
                    BotStatus status, std::string reason = {});
    // State stopped with the detail; times, ping and server cleared;
    // reconnects kept.
    void set_stopped(EventSink& sink, std::string_view id, std::uint64_t generation,
                     std::string detail, std::string reason = {});
    // Appends a line (after the recording limits) to the record with this id
    // and generation, evicting the oldest lines as needed; emits Chat. An empty
    // span list records nothing. ts_ms is the wall clock, read by the caller.
    void record_line(EventSink& sink, std::string_view id, std::uint64_t generation, ChatKind kind,
                     mc::Spans spans, std::uint64_t ts_ms);
    // Lines are marked with these words as they are recorded; the lines
    // already in every history are marked afresh.
    void set_alert_words(AlertWords words);

  private:
    BotRecord* find(std::string_view id);
    const BotRecord* find(std::string_view id) const;
    // Replaces the status of the matching record with make(old status) and
    // emits Status after unlocking when it changed.
    template <class Make>
    void replace_status(EventSink& sink, std::string_view id, std::uint64_t generation,
                        std::string reason, Make make);

    mutable std::mutex mutex_;
    std::vector<std::string> order_;
    std::map<std::string, BotRecord, std::less<>> entries_;
    std::uint64_t max_accounts_;
    std::uint64_t next_generation_ = 1;
    AlertWords alert_words_;
};

// State every bot task shares. Used on the core thread only, so next_slot
// needs no lock; times come in from the caller.
struct CoreShared {
    CoreShared(CoreConfig config, std::shared_ptr<BotRegistry> registry,
               std::shared_ptr<EventSink> sink, SteadyClock::time_point now);

    CoreConfig config;
    SteadyClock::time_point next_slot;
    SteadyClock::duration connect_spacing;
    PhraseMatchers phrases;
    std::shared_ptr<BotRegistry> registry;
    std::shared_ptr<EventSink> sink;
    // Runs work on the core thread; callable from any thread, and a no-op
    // once the core has ended (set by the runtime).
    std::function<void(std::function<void()>)> post;

    // The start time of the next connection attempt: the later of now and
    // next_slot. Attempts of all accounts start connect_spacing apart.
    SteadyClock::time_point reserve_slot(SteadyClock::time_point now);
    // Returns an unused slot when nobody has reserved after it. True when the
    // slot went back.
    bool give_back_slot(SteadyClock::time_point slot);

    void set_status(std::string_view id, std::uint64_t generation, BotStatus status,
                    std::string reason = {}) {
        registry->set_status(*sink, id, generation, std::move(status), std::move(reason));
    }
    void set_stopped(std::string_view id, std::uint64_t generation, std::string detail,
                     std::string reason = {}) {
        registry->set_stopped(*sink, id, generation, std::move(detail), std::move(reason));
    }
    void record_line(std::string_view id, std::uint64_t generation, ChatKind kind, mc::Spans spans,
                     std::uint64_t ts_ms) {
        registry->record_line(*sink, id, generation, kind, std::move(spans), ts_ms);
    }
};

}  // namespace afk
