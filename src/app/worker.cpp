#include "afk/app/worker.hpp"

#include <vector>

namespace afk::app {

Worker::Worker() : thread_([this] { run(); }) {}

Worker::~Worker() {
    stop();
}

void Worker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (!stopping_) {
            tasks_.emplace(Clock::time_point::min(), std::move(task));
            cv_.notify_all();
            return;
        }
    }
    task();
}

void Worker::after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    tasks_.emplace(Clock::now() + delay, std::move(task));
    cv_.notify_all();
}

void Worker::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Worker::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (stopping_) {
            // Posted tasks are owed; timed ones are not.
            std::vector<std::function<void()>> owed;
            for (auto& [due, task] : tasks_)
                if (due == Clock::time_point::min()) owed.push_back(std::move(task));
            tasks_.clear();
            lock.unlock();
            for (auto& task : owed)
                task();
            return;
        }
        if (tasks_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const auto due = tasks_.begin()->first;
        if (due != Clock::time_point::min() && Clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace afk::app
