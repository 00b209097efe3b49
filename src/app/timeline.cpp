/*
 * Keeps, per account, a list of periods spent in one state, and saves it as JSON. record closes
 * the open period and starts the next when the state changes, then asks for a delayed save; while
 * some account is running, each timed save schedules another. On disk the open period is written
 * as if it ended at the moment of saving, so after a restart all loaded periods are closed. mu_
 * guards the data and save_mu_ orders the writes; where both are needed, save_mu_ is taken first.
 */
#include "afk/app/timeline.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "afk/app/app.hpp"

namespace afk::app {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The states that can be read back from a file. A PeriodState missing here would still be written,
// but its name would then make parse_history reject the whole file.
constexpr PeriodState kPeriodStates[] = {PeriodState::online,       PeriodState::connecting,
                                         PeriodState::reconnecting, PeriodState::paused,
                                         PeriodState::stopped,      PeriodState::error};

std::optional<PeriodState> period_state_named(std::string_view name) {
    for (PeriodState s : kPeriodStates)
        if (period_state_name(s) == name) return s;
    return std::nullopt;
}

// Without control characters (a server's kick text may hold some; each would
// take six bytes in the file) and cut at a character boundary, so that the
// record stays valid UTF-8.
std::string bounded_reason(std::string_view raw) {
    std::string reason = clean_chat_text(raw);
    if (reason.size() <= kMaxReasonBytes) return reason;
    // reason[cut] is the first byte to be dropped. While it is a continuation byte the cut lies
    // inside a character, so it moves back until that whole character is dropped.
    std::size_t cut = kMaxReasonBytes;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80)
        --cut;
    reason.resize(cut);
    return reason;
}

// What a period takes in the file at most: its fields pretty-printed, and
// its reason with every byte escaped twice over (a quote or a backslash).
std::size_t period_bytes(const Period& p) {
    constexpr std::size_t kFields = 160;
    // A reason of 10 bytes counts as 160 + 20 = 180.
    return kFields + 2 * p.reason.size();
}

// Each key must be present, though reason may be null. Negative or fractional times fail the
// unsigned test, and a period may have zero length but may not end before it starts.
std::optional<Period> parse_period(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto from = j.find("from");
    auto to = j.find("to");
    auto state = j.find("state");
    auto reason = j.find("reason");
    if (from == j.end() || !from->is_number_unsigned() || to == j.end() ||
        !to->is_number_unsigned() || state == j.end() || !state->is_string() || reason == j.end() ||
        !(reason->is_null() || reason->is_string()))
        return std::nullopt;
    auto named = period_state_named(state->get_ref<const std::string&>());
    if (!named) return std::nullopt;
    Period p;
    p.from = from->get<std::uint64_t>();
    p.to = to->get<std::uint64_t>();
    p.state = *named;
    // Bounded again on reading, so a file edited by hand cannot bring in a reason longer than
    // record would store.
    if (reason->is_string()) p.reason = bounded_reason(reason->get_ref<const std::string&>());
    if (p.to < p.from) return std::nullopt;
    return p;
}

}  // namespace

// Several bot states share one period state, so going from queued through authenticating to
// navigating stays a single period in record.
PeriodState period_state(BotState state) {
    switch (state) {
        case BotState::online: return PeriodState::online;
        case BotState::queued:
        case BotState::connecting:
        case BotState::authenticating:
        case BotState::navigating: return PeriodState::connecting;
        case BotState::waiting: return PeriodState::reconnecting;
        case BotState::paused: return PeriodState::paused;
        case BotState::error: return PeriodState::error;
        case BotState::stopped: break;
    }
    return PeriodState::stopped;
}

// These names are the file format: changing one makes files already written with it unreadable to
// period_state_named.
std::string_view period_state_name(PeriodState state) {
    switch (state) {
        case PeriodState::online: return "online";
        case PeriodState::connecting: return "connecting";
        case PeriodState::reconnecting: return "reconnecting";
        case PeriodState::paused: return "paused";
        case PeriodState::error: return "error";
        case PeriodState::stopped: break;
    }
    return "stopped";
}

