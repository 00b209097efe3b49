// The proxy's proof of identity, its routing messages, and everything that
// takes the player to its target server and back there.
#include <algorithm>
#include <cmath>

#include "afk/chat.hpp"
#include "afk/crypto.hpp"

#include "afk/session.hpp"
#include "session_internal.hpp"

namespace afk {

using namespace std::chrono_literals;

namespace {

// Checks the proxy's identity during login and then steers the session towards its target server.
// The hello stores the server nonce that the proof signature must cover, so a proof without an
// earlier hello ends the session. From start_navigation there are two ways: a managing proxy moves
// the player itself and its state messages drive the phases, or navigating_tick sends the
// account's target commands one by one. Both lead to Online through arrive, or through
// give_up_target when the proxy has no target. Without a managing proxy, schedule_return and
// run_return_timer lead from Online back to start_navigation.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_blank(std::string_view s) {
    return trim_white_space(s).empty();
}

}  // namespace

void Session::on_login_plugin_request(const login::s2c::LoginPluginRequest& p) {
    std::optional<std::vector<std::uint8_t>> reply;
    if (config_.proxy_key) {
        if (p.channel == relay::kHelloChannel) {
            reply = answer_hello(p.data);
        } else if (p.channel == relay::kProofChannel) {
            reply = answer_proof(p.data);
        }
    }
    // The answer methods end the session on a failed identity check, and then no response is sent.
    // An unknown channel, an unset key or an unreadable hello only gets an unsuccessful response
    // with the same message id.
    if (end_) return;
    if (reply) {
        send(login::c2s::LoginPluginResponse{p.message_id, true, *reply});
    } else {
        send(login::c2s::LoginPluginResponse{p.message_id, false, {}});
    }
}

std::optional<std::vector<std::uint8_t>> Session::answer_hello(mc::Bytes data) {
    mc::Reader r(data);
    auto version = r.read_u8();
    // A hello with another version or missing fields is merely declined; only a readable hello
    // with the wrong brand ends the session.
    if (!version || *version != 1) return std::nullopt;
    auto nonce = r.read_bytes(16);
    if (!nonce) return std::nullopt;
    auto brand = r.read_string(256);
    if (!brand) return std::nullopt;
    if (*brand != config_.brand_id) {
        set_end(EndReason::fatal(not_verified_message()));
        return std::nullopt;
    }
    std::copy(nonce->begin(), nonce->end(), server_nonce_.begin());
    hello_done_ = true;
    // The reply hands over the client nonce, which the proof must sign, so a signature made for
    // another nonce does not verify.
    mc::PacketWriter w;
    w.write_u8(1);
    w.write_bytes(client_nonce_);
    w.write_string(config_.client_version);
    w.write_string(config_.brand_id);
    w.write_string(acct_.target_id);
    return std::move(w.buffer());
}

