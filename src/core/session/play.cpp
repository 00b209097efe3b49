// In-game behaviour: world changes, teleports, deaths and respawns, the
// client ping, chat both ways and the after-arrival commands.
#include <algorithm>
#include <cmath>

#include "afk/session.hpp"
#include "session_internal.hpp"

namespace afk {

using namespace std::chrono_literals;

// Reacts to play-state packets and runs the timers that answer them. Login and Respawn replace the
// stored world and clear player_loaded_sent_; the position packet after them confirms the
// teleport, reports the player as loaded and settles a pending death check. Respawns, pings and
// after-arrival commands wait as stored deadlines that the run_ methods compare with now_.mono, so
// nothing here blocks. Incoming chat becomes spans queued through push_line, while user text and
// queued commands both leave through send_chat, which puts the count of unacknowledged signed
// messages into each chat message and resets it.
void Session::handle(const play::s2c::Login& p) {
    const bool switched = switch_pending_;
    switch_pending_ = false;
    world_ = WorldId{std::string(p.dimension_name), p.hashed_seed};
    position_known_ = false;
    player_loaded_sent_ = false;
    death_.reset();
    check_after_respawn_ = false;
    respawn_at_.reset();
    ping_at_ = now_.mono + 2s;

    if (!first_login_seen_) {
        first_login_seen_ = true;
        begin_login_step();
        return;
    }
    if (!switched) return;
    push_event_line("Sunucu değişti");
    // Being moved to another server after the password went out is taken as proof that the login
    // was accepted.
    if (password_sent_) login_confirmed_ = true;
    switch (phase()) {
        case Phase::AwaitLogin:
        case Phase::LoginDone: start_navigation(); break;
        case Phase::Navigating: {
            auto& nav = std::get<Navigating>(phase_);
            nav.switched = true;
            // index counts the commands already taken. Once all are taken, this switch is probably
            // the arrival itself, so 1.5 s replaces the 5 s wait. Otherwise the send timer that
            // StartConfiguration cleared is armed again.
            if (nav.index >= acct_.target_commands.size()) {
                nav.arrival = now_.mono + 1500ms;
            } else {
                nav.next_send = now_.mono + 1500ms;
            }
            break;
        }
        case Phase::Online: {
            // This may schedule or cancel a return but leaves the phase as it is, so the Online
            // state can still be fetched below.
            check_world_after_switch();
            auto& online = std::get<Online>(phase_);
            if (!online.after_queue.empty()) online.after_at = now_.mono + 1500ms;
            break;
        }
        case Phase::Idle:
        case Phase::AwaitRouting: break;
    }
}

void Session::handle(const play::s2c::Respawn& p) {
    world_ = WorldId{std::string(p.dimension_name), p.hashed_seed};
    player_loaded_sent_ = false;
    // A Respawn packet also comes with a plain dimension change, so only a recorded death arms the
    // place check. Clearing respawn_at_ stops further respawn requests.
    if (death_) {
        check_after_respawn_ = true;
        respawn_at_.reset();
    }
}

void Session::handle(const play::s2c::SynchronizePlayerPosition& p) {
    // Relative coordinates count from the last known position, or from zero after a Login. With
    // flag 0x01 and p.x = 5, a known x of 100 gives 105 and an unknown one gives 5.
    const double base_x = position_known_ ? x_ : 0.0;
    const double base_y = position_known_ ? y_ : 0.0;
    const double base_z = position_known_ ? z_ : 0.0;
    x_ = (p.flags & 0x01) ? base_x + p.x : p.x;
    y_ = (p.flags & 0x02) ? base_y + p.y : p.y;
    z_ = (p.flags & 0x04) ? base_z + p.z : p.z;
    yaw_ = (p.flags & 0x08) ? yaw_ + p.yaw : p.yaw;
    pitch_ = (p.flags & 0x10) ? pitch_ + p.pitch : p.pitch;
    position_known_ = true;

    // The confirmation goes out first, then the resulting position, in absolute values even when
    // the packet was relative.
    send(play::c2s::ConfirmTeleportation{p.teleport_id});
    send(play::c2s::SetPlayerPositionAndRotation{x_, y_, z_, yaw_, pitch_});
    if (!player_loaded_sent_) {
        send(play::c2s::PlayerLoaded{});
        player_loaded_sent_ = true;
    }
    if (check_after_respawn_) {
        check_after_respawn_ = false;
        // death_ is set whenever check_after_respawn_ is: Respawn raises the flag only with a
        // death recorded, and Login clears both. That makes the dereference valid.
        Death d = std::move(*death_);
        death_.reset();
        const double dx = d.x - x_, dy = d.y - y_, dz = d.z - z_;
        // 256 is 16 squared, so up to 16 blocks from the death counts as the same place. Offsets
        // of 10 and 12 give 244 and pass; 12 and 12 give 288 and fail.
        const bool same_place =
            d.dimension == world_.dimension && dx * dx + dy * dy + dz * dz <= 256.0;
        if (!same_place && phase() == Phase::Online) {
            schedule_return("Yeniden doğunca başka bir yere düştün", 5);
        }
    }
}

void Session::on_death(const mc::Spans* message) {
    // SetHealth and CombatDeath can both report one death. The first sets death_ and the later
    // ones are ignored until the respawn is settled or a new Login arrives, so attempts and timer
    // are not restarted.
    if (death_) return;
    death_ = Death{x_, y_, z_, world_.dimension};
    respawn_attempts_ = 0;
    respawn_at_ = now_.mono + 1s;
    if (message && !message->empty()) {
        mc::Spans line;
        line.push_back(mc::Span{"Öldün: ", {}});
        line.insert(line.end(), message->begin(), message->end());
        line.push_back(mc::Span{" — yeniden doğuluyor", {}});
        push_line(ChatKind::event, std::move(line));
    } else {
        push_event_line("Öldün — yeniden doğuluyor");
    }
}

void Session::run_respawn_timer() {
    if (!respawn_at_ || now_.mono < *respawn_at_) return;
    // Clearing the timer first keeps next_wakeup from returning a past instant when no request is
    // sent. Without a Respawn packet, requests go out about 1, 6, 11, 16 and 21 s after the death,
    // then stop.
    respawn_at_.reset();
    if (state_ == ProtocolState::Play && respawn_attempts_ < 5) {
        ++respawn_attempts_;
        send(play::c2s::ClientStatus{});
        respawn_at_ = now_.mono + 5s;
    }
}

void Session::run_ping_timer() {
    if (!ping_at_ || now_.mono < *ping_at_) return;
    if (state_ != ProtocolState::Play) {
        ping_at_.reset();
        return;
    }
    const auto id = static_cast<std::int64_t>(now_.wall_ms);
    // The id comes from the wall clock, but the round trip is measured on the monotonic clock, so
    // a clock change cannot distort it. A new ping replaces an unanswered one, whose late pong
    // then no longer matches.
    pending_ping_ = PendingPing{id, now_.mono};
    send(play::c2s::PingRequest{id});
    ping_at_ = now_.mono + 15s;
}

void Session::handle(const play::s2c::PongResponse& p) {
    if (!pending_ping_ || pending_ping_->id != p.id) return;
    auto elapsed = std::chrono::duration_cast<Millis>(now_.mono - pending_ping_->sent).count();
    pending_ping_.reset();
    const auto rtt =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, std::int64_t{0xFFFFFFFF}));
    // Changes under 3 ms are not published. The comparison is with the last published value, so
    // slow drift still gets through: after 50, a 52 is dropped and a 53 is shown. Subtracting the
    // smaller value avoids unsigned wraparound.
    if (rtt_ms_) {
        const auto diff = rtt > *rtt_ms_ ? rtt - *rtt_ms_ : *rtt_ms_ - rtt;
        if (diff < 3) return;
    }
    rtt_ms_ = rtt;
    republish();
}

