// A session driven by hand: server packets in, client packets out, and a
// fake clock that jumps to each wake-up. No sockets, no waiting.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "afk/crypto.hpp"
#include "afk/session.hpp"
#include "demoproxy/nbt_writer.hpp"
#include "demoproxy/wire.hpp"
#include "mcproto/codec.hpp"

namespace afk::test {

using namespace std::chrono_literals;
namespace wire = demoproxy::wire;
using demoproxy::Text;

// Everything a session has shown so far, pulled from it on each look.
class EventLog {
  public:
    // Keeps a reference, so the session must outlive the log.
    explicit EventLog(Session& s) : session_(s) {}

    // Taking events empties the session's own queue, so they are kept here for later looks. A test
    // that calls take_events() itself removes those events from this log.
    const std::vector<SessionEvent>& all() const {
        for (auto& e : session_.take_events())
            events_.push_back(std::move(e));
        return events_;
    }
    // Copies out the chat lines in the order they came and skips the status events between them.
    std::vector<ChatLine> lines() const {
        std::vector<ChatLine> out;
        for (const auto& e : all()) {
            if (auto* l = std::get_if<ChatLine>(&e)) out.push_back(*l);
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            out.push_back(mc::plain_text(l.spans));
        return out;
    }
    // Compares whole lines, so a fragment of a line does not match.
    bool has_text(std::string_view t) const {
        auto all = texts();
        return std::find(all.begin(), all.end(), t) != all.end();
    }

  private:
    Session& session_;
    // Mutable because a const look still has to pull in what the session queued since the last
    // one.
    mutable std::vector<SessionEvent> events_;
};

// An Ed25519 key pair made for one test.
struct TestKey {
    TestKey() {
        (void)afk::crypto::random_bytes(seed);
        pub = afk::crypto::ed25519_public_key(seed).value();
    }
    // Returns a vector so that the caller can alter single bytes before sending it.
    std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& msg) const {
        const auto sig = afk::crypto::ed25519_sign(seed, msg).value();
        return {sig.begin(), sig.end()};
    }
    // The private half, used for signing here. The session gets just pub, through the config.
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> pub{};
};

// One packet the client sent, with the state it was in at that moment. The id alone is not enough,
// since ids repeat between states.
struct Sent {
    ProtocolState state;
    std::int32_t id;
    std::vector<std::uint8_t> body;
};

// The defaults describe a client with a proxy key, a password and one target command. A test
// changes the fields it is about.
struct Options {
    bool proxy_key = true;
    bool require_proxy_proof = true;
    std::string username = "Steve_1";
    // Empty means the account has no password at all, which differs from a password made of
    // spaces.
    std::optional<std::string> password = std::string("hunter2pass");
    std::string target_id = "survival";
    std::optional<std::string> target_server = std::string("survival");
    std::vector<std::string> target_commands = {"/server survival"};
    std::vector<std::string> after_commands;
    std::int32_t compression = 256;  // negative: none
};

class SessionHarness {
  public:
    explicit SessionHarness(Options setup = {}) : opts_(std::move(setup)) {
        CoreConfig& cfg = config;
        cfg.host = "play.tarnhold.net";
        cfg.port = 25565;
        cfg.brand_id = "tarnhold";
        cfg.client_version = "1.0.0";
        // Without the option proxy_key keeps its default, and to_play() then skips the proof
        // exchange.
        if (opts_.proxy_key) cfg.proxy_key = key.pub;
        cfg.require_proxy_proof = opts_.require_proxy_proof;
        use_builtin_phrases(cfg);
        phrases = PhraseMatchers::compile(cfg);
        // Both clocks start at fixed values, so the timestamps are the same on each run.
        now = Moment{std::chrono::steady_clock::time_point{} + 1000h, 1'760'000'000'000};

        SessionAccount a;
        a.id = "acc";
        a.username = opts_.username;
        if (opts_.password) a.password = SecretString(*opts_.password);
        a.target_id = opts_.target_id;
        a.target_server = opts_.target_server;
        a.target_commands = opts_.target_commands;
        a.after_commands = opts_.after_commands;
        // A password under 3 bytes is not listed as a secret. Three spaces are long enough and are
        // listed.
        if (opts_.password && opts_.password->size() >= 3) a.secrets.emplace_back(*opts_.password);
        a.generation = 1;
        session =
            std::make_unique<Session>(config, phrases, std::move(a), Session::Random{7, {1, 2, 3}});
        // Needs the finished session, since it binds a reference to it.
        events = std::make_unique<EventLog>(*session);
    }

