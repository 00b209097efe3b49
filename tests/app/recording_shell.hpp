// The application's tests' shell.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "afk/app/shell.hpp"

namespace afk::app {

// A shell without a desktop: records what it was asked to do. The window
// flags and the failures are set by the test. Thread-safe.
class RecordingShell : public Shell {
  public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
        std::optional<std::string> page;  // for one page only
    };
    struct Notification {
        std::string title;
        std::string body;
    };

    // Called for every emitted event (the loopback host forwards them).
    void set_event_listener(std::function<void(const Event&)> fn) {
        std::lock_guard lock(mu_);
        listener_ = std::move(fn);
    }

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        record_event(Event{event, payload, std::nullopt});
    }
    void emit_to(const std::string& page, const std::string& event,
                 const nlohmann::ordered_json& payload) override {
        record_event(Event{event, payload, page});
    }
    void record_event(const Event& e) {
        std::function<void(const Event&)> listener;
        {
            std::lock_guard lock(mu_);
            if (!window) return;
            if (record) events_.push_back(e);
            listener = listener_;
        }
        if (listener) listener(e);
    }
    bool window_exists() override { return window; }
    bool window_visible() override { return window && visible; }
    bool window_minimized() override { return minimized; }
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mu_);
        if (record) notifications_.push_back({title, body});
    }
    void set_tray_tooltip(const std::string& text) override {
        std::lock_guard lock(mu_);
        tooltip_ = text;
    }
    std::optional<std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mu_);
        if (open_error) return open_error;
        opened_.push_back(url);
        return std::nullopt;
    }
    std::optional<std::string> set_autostart(bool enabled) override {
        std::lock_guard lock(mu_);
        if (autostart_error) return autostart_error;
        autostart_ = enabled;
        return std::nullopt;
    }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void request_restart() override { restarts++; }

    std::vector<Event> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<Notification> notifications() {
        std::lock_guard lock(mu_);
        return notifications_;
    }
    std::string tooltip() {
        std::lock_guard lock(mu_);
        return tooltip_;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mu_);
        return opened_;
    }
    bool autostart() {
        std::lock_guard lock(mu_);
        return autostart_;
    }

    // Set before use, or between steps of a test.
    std::atomic<bool> window{true};
    std::atomic<bool> record{true};  // keep events and notifications for inspection
    std::atomic<bool> visible{false};
    std::atomic<bool> minimized{false};
    std::atomic<int> restarts{0};
    std::optional<std::string> open_error;
    std::optional<std::string> autostart_error;

  private:
    std::mutex mu_;
    std::function<void(const Event&)> listener_;
    std::vector<Event> events_;
    std::vector<Notification> notifications_;
    std::string tooltip_;
    std::vector<std::string> opened_;
    bool autostart_ = false;
};

}  // namespace afk::app
