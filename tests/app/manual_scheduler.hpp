// A Scheduler for the application's tests: tasks run only when the test says
// their delay has passed.
#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "afk/app/worker.hpp"

namespace afk::app::test {

class ManualScheduler : public Scheduler {
  public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        tasks.emplace_back(delay, std::move(task));
    }
    void run_all() {
        auto due = std::move(tasks);
        tasks.clear();
        for (auto& [delay, task] : due)
            task();
    }
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
};

}  // namespace afk::app::test
