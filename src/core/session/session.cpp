// The session skeleton: connect, read and write paths, the tick, ending,
// status publication, and the login and configuration states.
#include <algorithm>

#include "afk/session.hpp"
#include "session_internal.hpp"

namespace afk {

using namespace std::chrono_literals;

Session::Session(CoreShared& shared, SessionAccount account, std::uint64_t salt_seed)
    : shared_(shared), acct_(std::move(account)), salt_rng_(salt_seed) {
    out_.reserve(1024);
}

Session::~Session() {
    decoder_.wipe();
    wipe(writer_.buffer());
    wipe(out_);
}

void Session::set_end(EndReason r) {
    if (!end_) end_ = std::move(r);
}

// ---------------------------------------------------------------- status

void Session::publish_status(BotState state, std::string_view detail) {
    BotStatus st;
    st.state = state;
    st.detail = mask_text(acct_.secrets, detail);
    if (online_since_) st.online_since = online_since_wall_;
    st.reconnects = acct_.reconnects;
    st.ping_ms = rtt_ms_;
    if (current_server_) {
        st.server = *current_server_;
    } else if (state == BotState::Online && acct_.target_server) {
        st.server = *acct_.target_server;
    }
    shared_.set_status(acct_.id, acct_.generation, std::move(st));
}

void Session::republish() {
    auto stored = shared_.registry().status_of(acct_.id, acct_.generation);
    if (!stored) return;
    BotStatus st = *stored;
    st.ping_ms = rtt_ms_;
    if (current_server_) {
        st.server = *current_server_;
    }
    shared_.set_status(acct_.id, acct_.generation, std::move(st));
}

void Session::push_event_line(std::string_view text) {
    mc::Spans spans{mc::Span{std::string(text), {}}};
    push_line(ChatKind::Event, std::move(spans));
}

void Session::push_line(ChatKind kind, mc::Spans spans) {
    spans = mask_secrets(acct_.secrets, std::move(spans));
    shared_.record_line(acct_.id, acct_.generation, kind, std::move(spans), now_.wall_ms);
}

// ---------------------------------------------------------------- sending

template <class Encode>
void Session::send(Encode&& encode) {
    writer_.clear();
    encode(writer_);
    mc::encode_frame(send_threshold_, writer_.bytes(), out_);
}

void Session::on_flushed() {
    if (sensitive_) {
        wipe(out_.data(), out_.capacity());
        wipe(writer_.buffer().data(), writer_.buffer().capacity());
        sensitive_ = false;
    }
    out_.clear();
}

// ---------------------------------------------------------------- driver

void Session::on_connecting(const Moment& now) {
    now_ = now;
    publish_status(BotState::Connecting, "Sunucuya bağlanılıyor…");
}

void Session::on_connected(const Moment& now) {
    now_ = now;
    connected_ = true;
    last_received_ = now.mono;
    const bool bridge = shared_.config().bridge_pubkey.has_value();
    send([&](mc::PacketWriter& w) {
        write_handshake(w, shared_.config().host, shared_.config().port, bridge);
    });
    send([&](mc::PacketWriter& w) { write_login_start(w, acct_.username); });
}

void Session::on_transport_error(std::string message) {
    set_end(EndReason::disconnected(std::move(message)));
}

std::span<std::uint8_t> Session::read_buffer() { return decoder_.prepare_read(); }

void Session::on_read(std::size_t n, const Moment& now) {
    now_ = now;
    if (n == 0) {
        set_end(EndReason::disconnected("Sunucu bağlantıyı kapattı"));
        return;
    }
    last_received_ = now.mono;
    decoder_.commit(n);
    while (!end_) {
        auto next = decoder_.next_frame(mc::wanted_table(to_codec_state(state_)));
        if (!next.ok()) {
            set_end(EndReason::disconnected("Protokol hatası: " + next.error().message()));
            break;
        }
        if (!next->has_value()) break;
        const mc::Frame& f = **next;
        handle_frame(f.id, f.body);
    }
    if (login_step_left_) {
        login_step_left_ = false;
        decoder_.wipe();
    }
}

void Session::on_command(BotCommand command, const Moment& now) {
    now_ = now;
    switch (command.kind) {
        case BotCommand::Kind::Stop: set_end(EndReason::stopped()); break;
        case BotCommand::Kind::Start: break;
        case BotCommand::Kind::Wake:
            set_end(EndReason::disconnected("Sistem uykudan uyandı", true));
            break;
        case BotCommand::Kind::Chat:
            if (!connected_) {
                push_event_line("Mesaj gönderilemedi: henüz bağlanılmadı");
            } else {
                user_chat(command.text);
            }
            wipe(command.text);
            break;
    }
}

Instant Session::next_wakeup() const {
    Instant t = last_received_ + kSilenceLimit;
    auto consider = [&](const std::optional<Instant>& i) {
        if (i && *i < t) t = *i;
    };
    consider(ping_at_);
    consider(respawn_at_);
    consider(after_at_);
    consider(return_at_);
    switch (phase_) {
        case Phase::AwaitLogin:
        case Phase::LoginDone:
        case Phase::AwaitRouting: consider(phase_deadline_); break;
        case Phase::Navigating:
            consider(nav_next_send_);
            consider(nav_arrival_);
            break;
        default: break;
    }
    return t;
}

void Session::on_tick(const Moment& now) {
    now_ = now;
    if (now.mono >= last_received_ + kSilenceLimit) {
        set_end(EndReason::disconnected("Sunucu 30 sn boyunca yanıt vermedi"));
        return;
    }
    run_ping_timer();
    run_respawn_timer();
    run_phase_deadline();
    run_after_arrival_timer();
    run_return_timer();
}

SessionOutcome Session::outcome(const Moment& now) const {
    SessionOutcome o;
    o.reason = end_.value_or(EndReason::stopped());
    o.password_sent = password_sent_;
    o.login_confirmed = login_confirmed_;
    if (online_since_ && now.mono > *online_since_) {
        o.online = std::chrono::duration_cast<Millis>(now.mono - *online_since_);
    }
    return o;
}

// ---------------------------------------------------------------- dispatch

void Session::handle_frame(std::uint8_t id, mc::Bytes body) {
    mc::Reader r(body);
    switch (state_) {
        case ProtocolState::Login: handle_login(id, r); break;
        case ProtocolState::Configuration: handle_configuration(id, r); break;
        case ProtocolState::Play: handle_play(id, r); break;
    }
}

// A decode failure ends the session unless the packet only carries free text
// or optional world data.
void Session::decode_failed(std::uint8_t id, const mc::ProtoError& e, bool tolerated) {
    if (tolerated) return;
    set_end(EndReason::disconnected(fmt_protocol_error(id, e)));
}

void Session::handle_login(std::uint8_t id, mc::Reader& r) {
    switch (id) {
        case login_s2c::kDisconnect: {
            auto p = decode_login_disconnect(r);
            if (!p) return decode_failed(id, p.error(), false);
            classify_kick(std::move(p->reason));
            break;
        }
        case login_s2c::kEncryptionRequest:
            set_end(EndReason::fatal(
                "Sunucu online-mode (premium doğrulama) istiyor; şifreli bağlantı "
                "desteklenmiyor"));
            break;
        case login_s2c::kLoginSuccess: on_login_success(); break;
        case login_s2c::kSetCompression: {
            auto p = decode_set_compression(r);
            if (!p) return decode_failed(id, p.error(), false);
            apply_compression(p->threshold);
            break;
        }
        case login_s2c::kLoginPluginRequest: {
            auto p = decode_login_plugin_request(r);
            if (!p) return decode_failed(id, p.error(), false);
            on_login_plugin_request(*p);
            break;
        }
        case login_s2c::kCookieRequest: {
            auto p = decode_cookie_request(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_login_cookie_response(w, p->key); });
            break;
        }
        default: break;
    }
}

