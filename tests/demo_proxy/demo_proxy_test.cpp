// Real-socket loopback tests of the demo proxy, driven by a bare client
// built on our codec.
#include "demoproxy/demo_proxy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>

#include "afk/crypto.hpp"
#include "demoproxy/control.hpp"
#include "demoproxy/proxy_key.hpp"
#include "demoproxy/wire.hpp"
#include "nbt_probe.hpp"
#include "raw_client.hpp"

namespace demoproxy {
namespace {

using testing::Packet;
using testing::RawClient;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;
const std::string kPrompt = "Lütfen giriş yapmak için /login <şifre> yaz";

// What the client saw on its way to the play state.
struct Journey {
    std::optional<Packet> hello;
    std::optional<Packet> proof;
    std::optional<std::int32_t> compression;
    std::optional<Packet> success;
    std::vector<Packet> configuration;
    std::optional<Packet> play_login;
    std::array<std::uint8_t, 16> client_nonce{};
};

struct JoinSpec {
    std::string name = "Tester";
    bool marker = true;
    bool speak_bridge = true;  // answer hello and proof
    std::string target_id = "survival";
};

std::string read_string(mc::Reader& r) {
    auto s = r.read_string(mc::kMaxText);
    return s ? std::string(*s) : std::string("<unreadable>");
}

std::string read_text(mc::Reader& r) {
    auto t = testing::read_root(r);
    return t ? testing::plain(*t) : std::string("<unreadable>");
}

mc::PacketWriter packet(std::int32_t id) {
    mc::PacketWriter w;
    w.write_varint(id);
    return w;
}

// The handshake, as the client sends it (next state 2: login, 1: status).
void send_handshake(RawClient& c, std::string_view address, std::uint16_t port,
                    std::int32_t next_state = 2) {
    auto hs = packet(0x00);
    hs.write_varint(774);
    hs.write_string(address);
    hs.write_u16(port);
    hs.write_varint(next_state);
    c.send(hs);
}

void send_login_start(RawClient& c, const std::string& name) {
    auto start = packet(0x00);
    start.write_string(name);
    start.write_uuid(wire::offline_uuid(name));
    c.send(start);
}

// Connect, log in and configure like the real client, up to the first Login
// (play). Fails the test (and returns false) at the first surprise.
bool join(RawClient& c, std::uint16_t port, Journey& j, const JoinSpec& spec = {}) {
    EXPECT_TRUE(c.connect(port));
    send_handshake(c, spec.marker ? std::string("127.0.0.1\0idlerelay", 19) : "127.0.0.1", port);
    send_login_start(c, spec.name);

    for (;;) {
        auto p = c.next(kWait);
        if (!p) {
            ADD_FAILURE() << "login: no packet";
            return false;
        }
        if (p->id == 0x03) {
            auto r = p->reader();
            j.compression = *r.read_varint();
            c.set_compression(*j.compression);
        } else if (p->id == 0x04) {
            auto r = p->reader();
            std::int32_t id = *r.read_varint();
            std::string channel = read_string(r);
            auto reply = packet(0x02);
            reply.write_varint(id);
            if (!spec.speak_bridge) {
                reply.write_bool(false);
            } else if (channel == "idlerelay:hello") {
                j.hello = p;
                for (std::size_t i = 0; i < j.client_nonce.size(); ++i)
                    j.client_nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
                reply.write_bool(true);
                reply.write_u8(1);
                reply.write_bytes(j.client_nonce);
                reply.write_string("1.0.0");
                reply.write_string("demo");
                reply.write_string(spec.target_id);
            } else {
                j.proof = p;
                reply.write_bool(true);
            }
            c.send(reply);
        } else if (p->id == 0x02) {
            j.success = p;
            c.send(packet(0x03));
            break;
        } else {
            ADD_FAILURE() << "login: unexpected packet " << p->id;
            return false;
        }
    }
    for (;;) {
        auto p = c.next(kWait);
        if (!p) {
            ADD_FAILURE() << "configuration: no packet";
            return false;
        }
        j.configuration.push_back(*p);
        if (p->id == 0x03) break;
    }
    c.send(packet(0x03));
    j.play_login = c.expect(0x30, kWait);
    EXPECT_TRUE(j.play_login) << "no Login (play)";
    return j.play_login.has_value();
}

// Walks an acknowledged server switch: Start Configuration, configuration,
// the next Login (play).
std::optional<Packet> follow_switch(RawClient& c, std::vector<Packet>* configuration = nullptr) {
    if (!c.expect(0x74, kWait)) return std::nullopt;
    c.send(packet(0x0F));
    for (;;) {
        auto p = c.next(kWait);
        if (!p) return std::nullopt;
        if (configuration) configuration->push_back(*p);
        if (p->id == 0x03) break;
    }
    c.send(packet(0x03));
    return c.expect(0x30, kWait);
}

struct World {
    std::string dimension;
    std::int64_t seed = 0;
};

World read_play_login(const Packet& p) {
    auto r = p.reader();
    EXPECT_TRUE(r.read_i32());   // entity id
    EXPECT_TRUE(r.read_bool());  // hardcore
    std::int32_t names = *r.read_varint();
    for (int i = 0; i < names; ++i)
        read_string(r);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(r.read_varint());  // max players, view and simulation distance
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(r.read_bool());
    EXPECT_TRUE(r.read_varint());  // dimension type
    World w;
    w.dimension = read_string(r);
    w.seed = *r.read_i64();
    return w;
}

struct RoutingState {
    int version = 0;
    std::string current;
    std::string target;
};

// An "idlerelay:state" plugin message (configuration 0x01 or play 0x18).
std::optional<RoutingState> read_state(const Packet& p) {
    auto r = p.reader();
    if (read_string(r) != "idlerelay:state") return std::nullopt;
    RoutingState s;
    s.version = *r.read_u8();
    s.current = read_string(r);
    s.target = read_string(r);
    return s;
}

bool verifies(const PublicKey& key, mc::Bytes message, mc::Bytes signature) {
    return afk::crypto::ed25519_verify(key, message, signature);
}

// The signed message, written out by hand from the plugin's definition.
std::vector<std::uint8_t> expected_message(mc::Bytes server_nonce, mc::Bytes client_nonce,
                                           std::string_view lowered_name) {
    std::string head("idlerelay/v1\0", 13);
    std::vector<std::uint8_t> m(head.begin(), head.end());
    m.insert(m.end(), server_nonce.begin(), server_nonce.end());
    m.insert(m.end(), client_nonce.begin(), client_nonce.end());
    for (char ch : std::string("demo\0", 5))
        m.push_back(static_cast<std::uint8_t>(ch));
    m.insert(m.end(), lowered_name.begin(), lowered_name.end());
    return m;
}

Options quick_options() {
    Options o;
    o.keepalive_interval = 100ms;
    o.ping_interval = 0ms;
    o.move_delay = 50ms;
    return o;
}

class Proxy {
  public:
    explicit Proxy(Options o) : proxy_(std::make_unique<DemoProxy>(std::move(o))) {
        EXPECT_TRUE(proxy_->start()) << proxy_->error();
    }
    DemoProxy* operator->() { return proxy_.get(); }
    DemoProxy& operator*() { return *proxy_; }
    std::uint16_t port() const { return proxy_->port(); }