void Session::handle(const play::s2c::SystemChatMessage& p) {
    const std::string text = mc::plain_text(p.content);
    if (p.overlay) {
        // Overlay text is only searched for login phrases and never becomes a chat line.
        check_login_text(text, false);
        return;
    }
    const ChatKind kind = classify_line(text);
    push_line(kind, p.content);
    if (kind == ChatKind::system) check_login_text(text, true);
}

void Session::handle(const play::s2c::PlayerChatMessage& p) {
    // Signed messages are counted before the filter check, so hidden ones count too. The 65th in a
    // row without an outgoing chat message triggers an acknowledgement of 65 and restarts the
    // count.
    if (p.signature) {
        const std::uint32_t before = unacked_signed_;
        ++unacked_signed_;
        if (before >= 64) {
            const auto count = unacked_signed_;
            send(play::c2s::AcknowledgeMessage{static_cast<std::int32_t>(count)});
            unacked_signed_ = 0;
        }
    }
    if (p.filter_type == 1) return;
    mc::Spans content = p.unsigned_content ? *p.unsigned_content : mc::spans_from_legacy(p.message);
    render_chat(p.chat_type, p.inline_type, p.sender_name, content,
                p.target_name ? &*p.target_name : nullptr);
}

void Session::handle(const play::s2c::DisguisedChatMessage& p) {
    render_chat(p.chat_type, p.inline_type, p.sender_name, p.message,
                p.target_name ? &*p.target_name : nullptr);
}

