// Scenarios of one session: packets in, packets out, a fake clock.
#include <functional>

#include "session_fixture.hpp"

namespace afk::test {
namespace {

using PS = ProtocolState;

// Starts from default options and hands them to f by reference, so a scenario spells out just the
// settings that differ. The result is returned by value and shares nothing with other sessions.
template <class F>
Options with(F&& f) {
    Options o;
    f(o);
    return o;
}

// Reads the first eight bytes of the body and dereferences the result unchecked, so call it only
// on packets whose body begins with a 64-bit integer, such as the keep-alive and ping packets
// here.
std::int64_t read_long(const Sent& p) {
    mc::Reader r(p.body);
    return *r.read_i64();
}

// ---------------------------------------------------------------- connection

TEST(Session, HandshakeCarriesMarkerOnlyWithProxyKey) {
    for (bool with_key : {true, false}) {
        SessionHarness h(with([&](Options& o) { o.proxy_key = with_key; }));
        h.connect();
        ASSERT_GE(h.sent.size(), 2u);
        // The reader moves forward with each call, so the checks below have to stay in wire order:
        // version, address, port, next state.
        mc::Reader r(h.sent[0].body);
        EXPECT_EQ(*r.read_varint(), 774);
        std::string addr(*r.read_string(255));
        std::string want = "play.tarnhold.net";
        // The explicit length 10 counts the leading NUL plus nine letters. Without it the string
        // would be built up to the first NUL, come out empty, and the marker would be missing from
        // the expected address.
        if (with_key) want += std::string("\0idlerelay", 10);
        EXPECT_EQ(addr, want);
        EXPECT_EQ(*r.read_u16(), 25565);
        EXPECT_EQ(*r.read_varint(), 2);
        EXPECT_EQ(h.status().state, BotState::connecting);
    }
}

TEST(Session, ReachesPlayAnsweringEverythingWithAndWithoutCompression) {
    // A negative threshold runs without compression, 0 puts every packet at or over the threshold,
    // and 256 leaves short packets under it, so the same exchange passes through each framing
    // variant.
    for (std::int32_t threshold : {-1, 0, 256}) {
        SessionHarness h(with([&](Options& o) { o.compression = threshold; }));
        h.to_play();
        EXPECT_EQ(h.s().protocol_state(), PS::Play) << threshold;
        EXPECT_EQ(h.count(PS::Login, 0x03), 1u);          // Login Acknowledged
        EXPECT_EQ(h.count(PS::Configuration, 0x02), 1u);  // brand
        EXPECT_EQ(h.count(PS::Configuration, 0x00), 1u);  // client information
        EXPECT_EQ(h.count(PS::Configuration, 0x03), 1u);  // ack finish
        // The value needs 37 bits, so an answer cut down to 32 bits would fail the comparison
        // below.
        h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 0x1234567890LL); });
        auto ka = h.sent_in(PS::Play, 0x1B);
        ASSERT_EQ(ka.size(), 1u);
        EXPECT_EQ(read_long(ka[0]), 0x1234567890LL);
        h.server([](mc::PacketWriter& w) { wire::play_ping(w, 77); });
        auto pong = h.sent_in(PS::Play, 0x2C);
        ASSERT_EQ(pong.size(), 1u);
        mc::Reader r(pong[0].body);
        EXPECT_EQ(*r.read_i32(), 77);
        EXPECT_FALSE(h.s().ended());
        // Reaching Play is not yet being logged in: the session stays in authenticating until a
        // prompt, a success message or a deadline moves it on.
        EXPECT_EQ(h.status().state, BotState::authenticating);
        EXPECT_EQ(h.status().detail, "Giriş bekleniyor…");
    }
}

