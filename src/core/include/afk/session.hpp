// One connection of one account, as a state machine fed from outside: the
// driver hands it bytes, commands and the time, and takes the bytes to send,
// the statuses and lines to show, the next wake-up instant and, at the end,
// the outcome. It never touches a socket, reads a clock or writes shared
// state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "afk/chat.hpp"
#include "afk/commands.hpp"
#include "afk/config.hpp"
#include "afk/events.hpp"
#include "afk/packets.hpp"
#include "afk/phrases.hpp"
#include "mcproto/buf.hpp"
#include "mcproto/codec.hpp"
#include "mcproto/text.hpp"

namespace afk {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// The two clocks a session reads, sampled by the driver.
struct Moment {
    Instant mono;
    std::uint64_t wall_ms = 0;  // Unix milliseconds
};

// A kick that says the account is in the game elsewhere: the user has logged
// in with it (a duplicate login took its place), or the network refuses a
// second login while that one lasts (already connected).
enum class GameKick : std::uint8_t { none, duplicate_login, already_connected };

struct EndReason {
    enum class Kind : std::uint8_t { Disconnected, Stopped, Fatal };
    Kind kind = Kind::Disconnected;
    std::string message;
    bool immediate = false;          // Disconnected only: reconnect at once (after a sleep)
    GameKick game = GameKick::none;  // Disconnected only

    static EndReason disconnected(std::string m, bool immediate = false) {
        return {Kind::Disconnected, std::move(m), immediate};
    }
    static EndReason game_kick(GameKick game, std::string m) {
        return {Kind::Disconnected, std::move(m), false, game};
    }
    static EndReason stopped() { return {Kind::Stopped, {}, false}; }
    static EndReason fatal(std::string m) { return {Kind::Fatal, std::move(m), false}; }
};

struct SessionOutcome {
    EndReason reason;
    bool password_sent = false;
    bool login_confirmed = false;
    Millis online{0};
};

// What the bot loop hands a session for one connection.
struct SessionAccount {
    std::string id;
    std::string username;
    std::optional<SecretString> password;
    std::string target_id;
    std::optional<std::string> target_server;
    std::vector<std::string> target_commands;
    std::vector<std::string> after_commands;
    std::vector<SecretString> secrets;  // masked in everything shown
    std::uint64_t generation = 0;
    std::uint32_t reconnects = 0;
};

// What a session shows, in the order it happened: a changed status of the
// account, or a line of its history. Secrets are already masked.
using SessionEvent = std::variant<BotStatus, ChatLine>;

// Where the connection is on its way to the target server. Every change goes
// through Session::enter; see session.cpp for the transitions.
enum class Phase : std::uint8_t { Idle, AwaitLogin, LoginDone, Navigating, AwaitRouting, Online };

struct WorldId {
    std::optional<std::string> dimension;
    std::int64_t seed = 0;
    friend bool operator==(const WorldId&, const WorldId&) = default;
};

class Session {
  public:
    static constexpr auto kConnectTimeout = std::chrono::seconds(10);
    static constexpr auto kFlushTimeout = std::chrono::seconds(10);
    static constexpr auto kSilenceLimit = std::chrono::seconds(30);
    static constexpr auto kShutdownBound = std::chrono::milliseconds(500);

    // What the session would otherwise draw itself, handed in so that it
    // stays pure: the seed of the chat salts and the nonce of its answer to
    // the proxy's hello.
    struct Random {
        std::uint64_t salt_seed = 0;
        std::array<std::uint8_t, 16> client_nonce{};
    };

    // config and phrases outlive the session (they belong to the core).
    Session(const CoreConfig& config, const PhraseMatchers& phrases, SessionAccount account,
            const Random& random);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // --- driver interface -------------------------------------------------
    // Status connecting; called before the TCP connect starts.
    void on_connecting(const Moment& now);
    // The TCP connection is up: queues Handshake and Login Start.
    void on_connected(const Moment& now);
    // Connect, read or write failed, or the stream ended: ends the session.
    void on_transport_error(std::string message);
    // Spare capacity of the receive buffer to read into.
    std::span<std::uint8_t> read_buffer();
    // n bytes were read into read_buffer(); n == 0 is the end of the stream.
    void on_read(std::size_t n, const Moment& now);
    void on_command(BotCommand command, const Moment& now);
    void on_tick(const Moment& now);
    // Bytes waiting to be written, in order.
    std::span<const std::uint8_t> output() const { return out_; }
    // The whole output was written: clears it (and wipes it after secrets).
    void on_flushed();
    // Earliest instant at which on_tick must run.
    Instant next_wakeup() const;
    bool ended() const { return end_.has_value(); }
    const std::optional<EndReason>& end_reason() const { return end_; }
    SessionOutcome outcome(const Moment& now) const;
    // The events queued since the last call, oldest first; the driver hands
    // them on after every call above.
    std::vector<SessionEvent> take_events();
    const std::string& account_id() const { return acct_.id; }
    std::uint64_t generation() const { return acct_.generation; }