void Session::apply_compression(std::int32_t threshold) {
    if (threshold < 0) {
        send_threshold_.reset();
        decoder_.set_compression(false);
    } else {
        send_threshold_ = static_cast<std::uint32_t>(threshold);
        decoder_.set_compression(true);
    }
}

std::string Session::not_verified_message() const {
    return "Sunucu doğrulanamadı. Bu uygulama yalnızca " + shared_.config().host +
           " için çalışır.";
}

void Session::on_login_success() {
    const auto& cfg = shared_.config();
    if (cfg.bridge_pubkey && cfg.require_bridge && !verified_) {
        set_end(EndReason::fatal(not_verified_message()));
        return;
    }
    send([](mc::PacketWriter& w) { write_login_acknowledged(w); });
    state_ = ProtocolState::Configuration;
    send([](mc::PacketWriter& w) { write_config_brand(w, "vanilla"); });
    send([](mc::PacketWriter& w) { write_client_information(w); });
}

void Session::handle_configuration(std::uint8_t id, mc::Reader& r) {
    switch (id) {
        case config_s2c::kCookieRequest: {
            auto p = decode_cookie_request(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_config_cookie_response(w, p->key); });
            break;
        }
        case config_s2c::kPluginMessage: {
            auto p = decode_plugin_message(r);
            if (!p) return decode_failed(id, p.error(), false);
            if (p->channel == "idlerelay:state") on_state_message(p->data);
            break;
        }
        case config_s2c::kDisconnect: {
            auto p = decode_disconnect(r);
            if (!p) return decode_failed(id, p.error(), false);
            classify_kick(std::move(p->reason));
            break;
        }
        case config_s2c::kFinishConfiguration:
            send([](mc::PacketWriter& w) { write_ack_finish_configuration(w); });
            state_ = ProtocolState::Play;
            break;
        case config_s2c::kKeepAlive: {
            auto p = decode_keep_alive(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_config_keep_alive(w, p->id); });
            break;
        }
        case config_s2c::kPing: {
            auto p = decode_ping(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_config_pong(w, p->id); });
            break;
        }
        case config_s2c::kResetChat: unacked_signed_ = 0; break;
        case config_s2c::kRegistryData: {
            auto p = decode_registry_data(r);
            if (!p) return decode_failed(id, p.error(), true);
            if (p->chat_types) chat_types_ = std::move(*p->chat_types);
            break;
        }
        case config_s2c::kAddResourcePack: {
            auto p = decode_add_resource_pack(r);
            if (!p) return decode_failed(id, p.error(), false);
            for (int result : {3, 4, 0}) {
                send([&](mc::PacketWriter& w) {
                    write_config_resource_pack_response(w, p->uuid, result);
                });
            }
            break;
        }
        case config_s2c::kTransfer:
            set_end(EndReason::fatal(
                "Sunucu başka bir adrese aktarmak istedi (transfer); desteklenmiyor"));
            break;
        case config_s2c::kSelectKnownPacks: {
            auto p = decode_select_known_packs(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_known_packs(w, p->packs); });
            break;
        }
        case config_s2c::kCodeOfConduct:
            send([](mc::PacketWriter& w) { write_accept_code_of_conduct(w); });
            break;
        default: break;
    }
}