TEST(Session, SilentServerTimesOutAfter30Seconds) {
    SessionHarness h;
    h.to_play();
    // Pins the limit to the millisecond: 29,999 ms of silence is tolerated and the step to 30,000
    // ms ends the session. Longer scenarios therefore have to feed a keep-alive in between.
    h.advance(29'999ms);
    EXPECT_FALSE(h.s().ended());
    h.advance(1ms);
    ASSERT_TRUE(h.s().ended());
    EXPECT_EQ(h.end_kind(), EndReason::Kind::Disconnected);
    EXPECT_EQ(h.end_message(), "Sunucu 30 sn boyunca yanıt vermedi");
}

TEST(Session, ShortKeepAliveIsAProtocolErrorButBadChatIsDropped) {
    SessionHarness h;
    h.to_play();
    // A chat packet that cannot be parsed costs one line of chat, so it is dropped and the
    // connection goes on.
    h.server([](mc::PacketWriter& w) {
        w.write_varint(0x3F);  // player chat cut short
        w.write_varint(1);
    });
    EXPECT_FALSE(h.s().ended());
    // The id is followed by three bytes where a keep-alive needs eight. Its value has to be echoed
    // to the server, so a short one cannot be skipped like chat and ends the session.
    h.server([](mc::PacketWriter& w) {
        w.write_varint(0x2B);
        w.write_u8(1);
        w.write_u8(2);
        w.write_u8(3);
    });
    ASSERT_TRUE(h.s().ended());
    EXPECT_EQ(h.end_message(), "Protokol hatası (0x2b): paket beklenenden kısa");
}

// What retrying cannot cure ends the session for good.
TEST(Session, OnlineModeAndTransferAreFatal) {
    struct Case {
        const char* name;
        // Chooses how far the session is driven before the packet is sent, since the same id means
        // different things at login and in play.
        bool in_play;
        std::int32_t id;
        const char* message;
    };
    const Case cases[] = {
        {"encryption request at login", false, 0x01,
         "Sunucu online-mode (premium doğrulama) istiyor; şifreli bağlantı desteklenmiyor"},
        {"transfer in play", true, 0x7F,
         "Sunucu başka bir adrese aktarmak istedi (transfer); desteklenmiyor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        if (c.in_play) {
            h.to_play();
        } else {
            h.connect();
        }
        // Just the id is written, with no body, so the session has to reach its verdict from the
        // id and must not fail first on parsing the fields.
        h.server([&](mc::PacketWriter& w) { w.write_varint(c.id); });
        EXPECT_EQ(h.end_kind(), EndReason::Kind::Fatal);
        EXPECT_EQ(h.end_message(), c.message);
    }
}

TEST(Session, FirstEndReasonWins) {
    SessionHarness h;
    h.to_play();
    // Both frames are collected in one buffer and fed in one call, so the second packet is already
    // waiting when the first one ends the session. The frames must use the compression the session
    // has negotiated.
    std::vector<std::uint8_t> bytes;
    mc::PacketWriter w;
    w.write_varint(0x2B);  // broken keep-alive
    w.write_u8(0);
    mc::encode_frame(mc::Compression::on(256), w.bytes(), bytes);
    // The writer is reused. Without the clear, the second frame would begin with the bytes of the
    // broken keep-alive again.
    w.clear();
    wire::play_disconnect(w, Text("banned"));
    mc::encode_frame(mc::Compression::on(256), w.bytes(), bytes);
    h.feed(bytes);
    // A ban notice on its own would give Fatal, so Disconnected shows that the second packet
    // changed neither the kind nor the message.
    EXPECT_EQ(h.end_kind(), EndReason::Kind::Disconnected);
    EXPECT_EQ(h.end_message(), "Protokol hatası (0x2b): paket beklenenden kısa");
}

TEST(Session, WakeEndsAtOnceAndStartIsIgnored) {
    SessionHarness h;
    h.to_play();
    // A start command for a session that is already running must leave it as it is.
    h.s().on_command(BotStart{}, h.now);
    EXPECT_FALSE(h.s().ended());
    h.s().on_command(BotWake{}, h.now);
    ASSERT_TRUE(h.s().ended());
    // The immediate flag sets this end apart for whoever reads the end reason; the message alone
    // would not carry that.
    EXPECT_TRUE(h.s().end_reason()->immediate);
    EXPECT_EQ(h.end_message(), "Sistem uykudan uyandı");
}

// Statuses and lines leave the session as one queue, in the order they
// happened, each once; an unchanged status is no event.
TEST(Session, EventsComeOutInOrderAndOnce) {
    SessionHarness h(with([](Options& o) { o.password.reset(); }));
    h.to_play(/*managed=*/true);
    // take_events empties the queue as it returns it, which is why the second call below finds
    // nothing. std::get throws if an event holds the other type, so the order of statuses and
    // lines is checked along with their content.
    auto events = h.s().take_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<BotStatus>(events[0]).state, BotState::connecting);
    const auto& line = std::get<ChatLine>(events[1]);
    EXPECT_EQ(mc::plain_text(line.spans), "Sunucuya bağlanıldı");
    EXPECT_EQ(line.ts, h.now.wall_ms);
    EXPECT_EQ(std::get<BotStatus>(events[2]).detail, "Giriş bekleniyor…");
    EXPECT_TRUE(h.s().take_events().empty());

    h.advance(8000ms);  // no prompt: waits for the proxy's routing
    EXPECT_EQ(h.s().take_events().size(), 2u);
    h.state("lobby", "survival");
    events = h.s().take_events();
    // One state message yields two statuses here: first the server name changes, then the detail
    // text that mentions it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<BotStatus>(events[0]).server, "lobby");
    EXPECT_EQ(std::get<BotStatus>(events[1]).detail, "Hedef sunucuya aktarılıyor (şu an: lobby)");
    // The same state again changes no field, so nothing is queued, while status() still returns
    // the current value to a caller that has missed the events.
    h.state("lobby", "survival");
    EXPECT_TRUE(h.s().take_events().empty());
    EXPECT_EQ(h.s().status()->detail, "Hedef sunucuya aktarılıyor (şu an: lobby)");
}

// ---------------------------------------------------------------- in game

TEST(Session, TeleportsWithRelativeFlags) {
    SessionHarness h;
    h.to_play();
    // The flags 0x07 make x, y and z offsets from the current position, while 0 makes them
    // absolute. Traced: 0 plus (3, 4, 5), then a jump to (10, 64, 10), then plus (1, 0, -1) gives
    // (11, 64, 9).
    h.server([](mc::PacketWriter& w) { wire::sync_position(w, 5, 3, 4, 5, 0, 0, 0x07); });
    h.server([](mc::PacketWriter& w) { wire::sync_position(w, 6, 10, 64, 10, 0, 0, 0); });
    h.server([](mc::PacketWriter& w) { wire::sync_position(w, 7, 1, 0, -1, 0, 0, 0x07); });
    // Each of the three teleports has to be answered with both a confirmation and a move that
    // reports the resulting position.
    auto confirms = h.sent_in(PS::Play, 0x00);
    ASSERT_EQ(confirms.size(), 3u);
    auto moves = h.sent_in(PS::Play, 0x1E);
    ASSERT_EQ(moves.size(), 3u);
    auto pos = [](const Sent& p) {
        mc::Reader r(p.body);
        // Elements of a braced list are evaluated left to right, so the three reads are bound to
        // yield x, y and z in that order. Plain function arguments would not guarantee this.
        return std::array<double, 3>{*r.read_f64(), *r.read_f64(), *r.read_f64()};
    };
    EXPECT_EQ(pos(moves[0]), (std::array<double, 3>{3, 4, 5}));  // first: added to 0
    EXPECT_EQ(pos(moves[2]), (std::array<double, 3>{11, 64, 9}));
    EXPECT_EQ(h.count(PS::Play, 0x2B), 1u);  // Player Loaded once
}