    // --- observation (tests, benchmarks) -----------------------------------
    Phase phase() const { return static_cast<Phase>(phase_.index()); }
    // The last status queued; none before on_connecting.
    const std::optional<BotStatus>& status() const { return status_; }
    ProtocolState protocol_state() const { return state_; }
    const mc::FrameDecoder& decoder() const { return decoder_; }
    const mc::PacketWriter& writer() const { return writer_; }
    const std::vector<std::uint8_t>& queue() const { return out_; }

  private:
    // Each phase's own fields, in the order of Phase. Entering a phase starts
    // them afresh, so none outlives its phase.
    struct Idle {};
    struct AwaitLogin {
        Instant deadline;
        bool password_sent = false;
    };
    struct LoginDone {
        Instant deadline;
    };
    struct Navigating {
        std::size_t index = 0;             // the next target command
        std::optional<Instant> next_send;  // none while not in play
        std::optional<Instant> arrival;    // after the last command
        bool switched = false;             // the server changed on the way
    };
    struct AwaitRouting {
        std::optional<Instant> deadline;  // none once the proxy has spoken
    };
    struct Online {
        std::deque<std::string> after_queue;
        std::optional<Instant> after_at;
        std::optional<Instant> return_at;
        bool gave_up = false;  // the proxy has no target: the line was shown
    };
    using PhaseState = std::variant<Idle, AwaitLogin, LoginDone, Navigating, AwaitRouting, Online>;
    template <Phase P, class Fields>
    static constexpr bool kFieldsOf =
        std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(P), PhaseState>, Fields>;
    static_assert(kFieldsOf<Phase::Idle, Idle> && kFieldsOf<Phase::AwaitLogin, AwaitLogin> &&
                  kFieldsOf<Phase::LoginDone, LoginDone> &&
                  kFieldsOf<Phase::Navigating, Navigating> &&
                  kFieldsOf<Phase::AwaitRouting, AwaitRouting> && kFieldsOf<Phase::Online, Online>);
    // The one place the phase changes.
    void enter(PhaseState next);
    void navigating_tick(Navigating& nav);

    // Builds one packet in the reused writer and frames it into the queue.
    template <class Packet>
    void send(const Packet& packet) {
        writer_.clear();
        packet.encode(writer_);
        mc::encode_frame(send_compression_, writer_.bytes(), out_);
    }
    void set_end(EndReason r);

    // Status and lines, queued as events. A status equal to the last is not
    // queued again.
    void publish_status(BotState state, std::string_view detail);
    void republish();  // the last status with a new ping or server
    void queue_status(BotStatus status);
    void push_event_line(std::string_view text);
    void push_line(ChatKind kind, mc::Spans spans);

    // Dispatch: one handler per received packet.
    void handle_frame(std::int32_t id, mc::Bytes body);
    void handle(const Ignored&);
    // Packets that several states have, answered alike in each.
    template <ProtocolState S>
    void handle(const shared::s2c::CookieRequest<S>& p);
    template <ProtocolState S>
    void handle(const shared::s2c::PluginMessage<S>& p);
    template <ProtocolState S>
    void handle(const shared::s2c::Disconnect<S>& p);
    template <ProtocolState S>
    void handle(const shared::s2c::KeepAlive<S>& p);
    template <ProtocolState S>
    void handle(const shared::s2c::Ping<S>& p);
    template <ProtocolState S>
    void handle(const shared::s2c::AddResourcePack<S>& p);
    template <ProtocolState S>
    void handle(const shared::s2c::Transfer<S>& p);
    template <std::int32_t Id>
    void handle(const play::s2c::ScreenText<Id>& p);  // title, subtitle, action bar
    void handle(const login::s2c::Disconnect& p);
    void handle(const login::s2c::EncryptionRequest& p);
    void handle(const login::s2c::LoginSuccess& p);
    void handle(const login::s2c::SetCompression& p);
    void handle(const login::s2c::LoginPluginRequest& p);
    void handle(const configuration::s2c::FinishConfiguration& p);
    void handle(const configuration::s2c::ResetChat& p);
    void handle(const configuration::s2c::RegistryData& p);
    void handle(const configuration::s2c::SelectKnownPacks& p);
    void handle(const configuration::s2c::CodeOfConduct& p);
    void handle(const play::s2c::ChunkBatchFinished& p);
    void handle(const play::s2c::DisguisedChatMessage& p);
    void handle(const play::s2c::Login& p);
    void handle(const play::s2c::PongResponse& p);
    void handle(const play::s2c::PlayerChatMessage& p);
    void handle(const play::s2c::CombatDeath& p);
    void handle(const play::s2c::SynchronizePlayerPosition& p);
    void handle(const play::s2c::Respawn& p);
    void handle(const play::s2c::SetHealth& p);
    void handle(const play::s2c::StartConfiguration& p);
    void handle(const play::s2c::SystemChatMessage& p);