  private:
    std::unique_ptr<DemoProxy> proxy_;
};

// --- the whole way in, with and without compression -----------------------

class JoinTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(JoinTest, VerifiedProxyConfigurationAndPlay) {
    KeyPair key = generate_key_pair();
    Options o = quick_options();
    o.compression_threshold = GetParam();
    o.proxy_private_key = key.private_key;
    Proxy proxy(o);
    RawClient c;
    Journey j;
    JoinSpec spec;
    spec.name = "TeSter";
    ASSERT_TRUE(join(c, proxy.port(), j, spec));

    // Hello: version 1, a 16-byte nonce, our brand.
    ASSERT_TRUE(j.hello && j.proof);
    auto r = j.hello->reader();
    ASSERT_TRUE(r.read_varint());
    EXPECT_EQ(read_string(r), "idlerelay:hello");
    EXPECT_EQ(*r.read_u8(), 1);
    auto nonce = r.read_bytes(16);
    ASSERT_TRUE(nonce);
    std::vector<std::uint8_t> server_nonce(nonce->begin(), nonce->end());
    EXPECT_EQ(read_string(r), "demo");

    // Proof: an Ed25519 signature over the lowered name, managed, the target.
    r = j.proof->reader();
    ASSERT_TRUE(r.read_varint());
    EXPECT_EQ(read_string(r), "idlerelay:proof");
    auto sig = r.read_bytes(64);
    ASSERT_TRUE(sig);
    EXPECT_EQ(*r.read_u8(), 1);
    EXPECT_EQ(read_string(r), "survival");
    EXPECT_TRUE(
        verifies(key.public_key, expected_message(server_nonce, j.client_nonce, "tester"), *sig));
    EXPECT_FALSE(
        verifies(key.public_key, expected_message(server_nonce, j.client_nonce, "TeSter"), *sig));