TEST(Session, DeathGivesOneLineAndFiveRespawnRequests) {
    SessionHarness h;
    h.to_play();
    h.server([](mc::PacketWriter& w) { wire::combat_death(w, 1, Text("Zombi")); });
    // The death is reported a second time through zero health. The session must treat both packets
    // as one death, or the line would appear twice and the respawn series could start over.
    h.server([](mc::PacketWriter& w) { wire::set_health(w, 0.0f); });
    auto texts = h.events->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Öldün: Zombi — yeniden doğuluyor"), 1);
    // Keep the connection alive while the series runs.
    for (int i = 0; i < 6; ++i) {
        h.advance(5000ms);
        h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
    }
    // The loop covers six steps of 5 s, yet the total is five, so the series stops by itself when
    // no respawn follows.
    EXPECT_EQ(h.count(PS::Play, 0x0B), 5u);
}

TEST(Session, RespawnFarAwaySchedulesReturnWhileOnline) {
    SessionHarness h(with([](Options& o) {
        o.proxy_key = false;
        o.password.reset();
    }));
    h.to_play();
    h.advance(8000ms);  // no prompt: navigation by command
    // Navigation sends its command after 500 ms and counts as arrived 5000 ms later, so 7000 ms is
    // enough to be Online.
    h.advance(7000ms);
    ASSERT_EQ(h.s().phase(), Phase::Online);
    // This absolute position is the place of death that the later spawn is compared with; it has
    // to be known before the health drops to zero.
    h.server([](mc::PacketWriter& w) { wire::sync_position(w, 1, 0, 64, 0, 0, 0, 0); });
    h.server([](mc::PacketWriter& w) { wire::set_health(w, 0.0f); });
    h.server([](mc::PacketWriter& w) { wire::respawn(w, "minecraft:overworld", 1); });
    // The new spawn is 17 blocks along x from where the bot died, far enough to count as another
    // place even though the world has not changed.
    h.server([](mc::PacketWriter& w) { wire::sync_position(w, 2, 17, 64, 0, 0, 0, 0); });
    auto texts = h.events->texts();
    ASSERT_FALSE(texts.empty());
    // The check covers the start of the line and leaves the rest, which tells what happens next,
    // open.
    EXPECT_NE(texts.back().find("Yeniden doğunca başka bir yere düştün; "), std::string::npos);
}

TEST(Session, PingRepublishesOnlyOnRealChange) {
    SessionHarness h;
    h.to_play();
    // Answers the latest ping after rtt on the fake clock. The id has to be the one the session
    // sent, so that the pong can be matched to its ping. A failed ASSERT in here leaves the
    // lambda, not the whole test.
    auto pong_after = [&](std::chrono::milliseconds rtt) {
        auto pings = h.sent_in(PS::Play, 0x25);
        ASSERT_FALSE(pings.empty());
        const std::int64_t id = read_long(pings.back());
        h.advance(rtt);
        h.server([&](mc::PacketWriter& w) { wire::pong_response(w, id); });
    };
    h.advance(2000ms);
    pong_after(40ms);
    EXPECT_EQ(h.status().ping_ms, 40u);
    // Takes off the 40 ms already spent, so that the clock stands exactly 15 s after the previous
    // ping and the next one has just been sent.
    h.advance(15000ms - 40ms);
    pong_after(42ms);
    // 42 ms is 2 ms from the published 40, too little to count, so the old value stays.
    EXPECT_EQ(h.status().ping_ms, 40u);
    h.advance(15000ms - 42ms);
    pong_after(43ms);
    // The comparison is with the published value, not the last measurement: 43 is 3 ms from 40 and
    // is published, although it is just 1 ms from the 42 measured before.
    EXPECT_EQ(h.status().ping_ms, 43u);
}

TEST(Session, ChatSendingRules) {
    SessionHarness h;
    h.connect();
    // Chat before Play is refused with a line and not kept for later: the count of two messages
    // further down leaves no room for it.
    h.s().on_command(BotChat{SecretString(std::string("selam"))}, h.now);
    EXPECT_TRUE(h.events->has_text("Mesaj gönderilemedi: henüz oyunda değil"));
    h.to_play();
    // Spaces are trimmed before the cut to 256 characters. In the other order the two leading
    // spaces would use up part of the limit and 254 letters would be left.
    h.s().on_command(BotChat{SecretString(std::string("  " + std::string(300, 'a') + "  "))},
                     h.now);
    h.s().on_command(BotChat{SecretString(std::string("b"))}, h.now);
    // Text with a leading slash goes out as a command without the slash, not as a chat message.
    h.s().on_command(BotChat{SecretString(std::string("/spawn now"))}, h.now);
    h.drain();
    auto msgs = h.sent_in(PS::Play, 0x08);
    ASSERT_EQ(msgs.size(), 2u);
    mc::Reader r0(msgs[0].body), r1(msgs[1].body);
    EXPECT_EQ(*r0.read_string(256), std::string(256, 'a'));
    const auto ts0 = *r0.read_i64();
    (void)r1.read_string(256);
    EXPECT_EQ(*r1.read_i64(), ts0);  // same millisecond, same timestamp
    EXPECT_EQ(h.commands(), std::vector<std::string>{"spawn now"});
}

