// A small stand-in for the network's proxy: it speaks the server side of
// protocol 774 on 127.0.0.1 with the idle-relay plugin's verification and
// routing, a /login prompt, keep-alives and chat. Tests script it through
// this interface; tools/demo-proxy/src/main.cpp runs it for the demo.
//
// Everything here is safe to call from any thread. The proxy runs one
// io_context on a thread of its own; observations are copies taken under a
// lock, and actions are queued to that thread and run there in call order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demoproxy/nbt_writer.hpp"
#include "demoproxy/types.hpp"
#include "mcproto/buf.hpp"

namespace demoproxy {

using std::chrono::milliseconds;

struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port; port() tells which
    // Set Compression value sent before Login Success; negative: none sent.
    std::int32_t compression_threshold = 256;

    // Periodic traffic in the play state (zero turns each off).
    milliseconds keepalive_interval{10'000};
    milliseconds ping_interval{15'000};  // play Ping, followed by a chunk batch
    milliseconds chatter_interval{0};    // friendly system and player lines
    // A client that sends nothing for this long is dropped; so is one that
    // has not taken our bytes for this long.
    milliseconds client_timeout{60'000};

    // The idle-relay plugin. Active for a connection when a key is set and
    // its handshake address carries the marker (NUL + "idlerelay").
    std::vector<std::uint8_t> proxy_private_key;  // 32-byte Ed25519 seed
    std::string brand_id = "demo";
    bool bad_signature = false;  // flip a bit of the proof's signature
    bool wrong_brand = false;    // name another brand in the hello

    // Routing. Managed: once logged in, the proxy moves the player to the
    // target itself (and back, whenever it lands elsewhere) and says so on
    // "idlerelay:state". Unmanaged: the player moves with "/server <name>".
    bool managed = true;
    // Target in the proof and the state messages; empty: the target id the
    // client named in its hello. A name no backend has is reported as an
    // empty target (the proxy has no target for the account).
    std::string target_server;
    milliseconds move_delay{500};                        // login (or landing elsewhere) to the move
    std::vector<Backend> backends = default_backends();  // players join the first

    // Login plugin of the lobby. An empty prompt means no prompt: players
    // count as logged in at once.
    std::string prompt = "Lütfen giriş yapmak için /login <şifre> yaz";
    std::string password;  // empty: any non-empty password is right
    std::string success_text = "Giriş başarılı!";
    std::string failure_text = "Şifre yanlış!";

    bool echo_chat = true;     // Chat Message back as Player Chat to everyone on the server
    bool sign_chat = false;    // player chat carries a 256-byte signature
    bool auto_respawn = true;  // answer Client Status after a death with Respawn + teleport
    // Disconnect every login right after Login Start with this JSON reason.
    std::optional<std::string> login_kick_json;

    // Connections beyond this many open ones are refused (closed at once).
    std::size_t max_connections = 64;
    int socket_receive_buffer = 0;  // SO_RCVBUF of accepted sockets; 0: system default
    bool keep_logs = true;  // record packets, chat and raw bytes (off for the long-running demo)
};

enum class State : std::uint8_t { Handshake, Login, Configuration, Play };

// The refusal of a login whose player is in the game (DemoProxy::game_join).
inline constexpr const char* kAlreadyInGame = "Bu hesapla zaten oyundasın.";

// One decoded C->S packet: the state it arrived in, its id and its body.
struct ReceivedPacket {
    State state = State::Handshake;
    std::int32_t id = 0;
    std::vector<std::uint8_t> body;
};

// What the proxy saw and did on one connection.
struct ConnectionLog {
    std::int32_t protocol = 0;
    std::string address;  // handshake address as received, marker included
    std::uint16_t address_port = 0;
    bool marker = false;
    std::string user_name;
    mc::Uuid uuid;                 // from Login Start
    bool uuid_is_offline = false;  // equals the offline UUID of the name

    bool bridge = false;  // the plugin ran its exchange on this connection
    std::vector<std::uint8_t> server_nonce;
    std::optional<HelloReply> hello;
    std::vector<std::uint8_t> signature;  // as sent in the proof
    std::string proof_target;
    bool proof_accepted = false;  // the client answered the proof with success

    State state = State::Handshake;
    bool in_play = false;  // a Login (play) has gone out and no switch is under way
    std::string server;    // backend the player is on
    int play_logins = 0;   // Login (play) packets sent
    bool logged_in = false;
    bool password_received = false;
    int keepalives_sent = 0;
    int keepalives_answered = 0;  // play keep-alives answered with the right id

    // Only with keep_logs: raw bytes up to 4 MiB; up to 100,000 packets, whose
    // bodies are kept up to 16 MiB in all (later ones are logged empty).
    std::vector<ReceivedPacket> packets;
    std::vector<std::string> commands;  // Chat Command texts (no slash)
    std::vector<std::string> chat;      // Chat Message texts
    std::vector<std::uint8_t> raw;      // every byte received, in order

    bool closed = false;
    std::string close_reason;
};

class DemoProxy {
  public:
    explicit DemoProxy(Options options);
    ~DemoProxy();  // stops
    DemoProxy(const DemoProxy&) = delete;
    DemoProxy& operator=(const DemoProxy&) = delete;

    // Binds 127.0.0.1 and starts the thread. False, with error() set, when
    // the port cannot be bound or the key is unusable.
    bool start();
    // Closes the listener and every connection and joins the thread.
    void stop();
    std::uint16_t port() const;
    const std::string& error() const;

    // Observations. Connections are numbered from 0 in accept order.
    std::size_t connection_count() const;
    ConnectionLog log(std::size_t index) const;
    using Predicate = std::function<bool(const std::vector<ConnectionLog>&)>;
    bool wait_until(const Predicate& pred, milliseconds timeout) const;
    bool wait_for_connections(std::size_t count, milliseconds timeout) const;
    bool wait_for_play(std::size_t index, milliseconds timeout) const;
    bool wait_for_server(std::size_t index, std::string_view server, milliseconds timeout) const;
    bool wait_for_packet(std::size_t index, State state, std::int32_t id, milliseconds timeout,
                         std::size_t count = 1) const;
    // A chat command or chat message containing `needle`.
    bool wait_for_text(std::size_t index, std::string_view needle, milliseconds timeout) const;
    bool wait_for_closed(std::size_t index, milliseconds timeout) const;

    // Actions, on connection `index` or, with kNewest, the newest open one.
    // Those that send play packets do nothing outside the play state.
    static constexpr std::size_t kNewest = static_cast<std::size_t>(-1);
    void send_system_chat(Text text, bool overlay = false, std::size_t index = kNewest);
    void send_player_chat(std::string sender, std::string message, std::size_t index = kNewest);
    void send_whisper(std::string sender, std::string message, std::size_t index = kNewest);
    void send_title(Text text, std::size_t index = kNewest);
    void send_state(std::string current, std::string target, std::size_t index = kNewest);
    // A raw packet (id + fields) in whatever state the connection is in.
    void send_packet(std::vector<std::uint8_t> packet, std::size_t index = kNewest);
    // Disconnect with `reason` (JSON in login, NBT after), then close.
    void kick(Text reason, std::size_t index = kNewest);
    // Kicks every connection that has named its player, or only the players
    // called `user` (any case); how many were kicked. Waits for the proxy's
    // thread.
    std::size_t kick_players(Text reason, std::string user = {});
    // The user joins from the game: the players called `user` are kicked for
    // a duplicate login (the translation key), and the name's later logins
    // are refused with kAlreadyInGame until game_leave. How many were kicked.
    std::size_t game_join(std::string user);
    void game_leave(std::string user);
    // Combat Death with `message` (none when empty), then Set Health 0.
    void kill(Text message, std::size_t index = kNewest);
    void respawn(std::string dimension, std::int64_t seed, std::size_t index = kNewest);
    // Synchronize Player Position; `flags` marks relative fields (0x01 x ... 0x10 pitch).
    void teleport(double x, double y, double z, float yaw = 0, float pitch = 0,
                  std::int32_t flags = 0, std::size_t index = kNewest);
    void switch_server(std::string name, std::size_t index = kNewest);
    // Silent: nothing automatic goes out (keep-alives, pings, pongs,
    // chatter, replies); explicit actions still do.
    void set_silent(bool silent, std::size_t index = kNewest);
    void close_connection(std::size_t index = kNewest);
    // Read at most `bytes_per_read` bytes per read and wait `delay` after
    // each; zero bytes restores normal reading.
    void set_slow_reads(std::size_t bytes_per_read, milliseconds delay,
                        std::size_t index = kNewest);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace demoproxy