    if (GetParam() < 0)
        EXPECT_FALSE(j.compression);
    else
        EXPECT_EQ(j.compression, GetParam());

    // Login Success: the offline UUID and the name, no properties.
    r = j.success->reader();
    EXPECT_EQ(*r.read_uuid(), wire::offline_uuid("TeSter"));
    EXPECT_EQ(read_string(r), "TeSter");
    EXPECT_EQ(*r.read_varint(), 0);

    // Configuration: known packs, the chat_type registry as real NBT, finish.
    bool known_packs = false;
    std::optional<Packet> chat_types;
    for (const auto& p : j.configuration) {
        known_packs = known_packs || p.id == 0x0E;
        if (p.id == 0x07) {
            auto rr = p.reader();
            if (read_string(rr) == "minecraft:chat_type") chat_types = p;
        }
    }
    EXPECT_TRUE(known_packs);
    EXPECT_EQ(j.configuration.back().id, 0x03);
    ASSERT_TRUE(chat_types);
    r = chat_types->reader();
    read_string(r);
    ASSERT_EQ(*r.read_varint(), 3);
    EXPECT_EQ(read_string(r), "minecraft:chat");
    ASSERT_TRUE(*r.read_bool());
    auto chat = testing::read_root(r);
    ASSERT_TRUE(chat);
    const testing::Tag* decoration = chat->find("chat");
    ASSERT_TRUE(decoration);
    EXPECT_EQ(decoration->str("translation_key"), "chat.type.text");
    const testing::Tag* params = decoration->find("parameters");
    ASSERT_TRUE(params && params->list.size() == 2);
    EXPECT_EQ(params->list[0].string, "sender");
    EXPECT_EQ(params->list[1].string, "content");
    EXPECT_EQ(chat->find("narration")->str("translation_key"), "chat.type.text.narrate");
    EXPECT_EQ(read_string(r), "minecraft:msg_command_incoming");
    ASSERT_TRUE(*r.read_bool());
    auto whisper = testing::read_root(r);
    ASSERT_TRUE(whisper && whisper->find("chat"));
    EXPECT_EQ(whisper->find("chat")->str("translation_key"), "commands.message.display.incoming");
    const testing::Tag* style = whisper->find("chat")->find("style");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->str("color"), "gray");
    ASSERT_TRUE(style->find("italic"));
    EXPECT_EQ(style->find("italic")->id, 1);
    EXPECT_EQ(style->find("italic")->number, 1);
    EXPECT_EQ(read_string(r), "minecraft:say_command");
    EXPECT_FALSE(*r.read_bool());
    EXPECT_EQ(r.remaining(), 0u);

    // Play: the lobby's world, then the login prompt; keep-alives answered.
    World w = read_play_login(*j.play_login);
    EXPECT_EQ(w.dimension, "minecraft:overworld");
    EXPECT_EQ(w.seed, 1001);
    EXPECT_TRUE(c.expect(0x46, kWait));
    auto prompt = c.expect(0x77, kWait);
    ASSERT_TRUE(prompt);
    r = prompt->reader();
    EXPECT_EQ(read_text(r), kPrompt);
    EXPECT_FALSE(*r.read_bool());
    for (int i = 0; i < 2; ++i) {
        auto ka = c.expect(0x2B, kWait);
        ASSERT_TRUE(ka);
        auto reply = packet(0x1B);
        reply.write_i64(*ka->reader().read_i64());
        c.send(reply);
    }
    EXPECT_TRUE(proxy->wait_until([](const auto& logs) { return logs[0].keepalives_answered >= 2; },
                                  kWait));