    // Login state and verification.
    void on_login_success();
    void on_login_plugin_request(const login::s2c::LoginPluginRequest& p);
    std::optional<std::vector<std::uint8_t>> answer_hello(mc::Bytes data);
    std::optional<std::vector<std::uint8_t>> answer_proof(mc::Bytes data);
    void on_state_message(mc::Bytes data);
    std::string not_verified_message() const;

    // Play.
    void on_death(const mc::Spans* message);
    void render_chat(std::int32_t chat_type, const std::optional<ChatTypeEntry>& inline_type,
                     const mc::Spans& sender, const mc::Spans& content, const mc::Spans* target);
    void user_chat(const std::string& text);
    void send_chat(std::string_view text);
    void reserve_for_secret(std::size_t text_len);
    // A secret-command word, or an account secret anywhere in the text.
    bool carries_secret(std::string_view text) const;

    // Timers, run from the tick.
    void run_ping_timer();
    void run_respawn_timer();
    void run_after_arrival_timer();
    void run_return_timer();
    void run_phase_deadline();

    // Routing.
    bool at_target() const;
    void start_navigation();
    void arrive();
    void give_up_target(std::string_view server);
    void check_world_after_switch();
    void schedule_return(std::string_view text, int delay_s);
    void set_online_since();

    // Login flow and kicks.
    void begin_login_step();
    void check_login_text(std::string_view text, bool system);
    void send_login();
    void classify_kick(const mc::Spans& reason);

    const CoreConfig& config_;
    const PhraseMatchers& phrases_;
    SessionAccount acct_;
    std::mt19937_64 salt_rng_;
    Moment now_{};

    // Connection.
    mc::FrameDecoder decoder_;
    mc::Compression send_compression_;
    mc::PacketWriter writer_{512};
    std::vector<std::uint8_t> out_;
    bool sensitive_ = false;
    bool connected_ = false;

    ProtocolState state_ = ProtocolState::Login;
    std::optional<EndReason> end_;

    // Outputs to the application.
    std::optional<BotStatus> status_;
    std::vector<SessionEvent> events_;

    // The phase and its fields.
    PhaseState phase_;

    // Chat types of the last registry.
    std::vector<ChatTypeEntry> chat_types_;

    // World and player.
    WorldId world_;
    std::optional<WorldId> arrival_world_;
    std::optional<WorldId> target_world_;
    double x_ = 0, y_ = 0, z_ = 0;
    float yaw_ = 0, pitch_ = 0;
    bool position_known_ = false;
    bool player_loaded_sent_ = false;
    struct Death {
        double x, y, z;
        std::optional<std::string> dimension;
    };
    std::optional<Death> death_;
    int respawn_attempts_ = 0;
    bool check_after_respawn_ = false;

    // Proxy names.
    std::optional<std::string> current_server_;
    std::optional<std::string> state_target_;
    std::string proof_target_;

    // Verification.
    std::array<std::uint8_t, 16> server_nonce_{};
    std::array<std::uint8_t, 16> client_nonce_{};
    bool hello_done_ = false;
    bool verified_ = false;
    bool proxy_managed_ = false;
    bool routing_info_received_ = false;
    bool proxy_has_no_target_ = false;

    // Login.
    bool password_sent_ = false;
    bool login_confirmed_ = false;

    // Timers.
    Instant last_received_{};
    std::optional<Instant> ping_at_;
    std::optional<Instant> respawn_at_;

    // Status inputs.
    std::optional<Instant> online_since_;
    std::uint64_t online_since_wall_ = 0;
    std::optional<std::uint32_t> rtt_ms_;
    struct PendingPing {
        std::int64_t id;
        Instant sent;
    };
    std::optional<PendingPing> pending_ping_;
    std::uint32_t target_miss_count_ = 0;
    std::uint32_t unacked_signed_ = 0;
    std::uint64_t last_chat_timestamp_ = 0;
    std::optional<Instant> last_navigation_start_;

    // Flags.
    bool first_login_seen_ = false;
    bool switch_pending_ = false;
    bool login_step_left_ = false;  // the read path wipes the decoder
};

}  // namespace afk