void Session::render_chat(std::int32_t chat_type, const std::optional<ChatTypeEntry>& inline_type,
                          const mc::Spans& sender, const mc::Spans& content,
                          const mc::Spans* target) {
    const ChatTypeEntry* entry = nullptr;
    // Type 0 means the entry came inside the packet; other ids are the registry index plus one, so
    // 1 selects chat_types_[0]. An id outside the registry leaves entry null and falls back to the
    // plain "<sender> text" form.
    if (chat_type == 0 && inline_type) {
        entry = &*inline_type;
    } else if (chat_type >= 1 && static_cast<std::size_t>(chat_type) <= chat_types_.size()) {
        entry = &chat_types_[static_cast<std::size_t>(chat_type) - 1];
    }
    if (!entry) {
        mc::Spans line;
        line.push_back(mc::Span{"<", {}});
        line.insert(line.end(), sender.begin(), sender.end());
        line.push_back(mc::Span{"> ", {}});
        line.insert(line.end(), content.begin(), content.end());
        push_line(ChatKind::player, std::move(line));
        return;
    }
    const bool whisper = entry->name.find("msg_command") != std::string::npos ||
                         entry->translation_key.rfind("commands.message.display", 0) == 0;
    const mc::Style style = entry->style.value_or(mc::Style{});
    mc::Spans line;
    if (entry->parameters.empty()) {
        line = mc::translate(entry->translation_key, nullptr, {}, style);
    } else {
        static const mc::Spans kEmpty;
        std::vector<mc::Spans> args;
        args.reserve(entry->parameters.size());
        for (auto param : entry->parameters) {
            switch (param) {
                case ChatParam::Sender: args.push_back(sender); break;
                // A missing target still takes up its argument slot, because dropping it would
                // shift the later arguments of the translation.
                case ChatParam::Target: args.push_back(target ? *target : kEmpty); break;
                case ChatParam::Content: args.push_back(content); break;
            }
        }
        line = mc::translate_with_spans(entry->translation_key, args, style);
    }
    push_line(whisper ? ChatKind::whisper : ChatKind::player, std::move(line));
}

// Makes room so that a packet carrying a secret is written without moving
// (and so copying) the buffers; the flush then wipes them.
void Session::reserve_for_secret(std::size_t text_len) {
    sensitive_ = true;
    out_.reserve(out_.size() + std::max<std::size_t>(2 * text_len, 16384));
    writer_.reserve(writer_.size() + text_len + 64);
}

bool Session::carries_secret(std::string_view text) const {
    if (is_secret_command(text)) return true;
    // Catches a stored secret typed inside ordinary text, not only in a login command. Empty
    // secrets are skipped because an empty string is found in every text.
    for (const auto& s : acct_.secrets)
        if (!s.empty() && text.find(s.str()) != std::string_view::npos) return true;
    return false;
}

void Session::user_chat(const std::string& text) {
    std::string trimmed(trim_white_space(text));
    if (trimmed.empty()) return;
    if (state_ != ProtocolState::Play) {
        wipe(trimmed);
        push_event_line("Mesaj gönderilemedi: henüz oyunda değil");
        return;
    }
    // Has to come before send_chat, which writes the text into the buffers reserved here.
    if (carries_secret(trimmed)) reserve_for_secret(trimmed.size());
    send_chat(trimmed);
    std::string shown = sanitize_outgoing(trimmed, 32767);
    std::string display = display_own_command(acct_.secrets, shown);
    push_line(ChatKind::own, mc::Spans{mc::Span{display, {}}});
    wipe(display);
    wipe(shown);
    wipe(trimmed);
}

void Session::send_chat(std::string_view text) {
    std::string trimmed(trim_white_space(text));
    // "/spawn" is sent as the command "spawn", with the slash removed; a lone "/" leaves nothing
    // and sends nothing. Chat text has the much shorter limit of 256.
    if (!trimmed.empty() && trimmed.front() == '/') {
        std::string cmd = sanitize_outgoing(std::string_view(trimmed).substr(1), 32767);
        if (!cmd.empty()) send(play::c2s::ChatCommand{cmd});
        wipe(cmd);
    } else {
        std::string msg = sanitize_outgoing(trimmed, 256);
        if (!msg.empty()) {
            // Keeps chat timestamps from going backwards when the wall clock is set back.
            last_chat_timestamp_ = std::max(last_chat_timestamp_, now_.wall_ms);
            const std::uint64_t salt = salt_rng_();
            const auto count = unacked_signed_;
            unacked_signed_ = 0;
            send(play::c2s::ChatMessage{msg, static_cast<std::int64_t>(last_chat_timestamp_),
                                        static_cast<std::int64_t>(salt),
                                        static_cast<std::int32_t>(count)});
        }
        wipe(msg);
    }
    wipe(trimmed);
}

void Session::run_after_arrival_timer() {
    auto* online = std::get_if<Online>(&phase_);
    if (!online || !online->after_at || now_.mono < *online->after_at) return;
    online->after_at.reset();
    // Outside play the queue is kept, and the Login after a server switch arms the timer again.
    // Each firing sends one command, so the next follows 1.5 s later.
    if (state_ != ProtocolState::Play || online->after_queue.empty()) return;
    std::string cmd = std::move(online->after_queue.front());
    online->after_queue.pop_front();
    push_event_line("Komut gönderiliyor: " + display_own_command(acct_.secrets, cmd));
    if (carries_secret(cmd)) reserve_for_secret(cmd.size());
    send_chat(cmd);
    wipe(cmd);
    if (!online->after_queue.empty()) online->after_at = now_.mono + 1500ms;
}

}  // namespace afk