    ConnectionLog log = proxy->log(0);
    EXPECT_TRUE(log.marker);
    EXPECT_EQ(log.address, std::string("127.0.0.1\0idlerelay", 19));
    EXPECT_EQ(log.protocol, 774);
    EXPECT_EQ(log.user_name, "TeSter");
    EXPECT_TRUE(log.uuid_is_offline);
    EXPECT_TRUE(log.bridge);
    EXPECT_EQ(log.server_nonce, server_nonce);
    ASSERT_TRUE(log.hello);
    EXPECT_EQ(log.hello->client_version, "1.0.0");
    EXPECT_EQ(log.hello->target_id, "survival");
    EXPECT_TRUE(log.proof_accepted);
    EXPECT_EQ(log.server, "lobby");
    EXPECT_TRUE(log.in_play);
    EXPECT_FALSE(log.logged_in);
}

INSTANTIATE_TEST_SUITE_P(Compression, JoinTest, ::testing::Values(-1, 0, 256),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("Off")
                                                   : "Threshold" + std::to_string(info.param);
                         });

TEST(DemoProxy, ProofDefectsOnRequest) {
    KeyPair key = generate_key_pair();
    {
        Options o = quick_options();
        o.proxy_private_key = key.private_key;
        o.bad_signature = true;
        Proxy proxy(o);
        RawClient c;
        Journey j;
        ASSERT_TRUE(join(c, proxy.port(), j));
        auto r = j.proof->reader();
        EXPECT_TRUE(r.read_varint());
        read_string(r);
        auto sig = r.read_bytes(64);
        ASSERT_TRUE(sig);
        auto server_nonce = proxy->log(0).server_nonce;
        EXPECT_FALSE(verifies(key.public_key,
                              expected_message(server_nonce, j.client_nonce, "tester"), *sig));
    }
    {
        Options o = quick_options();
        o.proxy_private_key = key.private_key;
        o.wrong_brand = true;
        Proxy proxy(o);
        RawClient c;
        Journey j;
        join(c, proxy.port(), j);  // goes on without a proof
        ASSERT_TRUE(j.hello);
        auto r = j.hello->reader();
        EXPECT_TRUE(r.read_varint());
        read_string(r);
        EXPECT_TRUE(r.read_u8());
        EXPECT_TRUE(r.skip(16));
        EXPECT_EQ(read_string(r), "not-demo");
    }
}

TEST(DemoProxy, NoMarkerOrNoKeyMeansNoPluginExchange) {
    KeyPair key = generate_key_pair();
    Options with_key = quick_options();
    with_key.proxy_private_key = key.private_key;
    for (bool marker : {false, true}) {
        Proxy proxy(marker ? quick_options() : with_key);
        RawClient c;
        Journey j;
        JoinSpec spec;
        spec.marker = marker;
        ASSERT_TRUE(join(c, proxy.port(), j, spec));
        EXPECT_FALSE(j.hello);
        EXPECT_FALSE(proxy->log(0).bridge);
        EXPECT_EQ(proxy->log(0).marker, marker);
    }
}

// --- login prompt and routing --------------------------------------------