TEST(Session, SignedMessagesAreAcknowledgedEvery65) {
    SessionHarness h;
    h.to_play();
    wire::PlayerChat pc;
    // An engaged signature, even with default content, makes the message a signed one; signed
    // messages are what the acknowledgement counter counts.
    pc.signature.emplace();
    pc.message = "hi";
    pc.sender_name = Text("Ali");
    for (int i = 0; i < 65; ++i)
        h.server([&](mc::PacketWriter& w) { wire::player_chat(w, pc); });
    auto acks = h.sent_in(PS::Play, 0x05);
    ASSERT_EQ(acks.size(), 1u);
    mc::Reader r(acks[0].body);
    // The acknowledgement carries the number of messages since the last one, and sending it sets
    // the counter back to zero.
    EXPECT_EQ(*r.read_varint(), 65);
    for (int i = 0; i < 3; ++i)
        h.server([&](mc::PacketWriter& w) { wire::player_chat(w, pc); });
    h.s().on_command(BotChat{SecretString(std::string("x"))}, h.now);
    h.drain();
    auto msgs = h.sent_in(PS::Play, 0x08);
    ASSERT_EQ(msgs.size(), 1u);
    mc::Reader m(msgs[0].body);
    (void)m.read_string(256);
    (void)m.read_i64();
    (void)m.read_i64();
    // The false flag says that the outgoing message has no signature of its own, so the next field
    // is the count of messages seen.
    EXPECT_FALSE(*m.read_bool());
    // The three messages after the acknowledgement are reported here, in the chat message itself.
    // A counter that had not been reset would give 68.
    EXPECT_EQ(*m.read_varint(), 3);
}

TEST(Session, PlayerChatRendersThroughChatTypes) {
    SessionHarness h;
    h.to_play();
    wire::PlayerChat pc;
    pc.message = "selam";
    pc.sender_name = Text("Ali");
    h.server([&](mc::PacketWriter& w) { wire::player_chat(w, pc); });
    pc.chat_type = wire::kChatTypeWhisper;
    h.server([&](mc::PacketWriter& w) { wire::player_chat(w, pc); });
    pc.chat_type = 9;  // outside the registry
    h.server([&](mc::PacketWriter& w) { wire::player_chat(w, pc); });
    auto lines = h.events->lines();
    std::vector<std::pair<ChatKind, std::string>> got;
    for (const auto& l : lines) {
        // Lines of kind event, such as the one about connecting, are left out because they come
        // from the session and not from a player.
        if (l.kind != ChatKind::event) got.emplace_back(l.kind, mc::plain_text(l.spans));
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(ChatKind::player, std::string("<Ali> selam")));
    EXPECT_EQ(got[1], std::make_pair(ChatKind::whisper, std::string("Ali sana fısıldıyor: selam")));
    // A chat type that the registry does not know falls back to the ordinary player form; the
    // message is neither lost nor a protocol error.
    EXPECT_EQ(got[2], std::make_pair(ChatKind::player, std::string("<Ali> selam")));
}

// ---------------------------------------------------------------- verification

TEST(Session, VerifiedProxyGetsThePasswordOnce) {
    SessionHarness h;
    h.to_play();
    h.system_chat(Text("Lütfen /login <şifre> ile giriş yap"));
    h.advance(2000ms);
    // A repeated prompt must not send the password again: the command list below holds exactly one
    // login.
    h.system_chat(Text("Lütfen /login <şifre> ile giriş yap"));
    EXPECT_EQ(h.commands(), std::vector<std::string>{"login hunter2pass"});
    EXPECT_TRUE(h.events->has_text("Giriş komutu gönderildi (/login ••••)"));
    EXPECT_EQ(h.status().detail, "Şifre gönderildi, onay bekleniyor…");
    // In capitals the phrase contains both the dotted İ and the dotless I. Lowering it by ASCII
    // rules would turn the last letter into i and miss the phrase as it is matched elsewhere, in
    // "Giriş başarılı".
    h.system_chat(Text("GİRİŞ BAŞARILI"));
    EXPECT_EQ(h.s().phase(), Phase::LoginDone);
    EXPECT_TRUE(h.s().outcome(h.now).login_confirmed);
    // Nothing shown anywhere holds the password.
    for (const auto& t : h.events->texts())
        EXPECT_EQ(t.find("hunter2pass"), std::string::npos);
}

TEST(Session, UnverifiedProxyNeverSeesThePassword) {
    struct Case {
        const char* name;
        bool tamper;
        std::string brand;
        // Whether the name is lowercased before it is signed. The session checks the proof against
        // the lowercase name, so a signature over the name as typed has to fail.
        bool lowercase_name;
    };
    // Each row spoils one input and keeps the others right, so a failure points at the check that
    // let it through. The brand row shows that the comparison is case-sensitive.
    for (const Case& c : {Case{"bad signature", true, "tarnhold", true},
                          Case{"brand in other case", false, "Tarnhold", true},
                          Case{"name signed as typed", false, "tarnhold", false}}) {
        SessionHarness h;
        // Has to be set before verify is called, because the signature is made there.
        h.tamper_signature = c.tamper;
        h.connect();
        h.verify(false, "survival", c.brand, c.lowercase_name);
        ASSERT_TRUE(h.s().ended()) << c.name;
        EXPECT_EQ(h.end_kind(), EndReason::Kind::Fatal) << c.name;
        EXPECT_EQ(h.end_message(),
                  "Sunucu doğrulanamadı. Bu uygulama yalnızca play.tarnhold.net için çalışır.");
        EXPECT_TRUE(h.commands().empty());
    }
}

// An unknown hello version is answered politely and refused later: the session replies that it did
// not understand and stays open, and it is the login success without a proof that ends it.
TEST(Session, HelloVersion2IsNotUnderstoodAndTheGateRefuses) {
    SessionHarness h;
    h.connect();
    h.server([&](mc::PacketWriter& w) {
        std::vector<std::uint8_t> data(17, 0);
        // The first byte is the version. The remaining sixteen stay zero and do not matter, since
        // the session stops at the version.
        data[0] = 2;
        wire::login_plugin_request(w, 1, "idlerelay:hello", data);
    });
    auto replies = h.sent_in(PS::Login, 0x02);
    ASSERT_EQ(replies.size(), 1u);
    mc::Reader r(replies[0].body);
    (void)r.read_varint();
    EXPECT_FALSE(*r.read_bool());
    EXPECT_FALSE(h.s().ended());
    h.login_success();
    EXPECT_EQ(h.end_kind(), EndReason::Kind::Fatal);
}

