// The demo proxy's server, shared by its sources: DemoProxy::Impl (the
// io_context, the listener, the connections and their logs) and Connection,
// one client connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>

#include "afk/chat.hpp"
#include "demoproxy/demo_proxy.hpp"
#include "mcproto/codec.hpp"

namespace demoproxy {

namespace asio = boost::asio;

using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

inline constexpr double kSpawnX = 0.5, kSpawnY = 64.0, kSpawnZ = 0.5;

inline std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using afk::ascii_iequals;

class Connection;

struct DemoProxy::Impl {
    explicit Impl(Options o) : opt(std::move(o)) {}

    awaitable<void> accept_loop();
    void shutdown();
    std::shared_ptr<Connection> find(std::size_t index);
    void post(std::size_t index, std::function<void(Connection&)> fn);
    // Index of the backend called `name` (or whose target id it is), any case.
    std::optional<std::size_t> backend_index(std::string_view name) const;

    template <class F>
    void update(std::size_t index, F&& f) {
        {
            std::lock_guard lock(m);
            f(logs[index]);
        }
        cv.notify_all();
    }

    Options opt;
    std::string error;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    std::future<void> ran;
    std::uint16_t port = 0;

    // Proxy thread only.
    std::vector<std::weak_ptr<Connection>> conns;
    // Players in the game itself (game_join): their logins here are refused.
    std::vector<std::string> in_game_names;
    bool in_game(std::string_view user) const {
        for (const auto& name : in_game_names)
            if (ascii_iequals(name, user)) return true;
        return false;
    }
    std::mt19937_64 rng{std::random_device{}()};

    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::vector<ConnectionLog> logs;
};

// One client connection. Three coroutines share it on the proxy thread: the
// reader runs the protocol script and handles what the client sends, the
// writer drains the outgoing queue, the ticker runs timers and limits. close()
// wakes all three and each ends at its next step.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(DemoProxy::Impl& px, std::size_t index, tcp::socket socket)
        : px_(px),
          opt_(px.opt),
          index_(index),
          socket_(std::move(socket)),
          writer_wake_(socket_.get_executor()),
          ticker_(socket_.get_executor()),
          read_delay_(socket_.get_executor()),
          pw_(512) {}

    void start();
    void close(std::string_view reason);
    bool is_open() const { return !closed_; }
    bool can_send_play() const {
        return !closed_ && !draining_ && state_ == State::Play && !switching_;
    }
    const std::string& user_name() const { return name_; }
    std::optional<std::size_t> backend() const { return backend_; }

    // Actions (proxy thread).
    void system_chat(const Text& text, bool overlay);
    void player_chat(std::string_view sender, std::string_view message, std::int32_t chat_type,
                     const mc::Uuid& sender_uuid, std::int32_t sender_index);
    void title(const Text& text);
    void state_message(std::string_view current, std::string_view target);
    void raw_packet(std::vector<std::uint8_t> packet);
    bool kick(const Text& reason);  // false when already on its way out
    void kill(const Text& message);
    void respawn(std::string_view dimension, std::int64_t seed);
    void teleport(double x, double y, double z, float yaw, float pitch, std::int32_t flags);
    bool start_switch(std::size_t backend);
    void set_silent(bool silent) { silent_ = silent; }
    void set_slow_reads(std::size_t bytes, milliseconds delay);
    std::int32_t next_chat_index() { return chat_sent_++; }

  private:
    struct Packet {
        std::int32_t id = 0;
        std::vector<std::uint8_t> body;
    };

    static awaitable<void> run_reader(std::shared_ptr<Connection> self);
    static awaitable<void> run_writer(std::shared_ptr<Connection> self);
    static awaitable<void> run_ticker(std::shared_ptr<Connection> self);

    awaitable<std::optional<Packet>> next_packet();
    awaitable<bool> login();
    awaitable<bool> verify();
    awaitable<bool> configure(std::size_t backend);
    void enter_play(std::size_t backend);
    awaitable<void> play();
    void on_play(const Packet& p);
    void on_command(std::string_view command);
    void on_login_command(std::string_view password);
    void tick(Clock::time_point now);

    void send();       // frames pw_ into the queue
    void send_auto();  // the same unless silent
    void drain_and_close();
    void set_state(State s);
    std::string reported_target() const;
    void schedule_move();

    DemoProxy::Impl& px_;
    const Options& opt_;
    const std::size_t index_;
    tcp::socket socket_;
    asio::steady_timer writer_wake_;
    asio::steady_timer ticker_;
    asio::steady_timer read_delay_;
    mc::FrameDecoder decoder_;
    mc::Compression send_compression_ = mc::Compression::off();
    mc::PacketWriter pw_;
    std::vector<std::uint8_t> out_;
    std::optional<Clock::time_point> write_started_;
    std::size_t logged_body_bytes_ = 0;
    Clock::time_point last_received_ = Clock::now();

    bool closed_ = false;
    bool draining_ = false;  // kicked: nothing more is sent or handled
    bool close_after_flush_ = false;
    std::optional<Clock::time_point> linger_until_;

    State state_ = State::Handshake;  // what the client sends us now
    // What the client reads our next packet as. It runs ahead of state_:
    // after Login Success, Start Configuration or Finish Configuration has
    // gone out, the client decodes in the new state before we read its
    // acknowledgement. A kick must be encoded for this one.
    State client_reads_ = State::Handshake;
    bool relay_ = false;
    std::string name_;
    mc::Uuid uuid_;
    std::string target_;  // account's target as the plugin knows it
    std::optional<std::size_t> backend_;
    bool switching_ = false;
    std::size_t switch_to_ = 0;
    bool logged_in_ = false;
    bool dead_ = false;
    bool silent_ = false;
    std::size_t slow_bytes_ = 0;
    milliseconds slow_delay_{0};

    std::int32_t teleport_id_ = 0;
    std::int32_t global_index_ = 0;  // chat messages this client has been sent
    std::int32_t chat_sent_ = 0;     // chat messages this player has sent
    std::int64_t keepalive_id_ = 0;
    bool keepalive_pending_ = false;
    std::int32_t ping_id_ = 0;
    std::size_t chatter_step_ = 0;
    Clock::time_point next_keepalive_{};
    Clock::time_point next_ping_{};
    Clock::time_point next_chatter_{};
    std::optional<Clock::time_point> move_at_;
};

}  // namespace demoproxy
