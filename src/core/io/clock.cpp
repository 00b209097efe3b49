#include "afk/clock.hpp"

namespace afk {

namespace {

// Null on every thread but a core's that was given a source: real time
// costs no lock and no indirection.
thread_local const TimeSource* t_source = nullptr;

std::uint64_t system_wall_ms(std::int64_t shift_ms) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    shift_ms;
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

MonoTime AdjustableTime::now_locked() const {
    const auto real = std::chrono::steady_clock::now();
    if (factor_ == 1.0) return scaled_base_ + (real - real_base_);
    const auto elapsed = std::chrono::duration<double>(real - real_base_) * factor_;
    return scaled_base_ + std::chrono::duration_cast<MonoDuration>(elapsed);
}

MonoTime AdjustableTime::now() const {
    std::lock_guard lock(mu_);
    return now_locked();
}

std::uint64_t AdjustableTime::wall_ms() const {
    std::lock_guard lock(mu_);
    return system_wall_ms(wall_shift_ms_);
}

MonoDuration AdjustableTime::real_wait(MonoDuration d) const {
    std::lock_guard lock(mu_);
    if (factor_ == 1.0) return d;
    return std::chrono::duration_cast<MonoDuration>(std::chrono::duration<double>(d) / factor_);
}

void AdjustableTime::set_scale(double factor) {
    std::lock_guard lock(mu_);
    scaled_base_ = now_locked();
    real_base_ = std::chrono::steady_clock::now();
    factor_ = factor;
}

void AdjustableTime::advance(MonoDuration d) {
    std::lock_guard lock(mu_);
    scaled_base_ += d;
}

void AdjustableTime::shift_wall(std::chrono::milliseconds offset) {
    std::lock_guard lock(mu_);
    wall_shift_ms_ += offset.count();
}

CoreClock::time_point CoreClock::now() {
    return t_source ? t_source->now() : std::chrono::steady_clock::now();
}

std::uint64_t CoreClock::wall_ms() {
    return t_source ? t_source->wall_ms() : system_wall_ms(0);
}

void CoreClock::use_on_this_thread(const TimeSource* source) {
    t_source = source;
}

CoreClock::duration CoreWaitTraits::to_wait_duration(const CoreClock::duration& d) {
    return t_source ? t_source->real_wait(d) : d;
}

CoreClock::duration CoreWaitTraits::to_wait_duration(const CoreClock::time_point& t) {
    return to_wait_duration(t - CoreClock::now());
}

}  // namespace afk