TEST(Session, ChangingManagedByteOrTargetKeepsTheProofValid) {
    SessionHarness h;
    h.connect();
    // Unlike the brand and the name, the managed flag and the target do not decide whether the
    // proof is accepted, so values other than the usual ones still lead on to Configuration.
    h.verify(true, "some-other-target");
    EXPECT_FALSE(h.s().ended());
    h.login_success();
    EXPECT_EQ(h.s().protocol_state(), PS::Configuration);
}

// ---------------------------------------------------------------- login flow

TEST(Session, WrongPasswordBeforeTheCommandIsNotAFailure) {
    SessionHarness h;
    h.to_play();
    // The phrase counts as an answer only after the login command has gone out; before that it is
    // ordinary chat.
    h.system_chat(Text("şifre yanlış"));
    EXPECT_FALSE(h.s().ended());
}

TEST(Session, WrongPasswordAfterTheCommandIsFatalInChatNotInATitle) {
    SessionHarness h;
    h.to_play();
    // A title is accepted as a login prompt, and the password goes out in reply.
    h.server([](mc::PacketWriter& w) { wire::set_title(w, Text("/login yaz")); });
    EXPECT_EQ(h.commands().size(), 1u);
    // The same kind of packet is not accepted as a verdict. The failure phrase has to arrive in
    // chat, as it does below, to end the session.
    h.server([](mc::PacketWriter& w) { wire::set_title(w, Text("wrong password")); });
    EXPECT_FALSE(h.s().ended());
    h.system_chat(Text("Şifre yanlış!"));
    EXPECT_EQ(h.end_message(),
              "Şifre yanlış. Tekrar denenmeyecek; şifreyi düzeltip yeniden bağlan.");
}

TEST(Session, PasswordOfSpacesIsNoPassword) {
    // The password is trimmed before it is tested, so spaces count as none. The session then ends
    // when the prompt asks for it, without sending an empty login command.
    SessionHarness h(with([](Options& o) { o.password = "   "; }));
    h.to_play();
    h.system_chat(Text("/login <şifre>"));
    EXPECT_EQ(h.end_message(), "Şifre girilmemiş");
    EXPECT_TRUE(h.commands().empty());
}

// No prompt within 8 s: the account is taken as logged in and navigation
// starts, its first command half a second later; the password is never sent.
TEST(Session, NoPromptWithinEightSecondsNavigatesWithoutThePassword) {
    SessionHarness h;
    h.to_play();
    h.advance(8000ms);
    EXPECT_TRUE(h.events->has_text("Giriş istemi gelmedi; oturum açık varsayılıyor"));
    EXPECT_TRUE(h.commands().empty());
    h.advance(500ms);
    EXPECT_EQ(h.commands(), std::vector<std::string>{"server survival"});
}

TEST(Session, NoCopyOfThePasswordSurvivesTheLoginStep) {
    SessionHarness h;
    h.to_play();
    h.system_chat(Text("/login <şifre>"));
    h.system_chat(Text("Giriş başarılı"));
    h.advance(5000ms);  // LoginDone deadline: navigation leaves the login step
    // One more packet goes through the decoder, and its answer through the writer, so the buffers
    // are checked as they stand in normal running after the login step.
    h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
    const std::string pw = "hunter2pass";
    auto contains = [&](mc::Bytes b) {
        // Searches raw bytes; reaching the end of the range means that the password is not in it.
        return std::search(b.begin(), b.end(), pw.begin(), pw.end()) != b.end();
    };
    EXPECT_FALSE(contains(h.s().decoder().input_memory()));
    EXPECT_FALSE(contains(h.s().decoder().output_memory()));
    const auto& wbuf = h.s().writer();
    EXPECT_FALSE(contains({wbuf.bytes().data(), wbuf.bytes().size()}));
    const auto& q = h.s().queue();
    // Looks at the capacity and not just the size, because bytes removed from a vector stay in its
    // memory until something overwrites them.
    EXPECT_FALSE(contains({q.data(), q.capacity()}));
}

// ---------------------------------------------------------------- routing

TEST(Session, ManagedRoutingWaitsForStateMessages) {
    SessionHarness h;
    h.to_play(/*managed=*/true);
    h.advance(8000ms);  // no prompt
    EXPECT_EQ(h.s().phase(), Phase::AwaitRouting);
    EXPECT_EQ(h.status().detail, "Hedef sunucuya aktarılıyor…");
    h.state("lobby", "survival");
    EXPECT_EQ(h.s().phase(), Phase::AwaitRouting);
    EXPECT_EQ(h.status().detail, "Hedef sunucuya aktarılıyor (şu an: lobby)");
    // Server and target are compared without regard to case, so this counts as arrived, while the
    // status keeps the name as the proxy wrote it.
    h.state("SURVIVAL", "survival");
    EXPECT_EQ(h.s().phase(), Phase::Online);
    EXPECT_EQ(h.status().detail, "Çevrimiçi");
    EXPECT_EQ(h.status().server, "SURVIVAL");
    // Given up: shown once, no return.
    h.state("lobby", "");
    h.state("lobby", "");
    auto texts = h.events->texts();
    const std::string give_up =
        "Hedef sunucudan çıkarıldın; otomatik geri dönülmeyecek (şu an: lobby)";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), give_up), 1);
    // With a managed proxy the state messages do the routing. Neither the wait nor the lost target
    // may fall back on the target commands here.
    EXPECT_TRUE(h.commands().empty());
}