std::optional<std::vector<std::uint8_t>> Session::answer_proof(mc::Bytes data) {
    mc::Reader r(data);
    auto sig = r.read_bytes(64);
    // Each read runs only if the one before succeeded and otherwise carries its error on, so the
    // single test below covers a packet cut short at any field.
    auto managed = sig ? r.read_u8() : mc::Result<std::uint8_t>(mc::ProtoError::unexpected_end());
    auto target = managed ? r.read_string(256) : mc::Result<std::string_view>(managed.error());
    if (!sig || !managed || !target || !hello_done_) {
        set_end(EndReason::fatal(not_verified_message()));
        return std::nullopt;
    }
    // The signature covers both nonces, the brand and the ASCII-lowercased
    // user name; the managed flag and the target are not part of it.
    std::vector<std::uint8_t> msg;
    const std::string_view prefix = relay::kProofDomain;
    // Bytes and order must match exactly what the proxy signed. The zero bytes mark where the
    // domain prefix and the brand end, and a user name such as "Steve" enters as "steve".
    msg.insert(msg.end(), prefix.begin(), prefix.end());
    msg.push_back(0);
    msg.insert(msg.end(), server_nonce_.begin(), server_nonce_.end());
    msg.insert(msg.end(), client_nonce_.begin(), client_nonce_.end());
    const auto& brand = config_.brand_id;
    msg.insert(msg.end(), brand.begin(), brand.end());
    msg.push_back(0);
    for (char c : acct_.username)
        msg.push_back(static_cast<std::uint8_t>(ascii_lower(c)));
    if (!crypto::ed25519_verify(*config_.proxy_key, msg, *sig)) {
        set_end(EndReason::fatal(not_verified_message()));
        return std::nullopt;
    }
    // on_login_success reads this flag and refuses to go on without it when the configuration
    // demands a proof. Of the managed byte only the lowest bit counts: 0x03 means managed, 0x02
    // does not.
    verified_ = true;
    proxy_managed_ = (*managed & 0x01) != 0;
    proof_target_ = std::string(*target);
    // An empty vector is still a reply, so the caller answers with success and no data; nullopt
    // would be sent as a failure.
    return std::vector<std::uint8_t>{};
}

void Session::on_state_message(mc::Bytes data) {
    mc::Reader r(data);
    auto version = r.read_u8();
    if (!version || *version != 1) return;
    auto current = r.read_string(256);
    if (!current) return;
    auto target = r.read_string(256);
    if (!target) return;

    routing_info_received_ = true;
    if (password_sent_) login_confirmed_ = true;
    // An empty target does not erase the last named one; its absence is recorded in
    // proxy_has_no_target_ when the proxy manages routing.
    if (!target->empty()) state_target_ = std::string(*target);
    current_server_ = std::string(*current);
    republish();
    // Without a managing proxy the message only updates the shown server and the login state; the
    // phases then move by commands and timers.
    if (!proxy_managed_) return;
    proxy_has_no_target_ = target->empty();
    if (target->empty()) {
        // During the login phases the missing target is only remembered, and start_navigation
        // gives up later.
        if (phase() == Phase::AwaitRouting || phase() == Phase::Online) {
            give_up_target(*current_server_);
        }
        return;
    }
    switch (phase()) {
        case Phase::AwaitLogin:
        case Phase::LoginDone:
            if (at_target()) arrive();
            break;
        case Phase::AwaitRouting:
            if (at_target()) {
                arrive();
            } else {
                // The deadline covers a proxy that sends no routing message at all. Now that one
                // has come, the wait for the transfer is open-ended.
                std::get<AwaitRouting>(phase_).deadline.reset();
                publish_status(BotState::navigating,
                               "Hedef sunucuya aktarılıyor (şu an: " + *current_server_ + ")");
            }
            break;
        case Phase::Online:
            if (!at_target()) {
                // Replacing the Online state also drops its queued after-arrival commands; arrive
                // fills the queue anew.
                enter(AwaitRouting{});
                push_event_line("Hedef sunucudan çıkarıldın (şu an: " + *current_server_ +
                                "); sunucu geri aktaracak");
                publish_status(BotState::navigating,
                               "Hedef sunucu bekleniyor (şu an: " + *current_server_ + ")");
            } else if (std::get<Online>(phase_).gave_up) {
                // Limited to the gave_up case, because calling arrive on each repeated state
                // message would queue the after-arrival commands again.
                arrive();
            }
            break;
        case Phase::Idle:
        case Phase::Navigating: break;
    }
}

bool Session::at_target() const {
    // An unknown current server is never the target. The name to compare with comes from the
    // latest state message, then the proof, then the account; if none gives one, any known server
    // counts as the target.
    if (!current_server_) return false;
    const std::string* name = nullptr;
    if (state_target_ && !state_target_->empty()) {
        name = &*state_target_;
    } else if (!proof_target_.empty()) {
        name = &proof_target_;
    } else if (acct_.target_server && !acct_.target_server->empty()) {
        name = &*acct_.target_server;
    }
    if (!name) return true;
    return equals_ignore_ascii_case(*current_server_, *name);
}