void Session::handle_play(std::uint8_t id, mc::Reader& r) {
    switch (id) {
        case play_s2c::kChunkBatchFinished:
            send([](mc::PacketWriter& w) { write_chunk_batch_received(w); });
            break;
        case play_s2c::kCookieRequest: {
            auto p = decode_cookie_request(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_play_cookie_response(w, p->key); });
            break;
        }
        case play_s2c::kPluginMessage: {
            auto p = decode_plugin_message(r);
            if (!p) return decode_failed(id, p.error(), false);
            if (p->channel == "idlerelay:state") on_state_message(p->data);
            break;
        }
        case play_s2c::kDisconnect: {
            auto p = decode_disconnect(r);
            if (!p) return decode_failed(id, p.error(), false);
            classify_kick(std::move(p->reason));
            break;
        }
        case play_s2c::kDisguisedChat: {
            auto p = decode_disguised_chat(r);
            if (!p) return decode_failed(id, p.error(), true);
            on_disguised_chat(*p);
            break;
        }
        case play_s2c::kKeepAlive: {
            auto p = decode_keep_alive(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_play_keep_alive(w, p->id); });
            break;
        }
        case play_s2c::kLogin: {
            auto p = decode_play_login(r);
            if (!p) return decode_failed(id, p.error(), true);
            on_play_login(*p);
            break;
        }
        case play_s2c::kPing: {
            auto p = decode_ping(r);
            if (!p) return decode_failed(id, p.error(), false);
            send([&](mc::PacketWriter& w) { write_play_pong(w, p->id); });
            break;
        }
        case play_s2c::kPongResponse: {
            auto p = decode_pong_response(r);
            if (!p) return decode_failed(id, p.error(), false);
            on_pong(*p);
            break;
        }
        case play_s2c::kPlayerChat: {
            auto p = decode_player_chat(r);
            if (!p) return decode_failed(id, p.error(), true);
            on_player_chat(*p);
            break;
        }
        case play_s2c::kCombatDeath: {
            auto p = decode_combat_death(r);
            if (!p) return decode_failed(id, p.error(), true);
            on_death(&p->message);
            break;
        }
        case play_s2c::kSyncPlayerPosition: {
            auto p = decode_sync_player_position(r);
            if (!p) return decode_failed(id, p.error(), false);
            on_position(*p);
            break;
        }
        case play_s2c::kAddResourcePack: {
            auto p = decode_add_resource_pack(r);
            if (!p) return decode_failed(id, p.error(), false);
            for (int result : {3, 4, 0}) {
                send([&](mc::PacketWriter& w) {
                    write_play_resource_pack_response(w, p->uuid, result);
                });
            }
            break;
        }
        case play_s2c::kRespawn: {
            auto p = decode_respawn(r);
            if (!p) return decode_failed(id, p.error(), true);
            on_respawn(*p);
            break;
        }
        case play_s2c::kSetActionBarText:
        case play_s2c::kSetSubtitleText:
        case play_s2c::kSetTitleText: {
            auto p = mc::read_text_component(r);
            if (!p) return decode_failed(id, p.error(), true);
            check_login_text(mc::plain_text(*p), false);
            break;
        }
        case play_s2c::kSetHealth: {
            auto p = decode_set_health(r);
            if (!p) return decode_failed(id, p.error(), false);
            if (p->health <= 0.0f) on_death(nullptr);
            break;
        }
        case play_s2c::kStartConfiguration: on_start_configuration(); break;
        case play_s2c::kSystemChat: {
            auto p = decode_system_chat(r);
            if (!p) return decode_failed(id, p.error(), true);
            on_system_chat(*p);
            break;
        }
        case play_s2c::kTransfer:
            set_end(EndReason::fatal(
                "Sunucu başka bir adrese aktarmak istedi (transfer); desteklenmiyor"));
            break;
        default: break;
    }
}

void Session::on_start_configuration() {
    send([](mc::PacketWriter& w) { write_ack_configuration(w); });
    state_ = ProtocolState::Configuration;
    switch_pending_ = true;
    ping_at_.reset();
    pending_ping_.reset();
    respawn_at_.reset();
    after_at_.reset();
    if (phase_ == Phase::Navigating) nav_next_send_.reset();
}

}  // namespace afk