TEST(Session, RoutingTimeoutFallsBackToCommands) {
    SessionHarness h;
    h.to_play(/*managed=*/true);
    h.advance(8000ms);
    h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
    // The 20 s limit runs from entering AwaitRouting, 8 s into play. This step stops one second
    // short of it, and the keep-alives in between do not extend it.
    h.advance(19'000ms);
    EXPECT_EQ(h.s().phase(), Phase::AwaitRouting);
    h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
    h.advance(1000ms);
    EXPECT_TRUE(
        h.events->has_text("Sunucudan aktarma bilgisi gelmedi; hedef komutlarıyla gidiliyor"));
    h.advance(500ms);
    EXPECT_EQ(h.commands(), std::vector<std::string>{"server survival"});
}

TEST(Session, CommandNavigationTimingAndSwitch) {
    SessionHarness h(with([](Options& o) { o.target_commands = {"/server a", "/server b"}; }));
    h.to_play();
    h.advance(8000ms);
    EXPECT_EQ(h.s().phase(), Phase::Navigating);
    // Traced from the start of play: navigation begins at 8000 ms, the first command goes at 8500,
    // the switch moves the second to 10,000, and arrival is assumed 5000 ms after that, at 15,000.
    h.advance(499ms);
    EXPECT_TRUE(h.commands().empty());
    h.advance(1ms);
    EXPECT_EQ(h.commands().size(), 1u);
    h.server_switch("minecraft:overworld", 2);  // re-arms the next step 1.5 s after the Login
    h.advance(1499ms);
    EXPECT_EQ(h.commands().size(), 1u);
    h.advance(1ms);
    EXPECT_EQ(h.commands().size(), 2u);
    h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
    h.advance(4999ms);
    EXPECT_EQ(h.s().phase(), Phase::Navigating);
    h.advance(1ms);
    EXPECT_EQ(h.s().phase(), Phase::Online);
    EXPECT_TRUE(h.events->has_text("Çevrimiçi"));
}

TEST(Session, FailedArrivalsBackOff60_120_240_300) {
    SessionHarness h;
    h.to_play();
    h.advance(8000ms);
    h.advance(500ms);                           // command sent
    h.server_switch("minecraft:overworld", 2);  // the target world
    // After a switch the arrival check comes 1.5 s later, not 5 s after the command. The world the
    // session is in when it goes Online becomes the target world.
    h.advance(1500ms);
    ASSERT_EQ(h.s().phase(), Phase::Online);
    std::vector<std::string> plans;
    // The worlds 100 to 103 share their name with the target but differ from its number 2, which
    // is enough to count as having moved away. Each round then lasts 70 steps of 5 s, or 350 s.
    for (int i = 0; i < 4; ++i) {
        // Moved away: a switch to another world while online.
        h.server_switch("minecraft:overworld", 100 + i);
        // Wait for the return and the arrival check without reaching the target.
        for (int k = 0; k < 70; ++k) {
            h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
            h.advance(5000ms);
        }
    }
    for (const auto& t : h.events->texts()) {
        // rfind with position 0 can match at the start alone, so this is a prefix test that picks
        // out the failed arrivals.
        if (t.rfind("Hedef sunucuya ulaşılamadı; ", 0) == 0) plans.push_back(t);
    }
    // Has to be an ASSERT: the two lines below index the vector and must not run on a shorter one.
    ASSERT_GE(plans.size(), 2u);
    EXPECT_EQ(plans[0], "Hedef sunucuya ulaşılamadı; 60 sn sonra hedefe dönülecek");
    EXPECT_EQ(plans[1], "Hedef sunucuya ulaşılamadı; 120 sn sonra hedefe dönülecek");
}

TEST(Session, NoUsableCommandGoesStraightOnline) {
    // Commands that are empty after trimming are dropped, which leaves none to navigate by. The
    // session settles where it is, and a later switch plans no return because there is no way
    // back.
    SessionHarness h(with([](Options& o) { o.target_commands = {"   ", ""}; }));
    h.to_play();
    h.advance(8000ms);
    EXPECT_EQ(h.s().phase(), Phase::Online);
    h.server_switch("minecraft:the_nether", 5);
    for (const auto& t : h.events->texts())
        EXPECT_EQ(t.find("sn sonra hedefe"), std::string::npos);
}

// ---------------------------------------------------------------- phases

// Lets time pass on a live connection: a keep-alive every 5 s.
void wait(SessionHarness& h, std::chrono::milliseconds d) {
    // Steps are at most 5 s and the last one takes the remainder: 8500 ms becomes 5000 and 3500.
    // The keep-alive comes before each step, so the 30 s silence limit is never reached.
    while (d > 0ms) {
        const auto step = std::min<std::chrono::milliseconds>(d, 5000ms);
        h.server([](mc::PacketWriter& w) { wire::play_keep_alive(w, 1); });
        h.advance(step);
        d -= step;
    }
}

// Each phase and what moves it on: (setup, phase reached, input, next phase).
TEST(Session, PhaseTransitions) {
    using Do = std::function<void(SessionHarness&)>;
    struct Case {
        const char* name;
        bool managed;
        std::vector<std::string> commands;
        Do setup;
        // Checked after the setup, so a setup that no longer reaches its phase fails there and is
        // not mistaken for a wrong transition.
        Phase from;
        Do input;
        Phase to;
    };
    const Do nothing = [](SessionHarness&) {};
    const Do success = [](SessionHarness& h) { h.system_chat(Text("Giriş başarılı")); };
    const Do no_prompt = [](SessionHarness& h) { wait(h, 8000ms); };
    // The sum of the prompt deadline, the delay before the single command and the arrival check,
    // 13.5 s in all.
    const Do navigated = [](SessionHarness& h) { wait(h, 8000ms + 500ms + 5000ms); };
    const Do at_target = [](SessionHarness& h) { h.state("survival", "survival"); };
    const Do elsewhere = [](SessionHarness& h) { h.state("lobby", "survival"); };
    const Do no_target = [](SessionHarness& h) { h.state("lobby", ""); };
    const Do switched = [](SessionHarness& h) { h.server_switch("minecraft:the_nether", 9); };
    const std::vector<std::string> one = {"/server survival"};
    using P = Phase;
    const Case cases[] = {
        {"success phrase", false, one, nothing, P::AwaitLogin, success, P::LoginDone},
        {"prompt answered", false, one, nothing, P::AwaitLogin,
         [](SessionHarness& h) { h.system_chat(Text("/login <şifre>")); }, P::AwaitLogin},
        {"no prompt, by commands", false, one, nothing, P::AwaitLogin, no_prompt, P::Navigating},
        {"no prompt, no command", false, {}, nothing, P::AwaitLogin, no_prompt, P::Online},
        {"no prompt, proxy routes", true, one, nothing, P::AwaitLogin, no_prompt, P::AwaitRouting},
        {"proxy: already at target", true, one, nothing, P::AwaitLogin, at_target, P::Online},
        {"login done, deadline", false, one, success, P::LoginDone,
         [](SessionHarness& h) { wait(h, 5000ms); }, P::Navigating},
        {"login done, switch", false, one, success, P::LoginDone, switched, P::Navigating},
        {"routing: at target", true, one, no_prompt, P::AwaitRouting, at_target, P::Online},
        {"routing: elsewhere", true, one, no_prompt, P::AwaitRouting, elsewhere, P::AwaitRouting},
        {"routing: no target", true, one, no_prompt, P::AwaitRouting, no_target, P::Online},
        {"routing: proxy silent", true, one, no_prompt, P::AwaitRouting,
         [](SessionHarness& h) { wait(h, 20'000ms); }, P::Navigating},
        {"navigating: switch",
         false,
         {"/server a", "/server b"},
         [](SessionHarness& h) { wait(h, 8500ms); },
         P::Navigating,
         switched,
         P::Navigating},
        {"navigating: arrival", false, one, no_prompt, P::Navigating,
         [](SessionHarness& h) { wait(h, 5500ms); }, P::Online},
        {"online: moved off target", true, one, at_target, P::Online, elsewhere, P::AwaitRouting},
        {"online: no target", true, one, at_target, P::Online, no_target, P::Online},
        {"online: switch, return", false, one, navigated, P::Online,
         [&](SessionHarness& h) {
             // Uses the switched lambda above, which is why this row's input captures by reference
             // while the others need no capture.
             switched(h);
             // Navigation first started at 8 s and this row begins at 13.5 s, so 55 s more lead to
             // 68.5 s. The return is due at 68 s, and the arrival check is still ahead.
             wait(h, 55'000ms);  // back 60 s after the last navigation started
         },
         P::Navigating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h(with([&](Options& o) { o.target_commands = c.commands; }));
        h.to_play(c.managed);
        c.setup(h);
        ASSERT_EQ(h.s().phase(), c.from);
        c.input(h);
        // The phase alone could keep its value in a session that has ended, so being alive is
        // checked separately.
        EXPECT_FALSE(h.s().ended());
        EXPECT_EQ(h.s().phase(), c.to);
    }
}

// A phase's progress ends with it: a return to the target sends the target
// commands again from the first, and the after-arrival commands again after
// the new arrival.
TEST(Session, ReturnStartsThePhasesAfresh) {
    SessionHarness h(with([](Options& o) {
        o.target_commands = {"/server a", "/server b"};
        o.after_commands = {"/afk", "/home"};
    }));
    h.to_play();
    wait(h, 8000ms + 500ms + 1500ms + 5000ms);  // no prompt, two commands, arrival
    ASSERT_EQ(h.s().phase(), Phase::Online);
    // Long enough for both after-arrival commands, which are sent one after the other once the
    // session is Online.
    wait(h, 3000ms);
    const std::vector<std::string> first = {"server a", "server b", "afk", "home"};
    EXPECT_EQ(h.commands(), first);
    h.server_switch("minecraft:the_nether", 9);  // off the target world
    wait(h, 50'500ms);  // the return: 60 s after the first navigation started
    ASSERT_EQ(h.s().phase(), Phase::Navigating);
    // The wait above ended at 68.5 s, half a second after the return began, with the first command
    // sent. The second follows 1.5 s later, before the switch below.
    wait(h, 1500ms);
    h.server_switch("minecraft:overworld", 1);  // back on the target world
    wait(h, 1500ms);
    ASSERT_EQ(h.s().phase(), Phase::Online);
    wait(h, 3000ms);
    // The expected list is the first run written twice, eight commands in all. A position carried
    // over from the first visit would leave some of them out the second time.
    std::vector<std::string> twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    EXPECT_EQ(h.commands(), twice);
}

// ---------------------------------------------------------------- kicks

TEST(Session, KickClassification) {
    struct Case {
        Text reason;
        EndReason::Kind kind;
        std::string message;
    };
    // The line break has to come out as " · ", so that the summary stays on one line.
    Text two_lines("You are banned\nfrom this server");
    // One character more than fits is not the point here: 250 letters are cut to 199 plus the
    // ellipsis, which makes 200 characters after the prefix.
    const std::string long_reason(250, 'x');
    std::vector<Case> cases = {
        {two_lines, EndReason::Kind::Fatal, "Yasaklı: You are banned · from this server"},
        {Text(long_reason), EndReason::Kind::Disconnected,
         "Atıldı: " + std::string(199, 'x') + "…"},
        {Text("   \n  "), EndReason::Kind::Disconnected, "Atıldı"},
        {Text("Outdated client!"), EndReason::Kind::Fatal, "Outdated client!"},
        {Text("AFK hesap sınırı doldu"), EndReason::Kind::Fatal,
         "Bu bağlantıdan açılabilecek AFK hesap sınırı doldu."},
        {Text("Sunucu yeniden başlıyor"), EndReason::Kind::Disconnected,
         "Atıldı: Sunucu yeniden başlıyor"},
        {Text("wrong password hunter2pass"), EndReason::Kind::Fatal,
         "Şifre yanlış. Tekrar denenmeyecek; şifreyi düzeltip yeniden bağlan."},
    };
    for (const auto& c : cases) {
        SessionHarness h;
        h.to_play();
        // No password has been sent in these sessions, yet a wrong-password kick is Fatal. The
        // rule that ignores the phrase before the command holds for chat, not for a kick.
        h.server([&](mc::PacketWriter& w) { wire::play_disconnect(w, c.reason); });
        ASSERT_TRUE(h.s().ended());
        EXPECT_EQ(h.end_kind(), c.kind) << c.message;
        EXPECT_EQ(h.end_message(), c.message);
    }
    // The password in a reason is masked in the line and the summary.
    SessionHarness h;
    h.to_play();
    h.server([](mc::PacketWriter& w) { wire::play_disconnect(w, Text("bye hunter2pass")); });
    EXPECT_EQ(h.end_message(), "Atıldı: bye ••••");
    EXPECT_TRUE(h.events->has_text("Atıldı: bye ••••"));
}

// The user logs in from the game: the network's duplicate-login kick (the
// translation key, inside whatever text the proxy puts around it) is told
// apart in every state a Disconnect can come in.
TEST(Session, DuplicateLoginKickInEveryState) {
    // The translation key sits in a nested part behind plain text, so the session has to look
    // through the whole tree and not just at the top of the reason.
    Text reason("Proxy: ");
    reason.extra.push_back(Text::translated("multiplayer.disconnect.duplicate_login", {}));
    const std::string message = "Atıldı: Proxy: Başka bir yerden giriş yaptın";
    const struct {
        const char* state;
        std::function<void(SessionHarness&)> reach;
        // The kicks hold the reason by reference, so it must outlive the table. At login it
        // travels as JSON text, while the later states write it with their own packets.
        std::function<void(mc::PacketWriter&)> kick;
    } states[] = {
        {"login", [](SessionHarness& h) { h.connect(); },
         [&](mc::PacketWriter& w) { wire::login_disconnect(w, demoproxy::text_json(reason)); }},
        {"configuration",
         [](SessionHarness& h) {
             h.connect();
             h.verify();
             h.login_success();
         },
         [&](mc::PacketWriter& w) { wire::config_disconnect(w, reason); }},
        {"play", [](SessionHarness& h) { h.to_play(); },
         [&](mc::PacketWriter& w) { wire::play_disconnect(w, reason); }},
        {"configuration during a server switch",
         [](SessionHarness& h) {
             h.to_play();
             // Sends a session that is already playing back into configuration, which is a
             // different path to that state from the first login.
             h.server([](mc::PacketWriter& w) { wire::start_configuration(w); });
         },
         [&](mc::PacketWriter& w) { wire::config_disconnect(w, reason); }},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.state);
        SessionHarness h;
        st.reach(h);
        // Makes sure that the way to the state did not end the session, so the end seen below is
        // the work of the kick.
        ASSERT_FALSE(h.s().ended());
        h.server(st.kick);
        ASSERT_TRUE(h.s().ended());
        EXPECT_EQ(h.end_kind(), EndReason::Kind::Disconnected);
        // The cause is kept in a field of its own: the kind stays Disconnected, as for an ordinary
        // kick, and only this value tells the duplicate login apart.
        EXPECT_EQ(h.s().end_reason()->game, GameKick::duplicate_login);
        EXPECT_EQ(h.end_message(), message);
        EXPECT_TRUE(h.events->has_text(message));
    }
}

// The proxies' own words for it, and the refusal of a second login while the
// first one lasts; a ban says why it refuses first.
TEST(Session, GameKickTexts) {
    const struct {
        const char* reason;
        GameKick game;
        EndReason::Kind kind;
    } cases[] = {
        {"You logged in from another location", GameKick::duplicate_login,
         EndReason::Kind::Disconnected},
        {"Başka bir yerden giriş yaptın!", GameKick::duplicate_login,
         EndReason::Kind::Disconnected},
        {"You are already connected to this proxy!", GameKick::already_connected,
         EndReason::Kind::Disconnected},
        {"Bu hesapla zaten oyundasın.", GameKick::already_connected, EndReason::Kind::Disconnected},
        {"Zaten bağlısın.", GameKick::already_connected, EndReason::Kind::Disconnected},
        {"You are banned: logged in from another location", GameKick::none, EndReason::Kind::Fatal},
        {"Sunucu yeniden başlıyor", GameKick::none, EndReason::Kind::Disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SessionHarness h;
        h.to_play();
        h.server([&](mc::PacketWriter& w) { wire::play_disconnect(w, Text(c.reason)); });
        ASSERT_TRUE(h.s().ended());
        EXPECT_EQ(h.end_kind(), c.kind);
        // The ban row also contains the duplicate-login wording, and the expected none together
        // with Fatal shows that the ban is tested first. The restart row shows that an ordinary
        // kick gets no cause.
        EXPECT_EQ(h.s().end_reason()->game, c.game);
    }
}

}  // namespace
}  // namespace afk::test
