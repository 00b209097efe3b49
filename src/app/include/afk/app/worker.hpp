// The application's background work: one thread running tasks in deadline
// order. The application has one for its quick work (chat batches); the
// updater has one for its transfers, which block and so run one at a time
// away from the chat.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace afk::app {

// Runs a task after a delay, off the caller's thread.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

class Worker : public Scheduler {
  public:
    Worker();
    // stop()
    ~Worker() override;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs exactly once: on the worker, or on the caller's thread once the
    // worker has stopped (so an answer owed to someone is never lost).
    void post(std::function<void()> task);
    // Runs once the delay has passed, unless the worker stops first.
    void after(std::chrono::milliseconds delay, std::function<void()> task) override;
    // Runs what was posted, drops what waits for a later time and ends the
    // thread. Idempotent; not from a task.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    // Posted tasks have the earliest possible deadline and run in order.
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the state above exists
};

}  // namespace afk::app
