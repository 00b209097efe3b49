// The clocks of the core. Each core runs on the time source it was started
// with: real time in the program; tests and benchmarks pass an adjustable one
// (monotonic time scaled so 60 s of reconnect delay pass in a fraction of a
// second, stepped ahead, or a wall clock shifted to simulate a sleep).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace afk {

using MonoDuration = std::chrono::steady_clock::duration;
using MonoTime = std::chrono::steady_clock::time_point;

class TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual MonoTime now() const = 0;
    // Unix milliseconds (0 before 1970).
    virtual std::uint64_t wall_ms() const = 0;
    // The real wait that lets `d` pass on this source.
    virtual MonoDuration real_wait(MonoDuration d) const = 0;
};

// A time source whose monotonic clock can run faster than real time or jump
// ahead, and whose wall clock can be shifted. Thread-safe.
class AdjustableTime : public TimeSource {
  public:
    MonoTime now() const override;
    std::uint64_t wall_ms() const override;
    MonoDuration real_wait(MonoDuration d) const override;

    // From now on monotonic time runs `factor` times faster than real time.
    void set_scale(double factor);
    // Monotonic time jumps ahead by `d` at once.
    void advance(MonoDuration d);
    void shift_wall(std::chrono::milliseconds offset);

  private:
    MonoTime now_locked() const;
    mutable std::mutex mu_;
    double factor_ = 1.0;
    MonoTime real_base_ = std::chrono::steady_clock::now();
    MonoTime scaled_base_ = real_base_;
    std::int64_t wall_shift_ms_ = 0;
};

// The clock of the core's timers and code: the time source of the calling
// thread (the core thread sets its own), real time on any other thread.
struct CoreClock {
    using duration = MonoDuration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = MonoTime;
    static constexpr bool is_steady = true;

    static time_point now();
    static std::uint64_t wall_ms();

    // Sets the calling thread's source (null: real time). The source must
    // outlive its use on the thread.
    static void use_on_this_thread(const TimeSource* source);
};

// Asio wait traits for timers on CoreClock: a scaled duration becomes the
// shorter real wait.
struct CoreWaitTraits {
    static CoreClock::duration to_wait_duration(const CoreClock::duration& d);
    static CoreClock::duration to_wait_duration(const CoreClock::time_point& t);
};

}  // namespace afk
