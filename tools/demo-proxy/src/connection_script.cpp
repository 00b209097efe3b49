// Connection: the protocol script — handshake, login with the relay's
// verification, configuration, play, /login and the chat commands.
#include <array>
#include <utility>

#include "afk/crypto.hpp"
#include "demoproxy/proxy_key.hpp"
#include "demoproxy/wire.hpp"
#include "proxy_internal.hpp"

namespace demoproxy {

namespace {

// A client may send this many packets in one login or configuration phase;
// more is a flood, not a handshake.
constexpr int kMaxPhasePackets = 10'000;

using afk::ascii_trim;

// Splits off the first word.
std::pair<std::string_view, std::string_view> first_word(std::string_view s) {
    s = ascii_trim(s);
    auto space = s.find(' ');
    if (space == std::string_view::npos) return {s, {}};
    return {s.substr(0, space), ascii_trim(s.substr(space + 1))};
}

const std::array<Text, 3>& chatter_lines() {
    static const std::array<Text, 3> lines = [] {
        Text news;
        news.extra = {Text::colored("[Duyuru] ", "gold"),
                      Text("Hafta sonu etkinliği cumartesi 20:00'de başlıyor!")};
        news.extra[0].bold = true;
        return std::array<Text, 3>{
            Text::colored("Sunucumuza hoş geldin! Keyifli oyunlar dileriz.", "aqua"),
            news,
            Text::colored("İpucu: AFK kalırken sohbeti buradan okuyabilirsin.", "gray"),
        };
    }();
    return lines;
}

}  // namespace

awaitable<void> Connection::run_reader(std::shared_ptr<Connection> self) {
    bool ok = co_await self->login();
    if (ok) ok = co_await self->configure(0);
    if (ok) {
        self->enter_play(0);
        co_await self->play();
    }
    // After a kick: read (and ignore) until the client closes or the linger ends.
    while (!self->closed_ && self->draining_ && (co_await self->next_packet())) {
    }
    self->close("done");
}

awaitable<bool> Connection::login() {
    auto p = co_await next_packet();
    if (!p) co_return false;
    auto hs = p->id == 0x00 ? wire::read_handshake(p->body) : mc::ProtoError::invalid_packet("");
    if (!hs) {
        close("bad handshake");
        co_return false;
    }
    const std::string& address = hs->address;
    // The address ends in NUL + the marker.
    const std::string_view m = afk::relay::kMarker;
    bool marker = address.size() > m.size() && address.ends_with(m) &&
                  address[address.size() - m.size() - 1] == '\0';
    px_.update(index_, [&](ConnectionLog& l) {
        l.protocol = hs->protocol;
        l.address = address;
        l.address_port = hs->port;
        l.marker = marker;
    });
    if (hs->next_state != 2) {
        close("not a login (next state " + std::to_string(hs->next_state) + ")");
        co_return false;
    }
    set_state(State::Login);
    client_reads_ = State::Login;

    p = co_await next_packet();
    if (!p) co_return false;
    auto start = p->id == wire::login_in::kLoginStart ? wire::read_login_start(p->body)
                                                      : mc::ProtoError::invalid_packet("");
    if (!start) {
        close("bad login start");
        co_return false;
    }
    name_ = start->name;
    uuid_ = wire::offline_uuid(name_);
    px_.update(index_, [&](ConnectionLog& l) {
        l.user_name = name_;
        l.uuid = start->uuid;
        l.uuid_is_offline = start->uuid == uuid_;
    });

    if (hs->protocol != wire::kProtocolVersion) {
        kick(Text("Outdated client! Please use " + std::string(wire::kGameVersion)));
        co_return false;
    }
    if (px_.in_game(name_)) {
        kick(Text(kAlreadyInGame));
        co_return false;
    }
    if (opt_.login_kick_json) {
        wire::login_disconnect(pw_, *opt_.login_kick_json);
        send();
        drain_and_close();
        co_return false;
    }
    relay_ = !opt_.proxy_private_key.empty() && marker;
    if (relay_ && !co_await verify()) co_return false;

    if (opt_.compression_threshold >= 0) {
        wire::set_compression(pw_, opt_.compression_threshold);
        send();
        send_compression_ = mc::Compression::from_server(opt_.compression_threshold);
        decoder_.set_compression(true);
    }
    wire::login_success(pw_, uuid_, name_);
    send();
    client_reads_ = State::Configuration;
    for (int i = 0; i < kMaxPhasePackets; ++i) {
        p = co_await next_packet();
        if (!p || draining_) co_return false;
        if (p->id == wire::login_in::kAcknowledged) co_return true;
    }
    close("packet flood in login");
    co_return false;
}

awaitable<bool> Connection::verify() {
    std::array<std::uint8_t, 16> server_nonce{};
    if (!afk::crypto::random_bytes(server_nonce)) {
        close("no random source");
        co_return false;
    }
    std::string brand = opt_.wrong_brand ? "not-" + opt_.brand_id : opt_.brand_id;
    wire::login_plugin_request(pw_, 1, wire::kHelloChannel, wire::hello_data(server_nonce, brand));
    send();
    px_.update(index_, [&](ConnectionLog& l) {
        l.bridge = true;
        l.server_nonce.assign(server_nonce.begin(), server_nonce.end());
    });

    auto p = co_await next_packet();
    if (!p) co_return false;
    auto resp = p->id == wire::login_in::kPluginResponse ? wire::read_plugin_response(p->body)
                                                         : mc::ProtoError::invalid_packet("");
    if (!resp || resp->message_id != 1) {
        close("expected the hello response");
        co_return false;
    }
    HelloReply reply;
    if (resp->successful) {
        auto r = wire::read_hello_reply(resp->data);
        if (r) reply = *r;
        reply.successful = true;
    }
    px_.update(index_, [&](ConnectionLog& l) { l.hello = reply; });
    // A client that does not speak the plugin gets no proof; whether it
    // goes on without one is its own decision.
    if (!reply.successful || reply.version != 1 || reply.client_nonce.size() != 16 ||
        reply.brand_id != opt_.brand_id)
        co_return true;

    target_ = opt_.target_server.empty() ? reply.target_id : opt_.target_server;
    if (auto b = px_.backend_index(target_)) target_ = opt_.backends[*b].name;
    Signature sig =
        demoproxy::sign(opt_.proxy_private_key,
                        signed_message(server_nonce, reply.client_nonce, opt_.brand_id, name_));
    if (opt_.bad_signature) sig[10] ^= 0x01;
    wire::login_plugin_request(pw_, 2, wire::kProofChannel,
                               wire::proof_data(sig, opt_.managed, target_));
    send();
    px_.update(index_, [&](ConnectionLog& l) {
        l.signature.assign(sig.begin(), sig.end());
        l.proof_target = target_;
    });

    p = co_await next_packet();
    if (!p) co_return false;
    resp = p->id == wire::login_in::kPluginResponse ? wire::read_plugin_response(p->body)
                                                    : mc::ProtoError::invalid_packet("");
    if (!resp || resp->message_id != 2) {
        close("expected the proof response");
        co_return false;
    }
    px_.update(index_, [&](ConnectionLog& l) { l.proof_accepted = resp->successful; });
    co_return true;
}

awaitable<bool> Connection::configure(std::size_t backend) {
    set_state(State::Configuration);
    static constexpr std::string_view kBrand = "Tarn Demo Proxy";
    mc::PacketWriter brand;
    brand.write_string(kBrand);
    wire::config_plugin_message(pw_, "minecraft:brand", brand.bytes());
    send();
    if (relay_ && logged_in_) state_message(opt_.backends[backend].name, reported_target());
    wire::select_known_packs(pw_);
    send();
    wire::registry_chat_types(pw_);
    send();
    wire::registry_dimension_types(pw_);
    send();
    wire::finish_configuration(pw_);
    send();
    client_reads_ = State::Play;
    next_keepalive_ = Clock::now() + opt_.keepalive_interval;
    for (int i = 0; i < kMaxPhasePackets; ++i) {
        auto p = co_await next_packet();
        if (!p || draining_) co_return false;
        if (p->id == wire::config_in::kAcknowledgeFinish) co_return true;
    }
    close("packet flood in configuration");
    co_return false;
}

void Connection::enter_play(std::size_t backend) {
    const Backend& world = opt_.backends[backend];
    bool first = !backend_.has_value();
    set_state(State::Play);
    switching_ = false;
    backend_ = backend;
    dead_ = false;
    wire::play_login(pw_, 1000 + static_cast<std::int32_t>(index_), opt_.backends, world);
    send();
    wire::sync_position(pw_, ++teleport_id_, kSpawnX, kSpawnY, kSpawnZ, 0.0f, 0.0f, 0);
    send();
    wire::chunk_batch_start(pw_);
    send_auto();
    wire::chunk_batch_finished(pw_, 0);
    send_auto();
    if (first) {
        if (opt_.prompt.empty())
            logged_in_ = true;
        else
            system_chat(Text::colored(opt_.prompt, "yellow"), false);
    }
    if (relay_ && logged_in_) state_message(world.name, reported_target());
    schedule_move();
    auto now = Clock::now();
    next_keepalive_ = now + opt_.keepalive_interval;
    next_ping_ = now + opt_.ping_interval;
    next_chatter_ = now + opt_.chatter_interval;
    px_.update(index_, [&](ConnectionLog& l) {
        l.in_play = true;
        l.server = world.name;
        l.play_logins++;
        l.logged_in = logged_in_;
    });
}

awaitable<void> Connection::play() {
    while (auto p = co_await next_packet()) {
        if (draining_) co_return;
        if (p->id == wire::play_in::kAcknowledgeConfiguration && switching_) {
            if (!co_await configure(switch_to_)) co_return;
            enter_play(switch_to_);
            continue;
        }
        if (state_ == State::Play) on_play(*p);
    }
}

void Connection::on_play(const Packet& p) {
    switch (p.id) {
        case wire::play_in::kChatCommand: {
            auto text = wire::read_text_field(p.body, mc::kMaxText);
            if (!text) return;
            if (opt_.keep_logs)
                px_.update(index_, [&](ConnectionLog& l) { l.commands.push_back(*text); });
            on_command(*text);
            break;
        }
        case wire::play_in::kChatMessage: {
            auto text = wire::read_text_field(p.body, mc::kMaxShortText);
            if (!text) return;
            if (opt_.keep_logs)
                px_.update(index_, [&](ConnectionLog& l) { l.chat.push_back(*text); });
            if (!opt_.echo_chat) return;
            std::int32_t index = next_chat_index();
            for (auto& weak : px_.conns) {
                auto c = weak.lock();
                if (c && c->can_send_play() && c->backend() == backend_)
                    c->player_chat(name_, *text, wire::kChatTypeChat, uuid_, index);
            }
            break;
        }
        case wire::play_in::kClientStatus: {
            auto action = wire::read_varint(p.body);
            if (action && *action == 0 && dead_ && opt_.auto_respawn && backend_) {
                const Backend& world = opt_.backends[*backend_];
                respawn(world.dimension, world.seed);
            }
            break;
        }
        case wire::play_in::kKeepAlive: {
            auto id = wire::read_long(p.body);
            if (id && keepalive_pending_ && *id == keepalive_id_) {
                keepalive_pending_ = false;
                px_.update(index_, [&](ConnectionLog& l) { l.keepalives_answered++; });
            }
            break;
        }
        case wire::play_in::kPingRequest: {
            auto id = wire::read_long(p.body);
            if (id) {
                wire::pong_response(pw_, *id);
                send_auto();
            }
            break;
        }
        default: break;
    }
}

void Connection::on_command(std::string_view command) {
    auto [word, rest] = first_word(command);
    if (ascii_iequals(word, "login") || ascii_iequals(word, "l")) {
        on_login_command(rest);
    } else if (ascii_iequals(word, "server")) {
        auto b = px_.backend_index(rest);
        if (rest.empty() || !b)
            system_chat(Text::colored("Böyle bir sunucu yok: " + std::string(rest), "red"), false);
        else if (b == backend_)
            system_chat(Text::colored("Zaten bu sunucudasın.", "red"), false);
        else
            start_switch(*b);
    } else if (ascii_iequals(word, "msg") || ascii_iequals(word, "tell") ||
               ascii_iequals(word, "w")) {
        auto [to, message] = first_word(rest);
        std::shared_ptr<Connection> target;
        for (auto& weak : px_.conns) {
            auto c = weak.lock();
            if (c && c->can_send_play() && ascii_iequals(c->user_name(), to)) target = c;
        }
        if (!target || message.empty())
            system_chat(Text::colored("Oyuncu bulunamadı.", "red"), false);
        else
            target->player_chat(name_, message, wire::kChatTypeWhisper, uuid_, next_chat_index());
    } else {
        system_chat(Text::colored("Bilinmeyen komut.", "red"), false);
    }
}

void Connection::on_login_command(std::string_view password) {
    px_.update(index_, [&](ConnectionLog& l) { l.password_received = true; });
    if (logged_in_) {
        system_chat(Text::colored("Zaten giriş yaptın.", "red"), false);
        return;
    }
    bool right = opt_.password.empty() ? !password.empty() : password == opt_.password;
    if (!right) {
        system_chat(Text::colored(opt_.failure_text, "red"), false);
        return;
    }
    logged_in_ = true;
    px_.update(index_, [&](ConnectionLog& l) { l.logged_in = true; });
    system_chat(Text::colored(opt_.success_text, "green"), false);
    if (relay_ && backend_) state_message(opt_.backends[*backend_].name, reported_target());
    schedule_move();
}

std::string Connection::reported_target() const {
    if (!opt_.managed) return {};
    auto b = px_.backend_index(target_);
    return b ? opt_.backends[*b].name : std::string();
}

void Connection::schedule_move() {
    if (!opt_.managed || !logged_in_ || !backend_) return;
    auto b = px_.backend_index(target_);
    if (b && *b != *backend_)
        move_at_ = Clock::now() + opt_.move_delay;
    else
        move_at_.reset();
}

bool Connection::start_switch(std::size_t backend) {
    if (!can_send_play() || backend >= opt_.backends.size()) return false;
    switching_ = true;
    switch_to_ = backend;
    move_at_.reset();
    wire::start_configuration(pw_);
    send();
    client_reads_ = State::Configuration;
    px_.update(index_, [&](ConnectionLog& l) { l.in_play = false; });
    return true;
}

void Connection::tick(Clock::time_point now) {
    if (linger_until_ && now >= *linger_until_) return close("kicked");
    if (now - last_received_ >= opt_.client_timeout) return close("client timed out");
    if (write_started_ && now - *write_started_ >= opt_.client_timeout)
        return close("client stopped reading");
    if (draining_) return;
    if (client_reads_ == State::Configuration && opt_.keepalive_interval > 0ms &&
        now >= next_keepalive_) {
        wire::config_keep_alive(pw_, wall_ms());
        send_auto();
        next_keepalive_ = now + opt_.keepalive_interval;
    }
    if (!can_send_play()) return;
    if (opt_.keepalive_interval > 0ms && now >= next_keepalive_) {
        next_keepalive_ = now + opt_.keepalive_interval;
        if (!silent_) {
            keepalive_id_ = wall_ms();
            keepalive_pending_ = true;
            wire::play_keep_alive(pw_, keepalive_id_);
            send();
            px_.update(index_, [&](ConnectionLog& l) { l.keepalives_sent++; });
        }
    }
    if (opt_.ping_interval > 0ms && now >= next_ping_) {
        next_ping_ = now + opt_.ping_interval;
        wire::play_ping(pw_, ++ping_id_);
        send_auto();
        wire::chunk_batch_start(pw_);
        send_auto();
        wire::chunk_batch_finished(pw_, 0);
        send_auto();
    }
    if (opt_.chatter_interval > 0ms && now >= next_chatter_) {
        next_chatter_ = now + opt_.chatter_interval;
        const auto& lines = chatter_lines();
        wire::system_chat(pw_, lines[chatter_step_++ % lines.size()], false);
        send_auto();
    }
    if (move_at_ && now >= *move_at_) {
        move_at_.reset();
        if (auto b = px_.backend_index(target_)) start_switch(*b);
    }
}

}  // namespace demoproxy
