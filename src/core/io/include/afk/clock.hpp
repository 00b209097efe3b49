// The clocks of the core. Production runs them at real speed; tests scale
// the monotonic clock (so 60 s of reconnect delay pass in a fraction of a
// second) and step the wall clock (to simulate a sleep).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace afk {

struct CoreClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr bool is_steady = true;

    static time_point now();

    // Test hooks: monotonic time runs `factor` times faster than real time
    // from the moment of the call; the wall clock is shifted by `offset`.
    static void set_scale(double factor);
    // Monotonic time jumps ahead by `d` at once (long stretches in steps
    // small enough that no timer reads them as a sleep).
    static void advance(duration d);
    static double scale();
    static void shift_wall(std::chrono::milliseconds offset);
    // Unix milliseconds (0 before 1970), including the test shift.
    static std::uint64_t wall_ms();
};

// Asio wait traits for timers on CoreClock: a scaled duration becomes the
// shorter real wait.
struct CoreWaitTraits {
    static CoreClock::duration to_wait_duration(const CoreClock::duration& d);
    static CoreClock::duration to_wait_duration(const CoreClock::time_point& t);
};

}  // namespace afk