TEST(DemoProxy, LoginPromptThenManagedMoveToTarget) {
    Options o = quick_options();
    o.proxy_private_key = generate_key_pair().private_key;
    o.password = "gizli";
    Proxy proxy(o);
    RawClient c;
    Journey j;
    ASSERT_TRUE(join(c, proxy.port(), j));
    auto prompt = c.expect(0x77, kWait);
    ASSERT_TRUE(prompt);

    auto say = [&](const std::string& command) {
        auto w = packet(0x06);
        w.write_string(command);
        c.send(w);
        auto reply = c.expect(0x77, kWait);
        if (!reply) return std::string("<none>");
        auto r = reply->reader();
        return read_text(r);
    };
    EXPECT_EQ(say("login yanlis"), "Şifre yanlış!");
    EXPECT_FALSE(proxy->log(0).logged_in);
    EXPECT_EQ(say("login gizli"), "Giriş başarılı!");

    // Routing report after the login, then the move to the target.
    auto state = c.expect(0x18, kWait);
    ASSERT_TRUE(state);
    auto s = read_state(*state);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->version, 1);
    EXPECT_EQ(s->current, "lobby");
    EXPECT_EQ(s->target, "survival");

    std::vector<Packet> configuration;
    auto login = follow_switch(c, &configuration);
    ASSERT_TRUE(login);
    World w = read_play_login(*login);
    EXPECT_EQ(w.seed, 2002);
    std::optional<RoutingState> in_config;
    for (const auto& p : configuration)
        if (p.id == 0x01 && !in_config) in_config = read_state(p);
    ASSERT_TRUE(in_config);
    EXPECT_EQ(in_config->current, "survival");
    EXPECT_EQ(in_config->target, "survival");
    state = c.expect(0x18, kWait);
    ASSERT_TRUE(state);
    EXPECT_EQ(read_state(*state)->current, "survival");

    EXPECT_TRUE(proxy->wait_for_server(0, "survival", kWait));
    ConnectionLog log = proxy->log(0);
    EXPECT_TRUE(log.password_received);
    EXPECT_TRUE(log.logged_in);
    EXPECT_EQ(log.play_logins, 2);
    EXPECT_EQ(log.commands, (std::vector<std::string>{"login yanlis", "login gizli"}));

    // Moved away by hand, the proxy brings the player back.
    proxy->switch_server("lobby");
    login = follow_switch(c);
    ASSERT_TRUE(login);
    EXPECT_EQ(read_play_login(*login).seed, 1001);
    login = follow_switch(c);
    ASSERT_TRUE(login);
    EXPECT_EQ(read_play_login(*login).seed, 2002);
}

TEST(DemoProxy, ServerCommandSwitchesWhenUnmanaged) {
    Options o = quick_options();
    o.managed = false;
    o.prompt.clear();
    Proxy proxy(o);
    RawClient c;
    Journey j;
    ASSERT_TRUE(join(c, proxy.port(), j));
    EXPECT_TRUE(proxy->wait_until([](const auto& l) { return l[0].logged_in; }, kWait));

    auto w = packet(0x06);
    w.write_string("server nowhere");
    c.send(w);
    auto reply = c.expect(0x77, kWait);
    ASSERT_TRUE(reply);
    auto r = reply->reader();
    EXPECT_EQ(read_text(r), "Böyle bir sunucu yok: nowhere");

    w = packet(0x06);
    w.write_string("server skyblock");
    c.send(w);
    auto login = follow_switch(c);
    ASSERT_TRUE(login);
    World world = read_play_login(*login);
    EXPECT_EQ(world.dimension, "minecraft:the_end");
    EXPECT_EQ(world.seed, 3003);
    EXPECT_TRUE(proxy->wait_for_server(0, "skyblock", kWait));
}

// --- chat and scripted actions --------------------------------------------

struct PlayerChat {
    std::int32_t chat_type = 0;
    std::string message;
    std::string sender;
    bool signed_ = false;
};

PlayerChat read_player_chat(const Packet& p) {
    auto r = p.reader();
    PlayerChat c;
    EXPECT_TRUE(r.read_varint());
    EXPECT_TRUE(r.read_uuid());
    EXPECT_TRUE(r.read_varint());
    c.signed_ = *r.read_bool();
    if (c.signed_) {
        EXPECT_TRUE(r.skip(256));
    }
    c.message = read_string(r);
    EXPECT_TRUE(r.read_i64());
    EXPECT_TRUE(r.read_i64());
    EXPECT_EQ(*r.read_varint(), 0);  // previous messages
    EXPECT_FALSE(*r.read_bool());    // unsigned content
    EXPECT_EQ(*r.read_varint(), 0);  // filter
    c.chat_type = *r.read_varint();
    c.sender = read_text(r);
    return c;
}

