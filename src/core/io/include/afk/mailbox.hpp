// The command channel of one bot task: unbounded and single-threaded (the
// runtime and every bot task run on the core thread). The runtime holds the
// sending side, the bot task the receiving side.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "afk/commands.hpp"

namespace afk {

class BotMailbox {
  public:
    // Sender side. A command for a receiver that is gone is dropped (and any
    // text in it wiped by its destructor).
    void push(BotCommand c) {
        if (closed_ || receiver_gone_) return;
        queue_.push_back(std::move(c));
        notify();
    }
    // The sender is dropped: the receiver sees the channel close.
    void close() {
        closed_ = true;
        notify();
    }
    // The sender is live while it is not dropped and a receiver listens.
    bool live() const { return !closed_ && !receiver_gone_; }

    // Receiver side.
    std::optional<BotCommand> try_pop() {
        if (queue_.empty()) return std::nullopt;
        BotCommand c = std::move(queue_.front());
        queue_.pop_front();
        return c;
    }
    // When a start waits behind whatever ended the task (a stop right before
    // it), takes it and what came before it: the task begins again.
    bool take_pending_start() {
        for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
            if (std::holds_alternative<BotStop>(*it)) return false;
            if (std::holds_alternative<BotStart>(*it)) {
                queue_.erase(queue_.begin(), it.base());
                return !closed_;
            }
        }
        return false;
    }
    // Closed and drained: the receiver treats it as Stop.
    bool closed() const { return closed_ && queue_.empty(); }
    // Called after every push or close; the waiting task wakes up with it.
    void set_waker(std::function<void()> waker) { waker_ = std::move(waker); }
    void receiver_done() {
        receiver_gone_ = true;
        waker_ = nullptr;
        queue_.clear();
    }

  private:
    void notify() {
        if (waker_) waker_();
    }

    std::deque<BotCommand> queue_;
    std::function<void()> waker_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

}  // namespace afk
