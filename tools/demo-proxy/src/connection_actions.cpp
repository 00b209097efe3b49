// Connection: actions — what the tests and the control channel make the
// proxy do to one connection.
#include "demoproxy/wire.hpp"
#include "proxy_internal.hpp"

namespace demoproxy {

void Connection::system_chat(const Text& text, bool overlay) {
    if (!can_send_play()) return;
    wire::system_chat(pw_, text, overlay);
    send();
}

void Connection::player_chat(std::string_view sender, std::string_view message,
                             std::int32_t chat_type, const mc::Uuid& sender_uuid,
                             std::int32_t sender_index) {
    if (!can_send_play()) return;
    wire::PlayerChat c;
    c.global_index = global_index_++;
    c.sender = sender_uuid;
    c.index = sender_index;
    if (opt_.sign_chat) {
        c.signature.emplace();
        for (auto& b : *c.signature)
            b = static_cast<std::uint8_t>(px_.rng());
    }
    c.message = std::string(message);
    c.timestamp = wall_ms();
    c.salt = static_cast<std::int64_t>(px_.rng());
    c.chat_type = chat_type;
    c.sender_name = Text(std::string(sender));
    wire::player_chat(pw_, c);
    send();
}

void Connection::title(const Text& text) {
    if (!can_send_play()) return;
    wire::set_title(pw_, text);
    send();
}

void Connection::state_message(std::string_view current, std::string_view target) {
    auto data = wire::state_data(current, target);
    if (client_reads_ == State::Configuration)
        wire::config_plugin_message(pw_, wire::kStateChannel, data);
    else if (can_send_play())
        wire::play_plugin_message(pw_, wire::kStateChannel, data);
    else
        return;
    send();
}

void Connection::raw_packet(std::vector<std::uint8_t> packet) {
    pw_.clear();
    pw_.write_bytes(packet);
    send();
}

bool Connection::kick(const Text& reason) {
    if (closed_ || draining_) return false;
    switch (client_reads_) {
        case State::Handshake: close("kicked"); return true;
        case State::Login: wire::login_disconnect(pw_, text_json(reason)); break;
        case State::Configuration: wire::config_disconnect(pw_, reason); break;
        case State::Play: wire::play_disconnect(pw_, reason); break;
    }
    send();
    drain_and_close();
    return true;
}

void Connection::kill(const Text& message) {
    if (!can_send_play()) return;
    if (!message.is_plain() || !message.text.empty()) {
        wire::combat_death(pw_, 1000 + static_cast<std::int32_t>(index_), message);
        send();
    }
    wire::set_health(pw_, 0.0f);
    send();
    dead_ = true;
}

void Connection::respawn(std::string_view dimension, std::int64_t seed) {
    if (!can_send_play()) return;
    wire::respawn(pw_, dimension, seed);
    send();
    wire::sync_position(pw_, ++teleport_id_, kSpawnX, kSpawnY, kSpawnZ, 0.0f, 0.0f, 0);
    send();
    dead_ = false;
}

void Connection::teleport(double x, double y, double z, float yaw, float pitch,
                          std::int32_t flags) {
    if (!can_send_play()) return;
    wire::sync_position(pw_, ++teleport_id_, x, y, z, yaw, pitch, flags);
    send();
}

void Connection::set_slow_reads(std::size_t bytes, milliseconds delay) {
    slow_bytes_ = bytes;
    slow_delay_ = bytes == 0 ? 0ms : delay;
    if (bytes == 0) read_delay_.cancel();
}

}  // namespace demoproxy