TEST(DemoProxy, ChatWhisperDeathRespawnAndKick) {
    Options o = quick_options();
    o.prompt.clear();
    o.sign_chat = true;
    Proxy proxy(o);
    RawClient c;
    Journey j;
    ASSERT_TRUE(join(c, proxy.port(), j));

    auto msg = packet(0x08);
    msg.write_string("merhaba dünya");
    for (int i = 0; i < 2; ++i)
        msg.write_i64(0);
    msg.write_bool(false);
    msg.write_varint(0);
    for (int i = 0; i < 4; ++i)
        msg.write_u8(0);
    c.send(msg);
    auto echo = c.expect(0x3F, kWait);
    ASSERT_TRUE(echo);
    PlayerChat chat = read_player_chat(*echo);
    EXPECT_EQ(chat.message, "merhaba dünya");
    EXPECT_EQ(chat.sender, "Tester");
    EXPECT_EQ(chat.chat_type, 1);
    EXPECT_TRUE(chat.signed_);
    EXPECT_TRUE(proxy->wait_for_text(0, "dünya", kWait));

    proxy->send_whisper("Ayse", "selam");
    auto whisper = c.expect(0x3F, kWait);
    ASSERT_TRUE(whisper);
    chat = read_player_chat(*whisper);
    EXPECT_EQ(chat.chat_type, 2);
    EXPECT_EQ(chat.sender, "Ayse");
    EXPECT_EQ(chat.message, "selam");

    Text colored = Text::colored("Duyuru", "gold");
    colored.extra = {Text(": "), Text::colored("yarın", "#112233")};
    proxy->send_system_chat(colored);
    auto sys = c.expect(0x77, kWait);
    ASSERT_TRUE(sys);
    auto r = sys->reader();
    auto component = testing::read_root(r);
    ASSERT_TRUE(component);
    EXPECT_EQ(testing::plain(*component), "Duyuru: yarın");
    EXPECT_EQ(component->str("color"), "gold");
    ASSERT_EQ(component->find("extra")->list.size(), 2u);
    EXPECT_EQ(component->find("extra")->list[0].id, 10);  // mixed: all compounds
    EXPECT_EQ(component->find("extra")->list[1].str("color"), "#112233");

    // Death: Combat Death with the message, then Set Health 0; a respawn
    // request is answered with Respawn and a teleport.
    proxy->kill(Text("Tester düştü"));
    auto death = c.expect(0x42, kWait);
    ASSERT_TRUE(death);
    r = death->reader();
    EXPECT_TRUE(r.read_varint());
    EXPECT_EQ(read_text(r), "Tester düştü");
    auto health = c.expect(0x66, kWait);
    ASSERT_TRUE(health);
    EXPECT_EQ(*health->reader().read_f32(), 0.0f);
    auto status = packet(0x0B);
    status.write_varint(0);
    c.send(status);
    auto respawn = c.expect(0x50, kWait);
    ASSERT_TRUE(respawn);
    r = respawn->reader();
    EXPECT_TRUE(r.read_varint());
    EXPECT_EQ(read_string(r), "minecraft:overworld");
    EXPECT_EQ(*r.read_i64(), 1001);
    EXPECT_TRUE(c.expect(0x46, kWait));

    proxy->kick(Text("Sunucu yeniden başlıyor"));
    auto kick = c.expect(0x20, kWait);
    ASSERT_TRUE(kick);
    r = kick->reader();
    EXPECT_EQ(read_text(r), "Sunucu yeniden başlıyor");
    EXPECT_TRUE(c.wait_closed(kWait));  // the proxy's FIN after the reason
    c.close();
    EXPECT_TRUE(proxy->wait_for_closed(0, kWait));
}