ordered_json to_json(const Period& p) {
    ordered_json j = ordered_json::object();
    j["from"] = p.from;
    j["to"] = p.to;
    j["state"] = std::string(period_state_name(p.state));
    // An empty reason becomes null, which parse_period reads back as empty.
    j["reason"] = p.reason.empty() ? ordered_json(nullptr) : ordered_json(p.reason);
    return j;
}

ordered_json history_to_json(const History& history) {
    ordered_json j = ordered_json::object();
    for (const auto& [id, periods] : history) {
        ordered_json list = ordered_json::array();
        for (const auto& p : periods)
            list.push_back(to_json(p));
        j[id] = std::move(list);
    }
    return j;
}

std::optional<History> parse_history(const std::string& text) {
    json j = parse_store_json(text);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    History out;
    for (const auto& [id, list] : j.items()) {
        if (!list.is_array()) return std::nullopt;
        std::vector<Period> periods;
        for (const auto& e : list) {
            auto p = parse_period(e);
            // Periods must be in order and must not overlap. Touching is allowed, because record
            // ends one period and starts the next at the same instant: 0-100 then 100-200 passes,
            // 0-100 then 90-200 rejects the file.
            if (!p || (!periods.empty() && p->from < periods.back().to)) return std::nullopt;
            periods.push_back(std::move(*p));
        }
        out.emplace(id, std::move(periods));
    }
    return out;
}

Loaded<History> load_history(const fs::path& dir) {
    auto file = read_store_file(dir / kHistoryFile);
    if (!file.present) return {{}, false};
    if (!file.text) return {{}, true};
    auto history = parse_history(*file.text);
    if (!history) return {{}, true};
    return {std::move(*history), false};
}

// last_now_ is initialised by calling clock_, so the class must declare clock_ before it. Periods
// of ids not in account_ids are left behind, and the next save drops them from the file.
Timeline::Timeline(fs::path dir, Loaded<History> loaded,
                   const std::vector<std::string>& account_ids, Scheduler& scheduler,
                   WallClock clock)
    : dir_(std::move(dir)),
      scheduler_(scheduler),
      clock_(std::move(clock)),
      last_now_(clock_()),
      malformed_(loaded.malformed) {
    const std::uint64_t now = last_now_;
    for (auto& [id, periods] : loaded.value) {
        if (std::find(account_ids.begin(), account_ids.end(), id) == account_ids.end()) continue;
        // A period from a clock that was ahead ends now at the latest.
        std::erase_if(periods, [now](const Period& p) { return p.from > now; });
        // With now at 1000, a period 900-1200 becomes 900-1000, while 1100-1200 was erased above.
        for (auto& p : periods)
            p.to = std::min(p.to, now);
        Account& a = accounts_[id];
        a.closed = std::move(periods);
        prune_locked(a, now);
    }
}

// Call with mu_ held. If the last time was 1000 and the clock now says 400, this returns 1000
// until the clock has passed it.
std::uint64_t Timeline::now_locked() {
    // A wall clock set back would put periods out of order: it waits here.
    last_now_ = std::max(last_now_, clock_());
    return last_now_;
}

void Timeline::record(const std::string& id, BotState state, std::string_view reason) {
    const PeriodState next = period_state(state);
    std::lock_guard lock(mu_);
    Account& a = accounts_[id];
    // A repeat of the current state changes nothing, so the open period keeps the reason it
    // started with.
    if (a.open && a.open->state == next) return;
    const std::uint64_t now = now_locked();
    if (a.open) {
        // The old period ends at the same now at which the new one starts, which leaves no gap or
        // overlap between them.
        a.open->to = now;
        a.closed.push_back(std::move(*a.open));
    }
    a.open = Period{now, now, next, bounded_reason(reason)};
    prune_locked(a, now);
    schedule_locked(kTimelineSaveDelay);
}

void Timeline::forget(const std::string& id) {
    {
        // The lock ends with this block because save takes mu_ itself.
        std::lock_guard lock(mu_);
        if (accounts_.erase(id) == 0) return;
    }
    save();
}