    Session& s() const { return *session; }

    // ----- time
    void advance(std::chrono::milliseconds d) {
        // A wake-up exactly at the target still runs: after advance(29'999ms), advance(1ms) fires
        // a 30 s deadline.
        const auto target = now.mono + d;
        while (!s().ended()) {
            const auto wake = s().next_wakeup();
            if (wake > target) break;
            // A wake-up may already lie in the past. Taking the later of the two keeps the clock
            // from running backwards.
            step_to(std::max(wake, now.mono));
            // The tick has to move next_wakeup() on, or this loop would not end.
            s().on_tick(now);
            drain();
        }
        // Covers the rest of the span after the last wake-up, and moves the clock even when the
        // session has ended.
        step_to(target);
    }
    void step_to(std::chrono::steady_clock::time_point t) {
        // Wall time moves by the same amount as the monotonic clock, in whole milliseconds. A
        // fraction of a millisecond in a step is dropped here.
        now.wall_ms += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t - now.mono).count());
        now.mono = t;
    }

    // ----- server to client
    template <class Build>
    void server(Build&& build) {
        // Collects what the client queued earlier, for example after on_command(), so that it is
        // recorded ahead of any answer to this packet.
        drain();
        mc::PacketWriter w;
        build(w);
        std::vector<std::uint8_t> frame;
        // Uses the compression agreed so far, so the same builder works before and after
        // set_compression().
        mc::encode_frame(server_compression_, w.bytes(), frame);
        feed(frame);
    }
    void feed(const std::vector<std::uint8_t>& bytes) {
        std::size_t off = 0;
        // Input larger than the read buffer goes in by pieces, all at the same moment. Once the
        // session ends, the remaining bytes are not delivered.
        while (off < bytes.size() && !s().ended()) {
            // Asked for again on each pass, because on_read() may change what the session offers.
            auto buf = s().read_buffer();
            std::size_t n = std::min(buf.size(), bytes.size() - off);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(off), n, buf.begin());
            off += n;
            s().on_read(n, now);
        }
        drain();
    }
    void set_compression(std::int32_t t) {
        server([&](mc::PacketWriter& w) { wire::set_compression(w, t); });
        // Switched after the packet is out, because the packet that announces compression still
        // travels in the old format. The decoder for the client's side changes at the same point.
        server_compression_ = mc::Compression::from_server(t);
        client_decoder_.set_compression(server_compression_.enabled);
    }

    // ----- client to server
    void drain() {
        // The output goes to the decoder before on_flushed() tells the session that it has been
        // sent.
        auto out = s().output();
        if (out.empty()) return;
        client_decoder_.feed(out);
        s().on_flushed();
        while (true) {
            // Asks for all packet ids, so that no client packet is filtered out of the record.
            auto f = client_decoder_.next_frame(mc::WantedTable::all());
            if (!f.ok() || !f->has_value()) break;
            const mc::Frame& fr = **f;
            // Which state the client was in when it sent the packet.
            sent.push_back(Sent{client_state_, fr.id, {fr.body.begin(), fr.body.end()}});
            // Runs after the packet is recorded, so an acknowledgement that changes the state is
            // filed under the state it leaves.
            track_client_state(fr.id);
        }
    }
    // Searches the whole history since the harness was built, so counts grow over a test and do
    // not restart between steps.
    std::vector<Sent> sent_in(ProtocolState st, std::int32_t id) const {
        std::vector<Sent> out;
        for (const auto& p : sent) {
            if (p.state == st && p.id == id) out.push_back(p);
        }
        return out;
    }
    std::size_t count(ProtocolState st, std::int32_t id) const { return sent_in(st, id).size(); }
    // The command texts in sending order, as they travel, without the leading slash: "/server
    // survival" appears as "server survival".
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& p : sent_in(ProtocolState::Play, 0x06)) {
            mc::Reader r(p.body);
            out.emplace_back(*r.read_string(32767));
        }
        return out;
    }

    // ----- whole steps
    void connect() {
        s().on_connecting(now);
        s().on_connected(now);
        drain();
    }
    // Plays the proxy's side of the proof: a hello with a nonce, the client's reply with its own
    // nonce, then a signature over both. The brand goes into the hello and the signed text, while
    // managed and target go into the proof packet unsigned.
    void verify(bool managed = false, std::string target = "survival",
                std::string brand = "tarnhold", bool lowercase_name = true) {
        std::vector<std::uint8_t> nonce(16, 0xAB);
        server([&](mc::PacketWriter& w) {
            wire::login_plugin_request(w, 1, "idlerelay:hello", wire::hello_data(nonce, brand));
        });
        auto replies = sent_in(ProtocolState::Login, 0x02);
        if (s().ended()) return;  // refused the hello: no reply at all
        ASSERT_FALSE(replies.empty());
        mc::Reader r(replies.back().body);
        // The reply repeats the request's id 1, then says it was understood, then gives version 1
        // and 16 nonce bytes.
        ASSERT_EQ(*r.read_varint(), 1);
        ASSERT_TRUE(*r.read_bool());
        ASSERT_EQ(*r.read_u8(), 1);
        auto client_nonce = *r.read_bytes(16);
        std::string m("idlerelay/v1");
        // Added on its own because a zero byte inside the literal would end the string there.
        m.push_back('\0');
        m.append(nonce.begin(), nonce.end());
        m.append(client_nonce.begin(), client_nonce.end());
        m += brand;
        m.push_back('\0');
        for (char c : opts_.username) {
            // Lowers ASCII letters alone: "Steve_1" is signed as "steve_1".
            m.push_back(lowercase_name && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        }
        std::vector<std::uint8_t> msg(m.begin(), m.end());
        auto sig = key.sign(msg);
        // One flipped bit after signing is enough to make the signature wrong.
        if (tamper_signature) sig[10] ^= 1;
        server([&](mc::PacketWriter& w) {
            wire::login_plugin_request(w, 2, "idlerelay:proof",
                                       wire::proof_data(sig, managed, target));
        });
    }
    void login_success() {
        server([&](mc::PacketWriter& w) { wire::login_success(w, {}, opts_.username); });
    }
    // The chat types must come before the finish packet, because that packet moves the client on
    // to Play.
    void configure() {
        server([](mc::PacketWriter& w) { wire::registry_chat_types(w); });
        server([](mc::PacketWriter& w) { wire::finish_configuration(w); });
    }
    void play_login(std::string dimension = "minecraft:overworld", std::int64_t seed = 1) {
        demoproxy::Backend b{"x", dimension, seed, ""};
        server([&](mc::PacketWriter& w) { wire::play_login(w, 1, {b}, b); });
    }
    // Handshake to the login step (status authenticating).
    void to_play(bool managed = false) {
        connect();
        // Proof and compression are both login packets, so they have to come before
        // login_success() moves the client on.
        if (opts_.proxy_key) verify(managed);
        if (opts_.compression >= 0) set_compression(opts_.compression);
        login_success();
        configure();
        play_login();
    }
    void system_chat(Text t) {
        server([&](mc::PacketWriter& w) { wire::system_chat(w, t, false); });
    }
    void state(std::string current, std::string target) {
        server([&](mc::PacketWriter& w) {
            wire::play_plugin_message(w, "idlerelay:state", wire::state_data(current, target));
        });
    }
    // A move to another backend on the same connection: back to Configuration, through it again,
    // then a new Login whose dimension and seed tell the worlds apart.
    void server_switch(std::string dimension, std::int64_t seed) {
        server([](mc::PacketWriter& w) { wire::start_configuration(w); });
        configure();
        play_login(dimension, seed);
    }

    BotStatus status() const { return s().status().value(); }
    // Reads the end reason without checking for one, so call it once the session has ended.
    EndReason::Kind end_kind() const { return session->end_reason()->kind; }
    std::string end_message() const { return session->end_reason()->message; }

    TestKey key;
    // Set it before verify() runs.
    bool tamper_signature = false;
    CoreConfig config;
    PhraseMatchers phrases;
    std::unique_ptr<Session> session;
    // Declared after session, so it is destroyed first and its reference stays valid.
    std::unique_ptr<EventLog> events;
    Moment now;
    std::vector<Sent> sent;

  private:
    void track_client_state(std::int32_t id) {
        switch (client_state_) {
            case ProtocolState::Login:
                // Login Acknowledged; the handshake (also 0x00) never moves.
                if (id == 0x03) client_state_ = ProtocolState::Configuration;
                break;
            case ProtocolState::Configuration:
                if (id == 0x03) client_state_ = ProtocolState::Play;
                break;
            case ProtocolState::Play:
                if (id == 0x0F) client_state_ = ProtocolState::Configuration;
                break;
        }
    }

    Options opts_;
    mc::Compression server_compression_;
    mc::FrameDecoder client_decoder_;
    // Starting at Login means the handshake is recorded under Login as well.
    ProtocolState client_state_ = ProtocolState::Login;
};

}  // namespace afk::test