TEST(DemoProxy, ControlKicksOnePlayerByNameOrEveryone) {
    Options o = quick_options();
    o.prompt.clear();
    Proxy proxy(o);
    const std::string names[] = {"Alpha", "Bravo", "Charlie"};
    RawClient clients[3];
    for (int i = 0; i < 3; ++i) {
        Journey j;
        JoinSpec spec;
        spec.name = names[i];
        ASSERT_TRUE(join(clients[i], proxy.port(), j, spec)) << names[i];
    }
    // A player already on the way out cannot be kicked again, so each step
    // also shows that the one before kicked no one else.
    const struct {
        std::string line, reply;
        std::vector<std::size_t> kicked;
    } steps[] = {
        {"kick bRAVO", "ok", {1}},  // the name in any case
        {"kick Bravo", "missing", {}}, {"kick Nobody", "missing", {}},
        {"kick alpha", "ok", {0}},     {"kick", "ok", {2}},
        {"kick", "missing", {}},       {"kick!", "unknown command", {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(control_command(*proxy, step.line), step.reply);
        for (std::size_t i : step.kicked) {
            auto kick = clients[i].expect(0x20, kWait);
            ASSERT_TRUE(kick);
            auto r = kick->reader();
            EXPECT_EQ(read_text(r), kControlKickReason);
            clients[i].close();
            EXPECT_TRUE(proxy->wait_for_closed(i, kWait));
        }
    }
}

// The user joins from the game: the player is kicked with the duplicate-login
// key, and the name cannot log in here until the user has left the game.
TEST(DemoProxy, ControlGameJoinKicksAndRefusesUntilTheUserLeaves) {
    Options o = quick_options();
    o.prompt.clear();
    Proxy proxy(o);
    RawClient first;
    Journey j;
    JoinSpec spec;
    spec.name = "Alpha";
    ASSERT_TRUE(join(first, proxy.port(), j, spec));
    EXPECT_EQ(control_command(*proxy, "game-join alpha"), "ok");
    auto kick = first.expect(0x20, kWait);
    ASSERT_TRUE(kick);
    auto r = kick->reader();
    auto reason = testing::read_root(r);
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->str("translate"), "multiplayer.disconnect.duplicate_login");
    EXPECT_EQ(control_command(*proxy, "game-join Nobody"), "missing");

    auto try_login = [&](RawClient& c) {
        EXPECT_TRUE(c.connect(proxy.port()));
        send_handshake(c, "localhost", proxy.port());
        send_login_start(c, "Alpha");
        return c.next(kWait);
    };
    RawClient second;
    auto refused = try_login(second);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->id, 0x00);
    auto rr = refused->reader();
    EXPECT_EQ(read_string(rr), std::string("\"") + kAlreadyInGame + "\"");
    EXPECT_EQ(control_command(*proxy, "game-leave ALPHA"), "ok");
    RawClient third;
    auto accepted = try_login(third);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->id, 0x03);  // Set Compression: the login goes on
}

TEST(DemoProxy, SilenceStopsEverythingAutomatic) {
    Options o = quick_options();
    o.prompt.clear();
    o.keepalive_interval = 50ms;
    o.ping_interval = 50ms;
    Proxy proxy(o);
    RawClient c;
    Journey j;
    ASSERT_TRUE(join(c, proxy.port(), j));
    ASSERT_TRUE(c.expect(0x2B, kWait));
    proxy->set_silent(true);
    auto ping = packet(0x25);
    ping.write_i64(7);
    c.send(ping);
    // Whatever was queued before the switch drains; then nothing comes,
    // not even the answer to the ping request.
    while (c.next(300ms)) {
    }
    int sent = proxy->log(0).keepalives_sent;
    EXPECT_FALSE(c.next(400ms));
    EXPECT_EQ(proxy->log(0).keepalives_sent, sent);
    proxy->set_silent(false);
    EXPECT_TRUE(c.expect(0x2B, kWait));
}

TEST(DemoProxy, LoginKickCarriesJsonReason) {
    Options o = quick_options();
    o.login_kick_json = R"({"text":"AFK hesap sınırı doldu"})";
    Proxy proxy(o);
    RawClient c;
    ASSERT_TRUE(c.connect(proxy.port()));
    send_handshake(c, "localhost", proxy.port());
    send_login_start(c, "Tester");
    auto p = c.next(kWait);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, 0x00);
    auto r = p->reader();
    EXPECT_EQ(read_string(r), *o.login_kick_json);
    EXPECT_TRUE(c.wait_closed(kWait));
}

TEST(DemoProxy, KickBeforeTheLoginAcknowledgementIsForTheConfigurationState) {
    // After Login Success the client reads in the configuration state even
    // though it has not acknowledged yet: a login Disconnect (0x00) would be
    // read as a Cookie Request there.
    Proxy proxy(quick_options());
    RawClient c;
    ASSERT_TRUE(c.connect(proxy.port()));
    send_handshake(c, "localhost", proxy.port());
    send_login_start(c, "Tester");
    auto p = c.next(kWait);
    ASSERT_TRUE(p);
    if (p->id == 0x03) {
        auto r = p->reader();
        c.set_compression(*r.read_varint());
        p = c.next(kWait);
        ASSERT_TRUE(p);
    }
    ASSERT_EQ(p->id, 0x02);  // Login Success, left unacknowledged
    proxy->kick(Text("Bakım"));
    auto kick = c.next(kWait);
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->id, 0x02);  // configuration Disconnect
    EXPECT_TRUE(c.wait_closed(kWait));
}