std::vector<Period> Timeline::periods(const std::string& id, std::chrono::hours hours) const {
    std::lock_guard lock(mu_);
    auto it = accounts_.find(id);
    if (it == accounts_.end()) return {};
    // The same rule as now_locked, but without storing the result, since this method is const.
    const std::uint64_t now = std::max(last_now_, clock_());
    const auto span = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(hours).count());
    const std::uint64_t start = now > span ? now - span : 0;
    std::vector<Period> out;
    auto take = [&](Period p) {
        // With start at 1000, a period 700-1000 is left out and 800-1500 is returned as 1000-1500.
        if (p.to <= start) return;
        p.from = std::max(p.from, start);
        out.push_back(std::move(p));
    };
    for (const auto& p : it->second.closed)
        take(p);
    if (const auto& open = it->second.open) {
        // Works on a copy: the stored period stays open, and its end is set when the state
        // changes.
        Period p = *open;
        p.to = now;
        take(std::move(p));
    }
    return out;
}

void Timeline::prune_locked(Account& a, std::uint64_t now) {
    const auto span = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kTimelineSpan).count());
    const std::uint64_t start = now > span ? now - span : 0;
    std::erase_if(a.closed, [start](const Period& p) { return p.to < start; });
    // The oldest go first, until both the count and the size fit.
    std::size_t count = a.open ? 1 : 0;
    // The open period is counted first and is never removed, so the closed ones share what is left
    // of both limits.
    std::size_t bytes = a.open ? period_bytes(*a.open) : 0;
    // Walks from the newest period to older ones; kept marks the oldest that still fits. The first
    // that does not fit ends the walk, so everything before it goes, even a smaller one, and the
    // history has no hole.
    auto kept = a.closed.end();
    while (kept != a.closed.begin()) {
        const std::size_t more = period_bytes(*std::prev(kept));
        if (count + 1 > kMaxPeriods || bytes + more > kMaxRecordBytes) break;
        ++count;
        bytes += more;
        --kept;
    }
    a.closed.erase(a.closed.begin(), kept);
}

// A paused or reconnecting account counts as running; one without an open period does not. Call
// with mu_ held.
bool Timeline::running_locked() const {
    return std::any_of(accounts_.begin(), accounts_.end(), [](const auto& entry) {
        const auto& open = entry.second.open;
        return open && open->state != PeriodState::stopped && open->state != PeriodState::error;
    });
}

std::optional<std::string> Timeline::save() {
    // Held through the write, so that two saves cannot finish in the wrong order and leave the
    // older snapshot on disk. mu_ is released before the disk work, so record does not wait for
    // it.
    std::lock_guard writing(save_mu_);
    History snapshot;
    bool malformed;
    {
        std::lock_guard lock(mu_);
        const std::uint64_t now = now_locked();
        for (auto& [id, a] : accounts_) {
            prune_locked(a, now);
            auto& list = snapshot[id];
            list = a.closed;
            if (a.open) {
                list.push_back(*a.open);
                list.back().to = now;
            }
        }
        // Taken and cleared under the lock, so that just one save moves the unreadable file aside.
        malformed = malformed_;
        malformed_ = false;
    }
    if (malformed) move_aside(dir_ / kHistoryFile);
    return write_json_file(dir_, kHistoryFile, history_to_json(snapshot));
}

void Timeline::schedule_locked(std::chrono::milliseconds delay) {
    const auto due = std::chrono::steady_clock::now() + delay;
    // A save already due at or before that time will cover this change too.
    if (save_due_ && *save_due_ <= due) return;
    save_due_ = due;
    // The scheduled call is not cancelled when an earlier one replaces it. If one is due at 60 and
    // a change asks for 15, both run, but at 60 on_due no longer finds its time in save_due_ and
    // returns. The callback holds a bare this, so the Timeline must outlive it.
    scheduler_.after(delay, [this, due] { on_due(due); });
}

void Timeline::on_due(std::chrono::steady_clock::time_point due) {
    {
        std::lock_guard lock(mu_);
        if (save_due_ != due) return;  // an earlier save took its place
        // Cleared before saving, so that a change recorded during the write can schedule its own
        // save.
        save_due_.reset();
    }
    if (auto err = save()) std::fprintf(stderr, "history.json yazılamadı: %s\n", err->c_str());
    std::lock_guard lock(mu_);
    // Repeated saves move the open periods' end forward on disk, so a sudden exit loses little
    // more than the time since the last one. Once nothing runs the chain stops, and the next
    // record starts it again.
    if (running_locked()) schedule_locked(kTimelineHeartbeat);
}

}  // namespace afk::app