void Session::start_navigation() {
    last_navigation_start_ = now_.mono;
    if (proxy_managed_) {
        if (proxy_has_no_target_) {
            give_up_target(current_server_.value_or(""));
        } else if (routing_info_received_ && at_target()) {
            arrive();
        } else {
            AwaitRouting routing;
            if (!routing_info_received_) routing.deadline = now_.mono + 20s;
            enter(routing);
            publish_status(BotState::navigating,
                           current_server_
                               ? "Hedef sunucuya aktarılıyor (şu an: " + *current_server_ + ")"
                               : std::string("Hedef sunucuya aktarılıyor…"));
        }
        return;
    }
    const bool has_command = std::any_of(acct_.target_commands.begin(), acct_.target_commands.end(),
                                         [](const std::string& c) { return !is_blank(c); });
    if (!has_command) {
        arrive();
        return;
    }
    Navigating nav;
    // Outside play no send is armed here; the Login that follows a reconfiguration arms it.
    if (state_ == ProtocolState::Play) nav.next_send = now_.mono + 500ms;
    enter(nav);
    publish_status(BotState::navigating, "Hedef sunucuya gidiliyor…");
}

void Session::navigating_tick(Navigating& nav) {
    if (nav.next_send && now_.mono >= *nav.next_send) {
        if (state_ != ProtocolState::Play) {
            nav.next_send.reset();
            return;
        }
        const std::string cmd_raw = acct_.target_commands[nav.index];
        // The index and the next timer advance before the blank check, so a blank entry uses up a
        // slot. With "/a", "" and "/b", sends fall at 0 and 3 s after the first, and arrival is
        // assumed at 8 s.
        ++nav.index;
        if (nav.index >= acct_.target_commands.size()) {
            nav.next_send.reset();
            nav.arrival = now_.mono + 5s;
        } else {
            nav.next_send = now_.mono + 1500ms;
        }
        std::string cmd(trim_white_space(cmd_raw));
        if (cmd.empty()) return;
        const std::string shown = display_own_command(acct_.secrets, cmd);
        push_event_line("Hedef komutu gönderiliyor: " + shown);
        if (is_secret_command(cmd)) reserve_for_secret(cmd.size());
        send_chat(cmd);
        publish_status(BotState::navigating, "Komut gönderildi: " + shown);
        wipe(cmd);
        return;
    }
    if (nav.arrival && now_.mono >= *nav.arrival) {
        // Outside play the arrival is dropped, and the Login after the switch sets a new one
        // because all commands are already taken.
        nav.arrival.reset();
        if (state_ == ProtocolState::Play) arrive();  // leaves the phase: nav is gone
    }
}

void Session::set_online_since() {
    // Only the first arrival counts, so returning to the target does not restart the online time.
    // The monotonic value gives the duration in outcome, the wall value goes into the status.
    if (!online_since_) {
        online_since_ = now_.mono;
        online_since_wall_ = now_.wall_ms;
    }
}