// --- misbehaving clients and shutdown ----------------------------------------

TEST(DemoProxy, DropsMisbehavingClientsAndKeepsServing) {
    Options o = quick_options();
    o.client_timeout = 300ms;
    Proxy proxy(o);

    {  // a frame length that never ends
        RawClient c;
        ASSERT_TRUE(c.connect(proxy.port()));
        std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
        c.send_raw(junk);
        EXPECT_TRUE(c.wait_closed(kWait));
    }
    {  // a client that says nothing
        RawClient c;
        ASSERT_TRUE(c.connect(proxy.port()));
        EXPECT_TRUE(c.wait_closed(kWait));
    }
    {  // a status request, not a login
        RawClient c;
        ASSERT_TRUE(c.connect(proxy.port()));
        send_handshake(c, "localhost", 1, 1);
        EXPECT_TRUE(c.wait_closed(kWait));
    }
    {  // a wrong packet where the hello answer belongs
        Options keyed = o;
        keyed.proxy_private_key = generate_key_pair().private_key;
        Proxy bridged(keyed);
        RawClient c;
        ASSERT_TRUE(c.connect(bridged.port()));
        send_handshake(c, std::string("h\0idlerelay", 11), 1);
        send_login_start(c, "Tester");
        ASSERT_TRUE(c.expect(0x04, kWait));
        c.send(packet(0x03));
        EXPECT_TRUE(c.wait_closed(kWait));
    }
    ASSERT_TRUE(proxy->wait_until(
        [](const auto& logs) {
            return logs.size() == 3 && logs[0].closed && logs[1].closed && logs[2].closed;
        },
        kWait));
    EXPECT_NE(proxy->log(0).close_reason.find("protocol error"), std::string::npos);
    EXPECT_EQ(proxy->log(1).close_reason, "client timed out");

    RawClient good;
    Journey j;
    EXPECT_TRUE(join(good, proxy.port(), j));
}

TEST(DemoProxy, SlowReadsStillDecodeWholePackets) {
    Options o = quick_options();
    o.prompt.clear();
    o.compression_threshold = 0;
    Proxy proxy(o);
    RawClient c;
    Journey j;
    ASSERT_TRUE(join(c, proxy.port(), j));
    proxy->set_slow_reads(1, 1ms);
    auto cmd = packet(0x06);
    cmd.write_string("msg Tester bir iki üç");
    c.send(cmd);
    EXPECT_TRUE(proxy->wait_for_text(0, "bir iki üç", kWait));
    auto whisper = c.expect(0x3F, kWait);
    ASSERT_TRUE(whisper);
    EXPECT_EQ(read_player_chat(*whisper).message, "bir iki üç");
}

TEST(DemoProxy, StopClosesEveryConnection) {
    Options o = quick_options();
    o.prompt.clear();
    auto proxy = std::make_unique<DemoProxy>(o);
    ASSERT_TRUE(proxy->start());
    RawClient playing;
    Journey j;
    ASSERT_TRUE(join(playing, proxy->port(), j));
    RawClient idle;
    ASSERT_TRUE(idle.connect(proxy->port()));
    proxy->set_slow_reads(1, std::chrono::hours(1), 0);
    ASSERT_TRUE(proxy->wait_for_connections(2, kWait));

    proxy->stop();
    EXPECT_TRUE(playing.wait_closed(kWait));
    EXPECT_TRUE(idle.wait_closed(kWait));
    EXPECT_EQ(proxy->log(0).close_reason, "proxy stopped");
    EXPECT_TRUE(proxy->log(1).closed);
    proxy->kick(Text("after stop"));  // queued to a stopped proxy: no effect, no crash
    proxy.reset();
}

}  // namespace
}  // namespace demoproxy
