// The line channel between the program and its window process: one JSON
// object per line over a socket, read and written on the GLib main loop so
// neither side's GTK thread ever waits on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>

#include <nlohmann/json.hpp>

#include "channel_reader.hpp"

namespace tarn::shell {

// A string member of a message, or `fallback`; never throws on bad input.
std::string string_field(const nlohmann::json& message, const char* key,
                         const std::string& fallback = {});

// Requests sent over the channel, each waiting for the message that answers
// it: both carry the request's "id".
template <class Done>
class PendingReplies {
  public:
    // The id the request is to carry.
    std::uint64_t add(Done done) {
        const std::uint64_t id = ++last_id_;
        waiting_.emplace(id, std::move(done));
        return id;
    }
    // The one `message` answers, taken out; nothing for an id that is not a
    // waiting request's.
    std::optional<Done> take(const nlohmann::json& message) {
        auto id = message.find("id");
        if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
        auto it = waiting_.find(id->template get<std::uint64_t>());
        if (it == waiting_.end()) return std::nullopt;
        Done done = std::move(it->second);
        waiting_.erase(it);
        return done;
    }
    // Every one still waiting, taken out (the channel ends).
    std::map<std::uint64_t, Done> take_all() { return std::exchange(waiting_, {}); }

  private:
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, Done> waiting_;
};

// Exit status of a window process whose window could not be made.
inline constexpr int kWindowFailedStatus = 3;

class WindowChannel {
  public:
    // Called on the main thread with each message; the message may carry a
    // password, and is wiped after the call.
    using OnMessage = std::function<void(nlohmann::json& message)>;
    // Called once when the channel ends: empty text for a clean end of input.
    using OnClosed = std::function<void(const std::string& error)>;

    // Takes the socket fd (made non-blocking here).
    WindowChannel(int fd, OnMessage on_message, OnClosed on_closed);
    ~WindowChannel();
    WindowChannel(const WindowChannel&) = delete;
    WindowChannel& operator=(const WindowChannel&) = delete;

    // Queues one message; dropped after the channel has ended.
    void send(const nlohmann::ordered_json& message);
    // Queues one message already written as a line (no newline); wipes `line`.
    void send_line(std::string& line);
    bool open() const { return fd_ >= 0; }

  private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    void flush();
    void close_with(const std::string& error);
    bool handle_lines();

    int fd_;
    OnMessage on_message_;
    OnClosed on_closed_;
    guint read_source_ = 0;
    guint write_source_ = 0;
    ChannelReader in_;
    std::string out_;
    // Guards against this object being deleted by its own callbacks.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarn::shell