void Session::arrive() {
    const auto* nav = std::get_if<Navigating>(&phase_);
    // Must be read before enter replaces the phase, since nav points into it.
    const bool switched = nav && nav->switched;
    const bool was_online_before = online_since_.has_value();
    set_online_since();
    enter(Online{});
    auto& online = std::get<Online>(phase_);
    arrival_world_ = world_;
    // The target world is learned once, from the first arrival that followed a server switch.
    // Until then every arrival counts as on target.
    if (switched && !target_world_) target_world_ = world_;
    const bool on_target = !target_world_ || *target_world_ == world_;
    if (on_target) {
        for (const auto& c : acct_.after_commands) {
            std::string t(trim_white_space(c));
            if (!t.empty()) online.after_queue.push_back(std::move(t));
        }
        if (!online.after_queue.empty()) online.after_at = now_.mono + 1500ms;
        target_miss_count_ = 0;
        publish_status(BotState::online, "Çevrimiçi");
        push_event_line(was_online_before ? "Hedefe geri dönüldü" : "Çevrimiçi");
    } else {
        const std::uint32_t n = target_miss_count_;
        if (target_miss_count_ < 0xFFFFFFFFu) ++target_miss_count_;
        publish_status(BotState::online,
                       "Çevrimiçi — hedef sunucuya ulaşılamadı, tekrar denenecek");
        // Misses in a row wait 60, 120, 240 and then 300 s. Capping the shift at 3 gives at most
        // 480, which min cuts to 300, and keeps a large count from overflowing the shift.
        const int delay = std::min(300, 60 << std::min<std::uint32_t>(n, 3));
        schedule_return("Hedef sunucuya ulaşılamadı", delay);
    }
}

void Session::give_up_target(std::string_view server) {
    const auto* online = std::get_if<Online>(&phase_);
    // Read before the phase is replaced, so repeated messages without a target refresh the status
    // but add the chat line only once.
    const bool announced = online && online->gave_up;
    const std::string text =
        "Hedef sunucudan çıkarıldın; otomatik geri dönülmeyecek (şu an: " + std::string(server) +
        ")";
    set_online_since();
    Online given_up;
    given_up.gave_up = true;
    enter(std::move(given_up));
    publish_status(BotState::online, text);
    if (!announced) push_event_line(text);
}

void Session::check_world_after_switch() {
    // The learned target world is preferred; otherwise the world of the last arrival serves as
    // reference.
    const std::optional<WorldId>& ref = target_world_ ? target_world_ : arrival_world_;
    if (proxy_managed_) return;
    if (!ref) {
        schedule_return("Hedef sunucudan çıkarıldın", 5);
        return;
    }
    // Servers often share dimension names, so the hashed seed must match as well. An unknown
    // dimension counts as off target.
    const bool on_target =
        world_.dimension && world_.dimension == ref->dimension && world_.seed == ref->seed;
    if (!on_target) {
        schedule_return("Hedef sunucudan çıkarıldın", 5);
        return;
    }
    std::get<Online>(phase_).return_at.reset();
    target_miss_count_ = 0;
    publish_status(BotState::online, "Çevrimiçi");
    push_event_line("Hedefe geri dönüldü");
}

void Session::schedule_return(std::string_view text, int delay_s) {
    auto* online = std::get_if<Online>(&phase_);
    // An already planned return keeps its time, so several triggers in a row cannot postpone it.
    if (proxy_managed_ || !online || online->return_at) return;
    const bool has_command = std::any_of(acct_.target_commands.begin(), acct_.target_commands.end(),
                                         [](const std::string& c) { return !is_blank(c); });
    if (!has_command) return;
    // Navigation starts stay at least 60 s apart. If the last began 20 s ago and the delay is 5 s,
    // the return comes in 40 s, and the chat line shows that real wait.
    const Instant earliest = last_navigation_start_ ? *last_navigation_start_ + 60s : now_.mono;
    online->return_at = std::max(now_.mono + std::chrono::seconds(delay_s), earliest);
    const double secs = std::chrono::duration<double>(*online->return_at - now_.mono).count();
    push_event_line(std::string(text) + "; " + std::to_string(std::llround(secs)) +
                    " sn sonra hedefe dönülecek");
}

void Session::run_return_timer() {
    auto* online = std::get_if<Online>(&phase_);
    if (!online || !online->return_at || now_.mono < *online->return_at) return;
    if (state_ == ProtocolState::Play) {
        online->return_at.reset();
        push_event_line("Hedefe geri dönülüyor");
        start_navigation();
    } else {
        // Outside play no command can be sent, so the return is tried again every 2 s instead of
        // being dropped.
        online->return_at = now_.mono + 2s;
    }
}

}  // namespace afk
