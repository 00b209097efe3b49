#include "afk/clock.hpp"

#include <mutex>

namespace afk {

namespace {

struct ScaleState {
    std::mutex mu;
    double factor = 1.0;
    std::chrono::steady_clock::time_point real_base{};
    std::chrono::steady_clock::time_point scaled_base{};
};

ScaleState& scale_state() {
    static ScaleState s;
    return s;
}

std::atomic<std::int64_t> g_wall_shift_ms{0};

}  // namespace

CoreClock::time_point CoreClock::now() {
    auto& s = scale_state();
    std::lock_guard lock(s.mu);
    auto real = std::chrono::steady_clock::now();
    if (s.factor == 1.0) return s.scaled_base + (real - s.real_base);
    auto elapsed = std::chrono::duration<double>(real - s.real_base) * s.factor;
    return s.scaled_base + std::chrono::duration_cast<duration>(elapsed);
}

void CoreClock::set_scale(double factor) {
    auto& s = scale_state();
    auto current = now();
    std::lock_guard lock(s.mu);
    s.scaled_base = current;
    s.real_base = std::chrono::steady_clock::now();
    s.factor = factor;
}

void CoreClock::advance(duration d) {
    auto& s = scale_state();
    std::lock_guard lock(s.mu);
    s.scaled_base += d;
}

double CoreClock::scale() {
    auto& s = scale_state();
    std::lock_guard lock(s.mu);
    return s.factor;
}

void CoreClock::shift_wall(std::chrono::milliseconds offset) {
    g_wall_shift_ms.fetch_add(offset.count());
}

std::uint64_t CoreClock::wall_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count() +
              g_wall_shift_ms.load();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

CoreClock::duration CoreWaitTraits::to_wait_duration(const CoreClock::duration& d) {
    const double f = CoreClock::scale();
    if (f == 1.0) return d;
    return std::chrono::duration_cast<CoreClock::duration>(std::chrono::duration<double>(d) / f);
}

CoreClock::duration CoreWaitTraits::to_wait_duration(const CoreClock::time_point& t) {
    return to_wait_duration(t - CoreClock::now());
}

}  // namespace afk
