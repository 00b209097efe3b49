// The session skeleton: connect, read and write paths, the tick, ending,
// status publication, and the login and configuration states.
#include <algorithm>

#include "afk/session.hpp"
#include "session_internal.hpp"

namespace afk {

using namespace std::chrono_literals;

Session::Session(const CoreConfig& config, const PhraseMatchers& phrases, SessionAccount account,
                 const Random& random)
    : config_(config),
      phrases_(phrases),
      acct_(std::move(account)),
      salt_rng_(random.salt_seed),
      client_nonce_(random.client_nonce) {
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

// ---------------------------------------------------------------- phases

// The phases and what moves between them:
//
//   Idle         -> AwaitLogin    the first Login (play): begin_login_step
//   AwaitLogin   -> AwaitLogin    the prompt answered, a new deadline: send_login
//   AwaitLogin   -> LoginDone     the success phrase: check_login_text
//   AwaitLogin, LoginDone         the deadline, or a server switch
//                -> start_navigation
//   AwaitLogin, LoginDone, AwaitRouting
//                -> Online        the proxy says the target is reached: arrive
//   AwaitRouting -> start_navigation  no routing message in time (by commands)
//   AwaitRouting -> Online        the proxy has no target: give_up_target
//   Navigating   -> Online        the arrival delay after the last command: arrive
//   Online       -> AwaitRouting  the proxy moved the player off the target
//   Online       -> Online        the proxy has no target (give_up_target), or is
//                                 back at the target after one: arrive
//   Online       -> start_navigation  the return timer
//
//   start_navigation -> Online (give up, at the target, or no command),
//                       AwaitRouting (the proxy routes) or Navigating.

void Session::enter(PhaseState next) {
    auto in_login_step = [](const PhaseState& p) {
        return std::holds_alternative<AwaitLogin>(p) || std::holds_alternative<LoginDone>(p);
    };
    // The decoder may hold the answer to the password prompt until then.
    if (in_login_step(phase_) && !in_login_step(next)) login_step_left_ = true;
    phase_ = std::move(next);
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
    } else if (state == BotState::online && acct_.target_server) {
        st.server = *acct_.target_server;
    }
    queue_status(std::move(st));
}

void Session::republish() {
    if (!status_) return;
    BotStatus st = *status_;
    st.ping_ms = rtt_ms_;
    if (current_server_) {
        st.server = *current_server_;
    }
    queue_status(std::move(st));
}

void Session::queue_status(BotStatus status) {
    if (status_ == status) return;
    status_ = status;
    events_.emplace_back(std::move(status));
}

void Session::push_event_line(std::string_view text) {
    mc::Spans spans{mc::Span{std::string(text), {}}};
    push_line(ChatKind::event, std::move(spans));
}

void Session::push_line(ChatKind kind, mc::Spans spans) {
    spans = mask_secrets(acct_.secrets, std::move(spans));
    if (spans.empty()) return;
    events_.emplace_back(ChatLine{now_.wall_ms, kind, std::move(spans)});
}

std::vector<SessionEvent> Session::take_events() {
    std::vector<SessionEvent> out;
    out.swap(events_);
    return out;
}

// ---------------------------------------------------------------- sending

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
    publish_status(BotState::connecting, "Sunucuya bağlanılıyor…");
}

void Session::on_connected(const Moment& now) {
    now_ = now;
    connected_ = true;
    last_received_ = now.mono;
    const auto& cfg = config_;
    send(Handshake{cfg.host, cfg.port, cfg.proxy_key.has_value()});
    send(login::c2s::LoginStart::offline(acct_.username));
}

void Session::on_transport_error(std::string message) {
    set_end(EndReason::disconnected(std::move(message)));
}

std::span<std::uint8_t> Session::read_buffer() {
    return decoder_.prepare_read();
}

