// Each account's uptime record: the periods it spent online, connecting,
// reconnecting, paused for the game, stopped or in error, each with the
// reason it began, kept in history.json so that it outlives restarts and
// updates. State changes and reasons only: never a chat line or a secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "afk/app/storage.hpp"
#include "afk/app/worker.hpp"
#include "afk/events.hpp"

namespace afk::app {

inline constexpr const char* kHistoryFile = "history.json";
// What is kept of an account: its last seven days, at most this many
// periods and about this many bytes of the file (a flapping connection
// drops its oldest ones first), each reason cut to this many bytes. Three
// accounts at the bound stay well inside the 4 MiB a data file may have.
inline constexpr std::chrono::hours kTimelineSpan{24 * 7};
inline constexpr std::size_t kMaxPeriods = 2000;
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;
inline constexpr std::size_t kMaxReasonBytes = 512;
// A change is written this soon; while an account runs its open period's
// end is written this often, so that a crash leaves a gap, not a period
// that seems to go on.
inline constexpr std::chrono::seconds kTimelineSaveDelay{2};
inline constexpr std::chrono::seconds kTimelineHeartbeat{60};

// The timeline's states: the account's states, with the steps of one
// connection attempt taken together.
enum class PeriodState : std::uint8_t { online, connecting, reconnecting, paused, stopped, error };

PeriodState period_state(BotState state);
std::string_view period_state_name(PeriodState state);

struct Period {
    std::uint64_t from = 0;  // wall-clock ms
    std::uint64_t to = 0;
    PeriodState state = PeriodState::stopped;
    std::string reason;  // empty: none
    friend bool operator==(const Period&, const Period&) = default;
};

// Periods by account id, oldest first.
using History = std::map<std::string, std::vector<Period>>;

// {"from", "to", "state", "reason"} (reason null when empty).
nlohmann::ordered_json to_json(const Period& period);
// history.json: {"<account id>": [period, ...], ...}.
nlohmann::ordered_json history_to_json(const History& history);
// Nullopt when the text is malformed (any bad period, periods out of order).
std::optional<History> parse_history(const std::string& text);
Loaded<History> load_history(const std::filesystem::path& dir);

class Timeline {
  public:
    using WallClock = std::function<std::uint64_t()>;

    // Keeps only the accounts in `account_ids`. Saves go to `scheduler`,
    // which must not run one once the timeline is gone.
    Timeline(
        std::filesystem::path dir, Loaded<History> loaded,
        const std::vector<std::string>& account_ids, Scheduler& scheduler, WallClock clock = [] {
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
        });
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // A status of the account (core thread): a new period when its timeline
    // state changed. `reason`: why it began, if it follows a session's end.
    void record(const std::string& id, BotState state, std::string_view reason);
    // The account is removed: its record goes, and the file is written at once.
    void forget(const std::string& id);
    // The periods of the last `hours`, oldest first, clipped to that window;
    // the open one ends now.
    std::vector<Period> periods(const std::string& id, std::chrono::hours hours) const;
    // Writes history.json now; the file system's error text on failure.
    std::optional<std::string> save();

  private:
    struct Account {
        std::vector<Period> closed;
        std::optional<Period> open;  // `to` unused
    };
    void schedule_locked(std::chrono::milliseconds delay);
    void on_due(std::chrono::steady_clock::time_point due);
    void prune_locked(Account& account, std::uint64_t now);
    bool running_locked() const;
    std::uint64_t now_locked();

    const std::filesystem::path dir_;
    Scheduler& scheduler_;
    WallClock clock_;
    std::mutex save_mu_;  // one write of the file at a time
    mutable std::mutex mu_;
    std::map<std::string, Account> accounts_;
    std::uint64_t last_now_;  // the clock as last read: time never runs back here
    bool malformed_;
    std::optional<std::chrono::steady_clock::time_point> save_due_;
};

}  // namespace afk::app