void Session::on_read(std::size_t n, const Moment& now) {
    now_ = now;
    if (n == 0) {
        set_end(EndReason::disconnected("Sunucu bağlantıyı kapattı"));
        return;
    }
    last_received_ = now.mono;
    decoder_.commit(n);
    while (!end_) {
        auto next = decoder_.next_frame(wanted_packets(state_));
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
    if (std::holds_alternative<BotStop>(command)) {
        set_end(EndReason::stopped());
    } else if (std::holds_alternative<BotWake>(command)) {
        // Only a connected session is assumed dead after a sleep.
        if (connected_) set_end(EndReason::disconnected("Sistem uykudan uyandı", true));
    } else if (auto* chat = std::get_if<BotChat>(&command)) {
        if (!connected_) {
            push_event_line("Mesaj gönderilemedi: henüz bağlanılmadı");
        } else {
            user_chat(chat->text.str());
        }
    }
}

Instant Session::next_wakeup() const {
    Instant t = last_received_ + kSilenceLimit;
    auto consider = [&](const std::optional<Instant>& i) {
        if (i && *i < t) t = *i;
    };
    consider(ping_at_);
    consider(respawn_at_);
    if (auto* p = std::get_if<AwaitLogin>(&phase_)) {
        consider(p->deadline);
    } else if (auto* p = std::get_if<LoginDone>(&phase_)) {
        consider(p->deadline);
    } else if (auto* p = std::get_if<AwaitRouting>(&phase_)) {
        consider(p->deadline);
    } else if (auto* p = std::get_if<Navigating>(&phase_)) {
        consider(p->next_send);
        consider(p->arrival);
    } else if (auto* p = std::get_if<Online>(&phase_)) {
        consider(p->after_at);
        consider(p->return_at);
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

namespace {

// Packets whose content is free text or optional world data: a decode
// failure drops the packet instead of ending the session.
bool failure_tolerated(ProtocolState state, std::int32_t id) {
    using p = play::s2c::ids;
    if (state == ProtocolState::Configuration) {
        return id == configuration::s2c::ids::RegistryData;
    }
    if (state != ProtocolState::Play) return false;
    switch (id) {
        case p::DisguisedChatMessage:
        case p::Login:
        case p::PlayerChatMessage:
        case p::CombatDeath:
        case p::Respawn:
        case p::SetActionBarText:
        case p::SetSubtitleText:
        case p::SetTitleText:
        case p::SystemChatMessage: return true;
        default: return false;
    }
}

const char* const kTransferRefused =
    "Sunucu başka bir adrese aktarmak istedi (transfer); desteklenmiyor";

}  // namespace

// Packets that several states have.
template <ProtocolState S>
void Session::handle(const shared::s2c::CookieRequest<S>& p) {
    send(shared::c2s::CookieResponse<S>{p.key});
}
template <ProtocolState S>
void Session::handle(const shared::s2c::PluginMessage<S>& p) {
    if (p.channel == relay::kStateChannel) on_state_message(p.data);
}
template <ProtocolState S>
void Session::handle(const shared::s2c::Disconnect<S>& p) {
    classify_kick(p.reason);
}
template <ProtocolState S>
void Session::handle(const shared::s2c::KeepAlive<S>& p) {
    send(shared::c2s::KeepAlive<S>{p.id});
}
template <ProtocolState S>
void Session::handle(const shared::s2c::Ping<S>& p) {
    send(shared::c2s::Pong<S>{p.id});
}
template <ProtocolState S>
void Session::handle(const shared::s2c::AddResourcePack<S>& p) {
    namespace r = resource_pack_result;
    for (auto result : {r::Accepted, r::Downloaded, r::Loaded}) {
        send(shared::c2s::ResourcePackResponse<S>{p.pack, result});
    }
}
template <ProtocolState S>
void Session::handle(const shared::s2c::Transfer<S>&) {
    set_end(EndReason::fatal(kTransferRefused));
}

// A login prompt may also come as a title or on the action bar.
template <std::int32_t Id>
void Session::handle(const play::s2c::ScreenText<Id>& p) {
    check_login_text(mc::plain_text(p.text), false);
}

void Session::handle(const Ignored&) {}

void Session::handle_frame(std::int32_t id, mc::Bytes body) {
    auto decoded = decode_packet(state_, id, body);
    if (!decoded) {
        if (!failure_tolerated(state_, id)) {
            set_end(EndReason::disconnected(fmt_protocol_error(id, decoded.error())));
        }
        return;
    }
    std::visit([this](auto& p) { handle(p); }, *decoded);
}

// Login state.
void Session::handle(const login::s2c::Disconnect& p) {
    classify_kick(p.reason);
}
void Session::handle(const login::s2c::EncryptionRequest&) {
    set_end(EndReason::fatal(
        "Sunucu online-mode (premium doğrulama) istiyor; şifreli bağlantı desteklenmiyor"));
}
void Session::handle(const login::s2c::LoginSuccess&) {
    on_login_success();
}
void Session::handle(const login::s2c::SetCompression& p) {
    send_compression_ = mc::Compression::from_server(p.threshold);
    decoder_.set_compression(send_compression_.enabled);
}
void Session::handle(const login::s2c::LoginPluginRequest& p) {
    on_login_plugin_request(p);
}

std::string Session::not_verified_message() const {
    return "Sunucu doğrulanamadı. Bu uygulama yalnızca " + config_.host + " için çalışır.";
}

void Session::on_login_success() {
    const auto& cfg = config_;
    if (cfg.proxy_key && cfg.require_proxy_proof && !verified_) {
        set_end(EndReason::fatal(not_verified_message()));
        return;
    }
    send(login::c2s::LoginAcknowledged{});
    state_ = ProtocolState::Configuration;
    send(configuration::c2s::BrandMessage{});
    send(configuration::c2s::ClientInformation{});
}

// Configuration state.
void Session::handle(const configuration::s2c::FinishConfiguration&) {
    send(configuration::c2s::AcknowledgeFinishConfiguration{});
    state_ = ProtocolState::Play;
}
void Session::handle(const configuration::s2c::ResetChat&) {
    unacked_signed_ = 0;
}
void Session::handle(const configuration::s2c::RegistryData& p) {
    if (p.chat_types) chat_types_ = *p.chat_types;
}
void Session::handle(const configuration::s2c::SelectKnownPacks& p) {
    send(configuration::c2s::KnownPacks{p.packs});
}
void Session::handle(const configuration::s2c::CodeOfConduct&) {
    send(configuration::c2s::AcceptCodeOfConduct{});
}

// Play state: liveness and control; the rest is in play.cpp.
void Session::handle(const play::s2c::ChunkBatchFinished&) {
    send(play::c2s::ChunkBatchReceived{});
}
void Session::handle(const play::s2c::SetHealth& p) {
    if (p.health <= 0.0f) on_death(nullptr);
}
void Session::handle(const play::s2c::CombatDeath& p) {
    on_death(&p.message);
}

void Session::handle(const play::s2c::StartConfiguration&) {
    send(play::c2s::AcknowledgeConfiguration{});
    state_ = ProtocolState::Configuration;
    switch_pending_ = true;
    ping_at_.reset();
    pending_ping_.reset();
    respawn_at_.reset();
    // Timed sends wait for the next Login (play).
    if (auto* online = std::get_if<Online>(&phase_)) online->after_at.reset();
    if (auto* nav = std::get_if<Navigating>(&phase_)) nav->next_send.reset();
}

}  // namespace afk
