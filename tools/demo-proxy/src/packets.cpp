#include "demoproxy/wire.hpp"

namespace demoproxy::wire {

namespace {

void begin(mc::PacketWriter& w, std::int32_t id) {
    w.clear();
    w.write_varint(id);
}

void write_text(mc::PacketWriter& w, const Text& text) {
    write_text_nbt(w.buffer(), text);
}

// Packets the configuration and play states both have, under their own ids.
void plugin_message(mc::PacketWriter& w, std::int32_t id, std::string_view channel,
                    mc::Bytes data) {
    begin(w, id);
    w.write_string(channel);
    w.write_bytes(data);
}

void disconnect(mc::PacketWriter& w, std::int32_t id, const Text& reason) {
    begin(w, id);
    write_text(w, reason);
}

void keep_alive(mc::PacketWriter& w, std::int32_t id, std::int64_t value) {
    begin(w, id);
    w.write_i64(value);
}

// Chat type data: {chat: {translation_key, parameters, style?}, narration: {...}}.
void chat_type_entry(NbtWriter& n, std::string_view key, const char* color, bool italic) {
    n.root_compound();
    n.compound("chat");
    n.string("translation_key", key);
    n.list("parameters", Tag::String, 2);
    n.string_payload("sender");
    n.string_payload("content");
    if (color) {
        n.compound("style");
        n.string("color", color);
        if (italic) n.byte("italic", 1);
        n.end();
    }
    n.end();
    n.compound("narration");
    n.string("translation_key", "chat.type.text.narrate");
    n.list("parameters", Tag::String, 2);
    n.string_payload("sender");
    n.string_payload("content");
    n.end();
    n.end();
}

std::int32_t dimension_type_of(std::string_view dimension) {
    if (dimension == "minecraft:the_nether") return 1;
    if (dimension == "minecraft:the_end") return 2;
    return 0;
}

void respawn_tail(mc::PacketWriter& w) {
    w.write_u8(0);        // game mode: survival
    w.write_u8(0xFF);     // previous game mode: none
    w.write_bool(false);  // debug world
    w.write_bool(false);  // flat world
    w.write_bool(false);  // no death location
    w.write_varint(0);    // portal cooldown
    w.write_varint(63);   // sea level
}

}  // namespace

void login_disconnect(mc::PacketWriter& w, std::string_view json) {
    begin(w, 0x00);
    w.write_string(json);
}

void login_success(mc::PacketWriter& w, const mc::Uuid& uuid, std::string_view name) {
    begin(w, 0x02);
    w.write_uuid(uuid);
    w.write_string(name);
    w.write_varint(0);  // no properties in offline mode
}

void set_compression(mc::PacketWriter& w, std::int32_t threshold) {
    begin(w, 0x03);
    w.write_varint(threshold);
}

void login_plugin_request(mc::PacketWriter& w, std::int32_t message_id, std::string_view channel,
                          mc::Bytes data) {
    begin(w, 0x04);
    w.write_varint(message_id);
    w.write_string(channel);
    w.write_bytes(data);
}

void config_plugin_message(mc::PacketWriter& w, std::string_view channel, mc::Bytes data) {
    plugin_message(w, 0x01, channel, data);
}

void config_disconnect(mc::PacketWriter& w, const Text& reason) {
    disconnect(w, 0x02, reason);
}

void finish_configuration(mc::PacketWriter& w) {
    begin(w, 0x03);
}

void config_keep_alive(mc::PacketWriter& w, std::int64_t id) {
    keep_alive(w, 0x04, id);
}

void select_known_packs(mc::PacketWriter& w) {
    begin(w, 0x0E);
    w.write_varint(1);
    w.write_string("minecraft");
    w.write_string("core");
    w.write_string(kGameVersion);
}

void registry_chat_types(mc::PacketWriter& w) {
    begin(w, 0x07);
    w.write_string("minecraft:chat_type");
    w.write_varint(3);
    NbtWriter n(w.buffer());
    w.write_string("minecraft:chat");
    w.write_bool(true);
    chat_type_entry(n, "chat.type.text", nullptr, false);
    w.write_string("minecraft:msg_command_incoming");
    w.write_bool(true);
    chat_type_entry(n, "commands.message.display.incoming", "gray", true);
    // Left to the client's built-in defaults, as a known pack allows.
    w.write_string("minecraft:say_command");
    w.write_bool(false);
}

void registry_dimension_types(mc::PacketWriter& w) {
    begin(w, 0x07);
    w.write_string("minecraft:dimension_type");
    w.write_varint(3);
    for (const char* name : {"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end"}) {
        w.write_string(name);
        w.write_bool(false);
    }
}

void play_login(mc::PacketWriter& w, std::int32_t entity_id, const std::vector<Backend>& backends,
                const Backend& world) {
    begin(w, 0x30);
    w.write_i32(entity_id);
    w.write_bool(false);  // hardcore
    std::vector<std::string_view> dimensions;
    for (const auto& b : backends) {
        bool seen = false;
        for (auto d : dimensions)
            seen = seen || d == b.dimension;
        if (!seen) dimensions.push_back(b.dimension);
    }
    w.write_varint(static_cast<std::int32_t>(dimensions.size()));
    for (auto d : dimensions)
        w.write_string(d);
    w.write_varint(100);  // max players
    w.write_varint(10);   // view distance
    w.write_varint(10);   // simulation distance
    w.write_bool(false);  // reduced debug info
    w.write_bool(true);   // respawn screen
    w.write_bool(false);  // limited crafting
    w.write_varint(dimension_type_of(world.dimension));
    w.write_string(world.dimension);
    w.write_i64(world.seed);
    respawn_tail(w);
    w.write_bool(false);  // enforces secure chat
}

void respawn(mc::PacketWriter& w, std::string_view dimension, std::int64_t seed) {
    begin(w, 0x50);
    w.write_varint(dimension_type_of(dimension));
    w.write_string(dimension);
    w.write_i64(seed);
    respawn_tail(w);
    w.write_u8(0);  // data kept: none
}

void sync_position(mc::PacketWriter& w, std::int32_t teleport_id, double x, double y, double z,
                   float yaw, float pitch, std::int32_t flags) {
    begin(w, 0x46);
    w.write_varint(teleport_id);
    w.write_f64(x);
    w.write_f64(y);
    w.write_f64(z);
    for (int i = 0; i < 3; ++i)
        w.write_f64(0.0);  // velocity
    w.write_f32(yaw);
    w.write_f32(pitch);
    w.write_i32(flags);
}

void chunk_batch_start(mc::PacketWriter& w) {
    begin(w, 0x0C);
}

void chunk_batch_finished(mc::PacketWriter& w, std::int32_t count) {
    begin(w, 0x0B);
    w.write_varint(count);
}

void play_plugin_message(mc::PacketWriter& w, std::string_view channel, mc::Bytes data) {
    plugin_message(w, 0x18, channel, data);
}

void play_disconnect(mc::PacketWriter& w, const Text& reason) {
    disconnect(w, 0x20, reason);
}

void play_keep_alive(mc::PacketWriter& w, std::int64_t id) {
    keep_alive(w, 0x2B, id);
}

void play_ping(mc::PacketWriter& w, std::int32_t id) {
    begin(w, 0x3B);
    w.write_i32(id);
}

void pong_response(mc::PacketWriter& w, std::int64_t id) {
    begin(w, 0x3C);
    w.write_i64(id);
}

void system_chat(mc::PacketWriter& w, const Text& text, bool overlay) {
    begin(w, 0x77);
    write_text(w, text);
    w.write_bool(overlay);
}

void player_chat(mc::PacketWriter& w, const PlayerChat& c) {
    begin(w, 0x3F);
    w.write_varint(c.global_index);
    w.write_uuid(c.sender);
    w.write_varint(c.index);
    w.write_bool(c.signature.has_value());
    if (c.signature) w.write_bytes(*c.signature);
    w.write_string(c.message);
    w.write_i64(c.timestamp);
    w.write_i64(c.salt);
    w.write_varint(0);    // previous messages
    w.write_bool(false);  // no unsigned content
    w.write_varint(0);    // filter: pass through
    w.write_varint(c.chat_type);
    write_text(w, c.sender_name);
    w.write_bool(false);  // no target name
}

void combat_death(mc::PacketWriter& w, std::int32_t player_id, const Text& message) {
    begin(w, 0x42);
    w.write_varint(player_id);
    write_text(w, message);
}

void set_health(mc::PacketWriter& w, float health) {
    begin(w, 0x66);
    w.write_f32(health);
    w.write_varint(20);  // food
    w.write_f32(5.0f);   // saturation
}

void set_title(mc::PacketWriter& w, const Text& text) {
    begin(w, 0x70);
    write_text(w, text);
}

void start_configuration(mc::PacketWriter& w) {
    begin(w, 0x74);
}

std::vector<std::uint8_t> hello_data(mc::Bytes server_nonce, std::string_view brand_id) {
    mc::PacketWriter w;
    w.write_u8(1);
    w.write_bytes(server_nonce);
    w.write_string(brand_id);
    return std::move(w.buffer());
}

std::vector<std::uint8_t> proof_data(mc::Bytes signature, bool managed, std::string_view target) {
    mc::PacketWriter w;
    w.write_bytes(signature);
    w.write_u8(managed ? 1 : 0);
    w.write_string(target);
    return std::move(w.buffer());
}

std::vector<std::uint8_t> state_data(std::string_view current, std::string_view target) {
    mc::PacketWriter w;
    w.write_u8(1);
    w.write_string(current);
    w.write_string(target);
    return std::move(w.buffer());
}

#define TRY(var, expr)                    \
    auto var##_r = (expr);                \
    if (!var##_r) return var##_r.error(); \
    auto var = std::move(var##_r).value()

mc::Result<Handshake> read_handshake(mc::Bytes body) {
    mc::Reader r(body);
    Handshake h;
    TRY(protocol, r.read_varint());
    TRY(address, r.read_string(255));
    TRY(port, r.read_u16());
    TRY(next, r.read_varint());
    h.protocol = protocol;
    h.address = std::string(address);
    h.port = port;
    h.next_state = next;
    return h;
}

mc::Result<LoginStart> read_login_start(mc::Bytes body) {
    mc::Reader r(body);
    TRY(name, r.read_string(16));
    TRY(uuid, r.read_uuid());
    return LoginStart{std::string(name), uuid};
}

mc::Result<PluginResponse> read_plugin_response(mc::Bytes body) {
    mc::Reader r(body);
    TRY(id, r.read_varint());
    TRY(ok, r.read_bool());
    TRY(data, r.read_bytes(r.remaining()));
    return PluginResponse{id, ok, data};
}

mc::Result<HelloReply> read_hello_reply(mc::Bytes data) {
    mc::Reader r(data);
    HelloReply h;
    h.successful = true;
    TRY(version, r.read_u8());
    TRY(nonce, r.read_bytes(16));
    TRY(client_version, r.read_string(mc::kMaxShortText));
    TRY(brand, r.read_string(mc::kMaxShortText));
    TRY(target, r.read_string(mc::kMaxShortText));
    h.version = version;
    h.client_nonce.assign(nonce.begin(), nonce.end());
    h.client_version = std::string(client_version);
    h.brand_id = std::string(brand);
    h.target_id = std::string(target);
    return h;
}

mc::Result<std::string> read_text_field(mc::Bytes body, std::size_t max_chars) {
    mc::Reader r(body);
    TRY(s, r.read_string(max_chars));
    return std::string(s);
}

mc::Result<std::int64_t> read_long(mc::Bytes body) {
    mc::Reader r(body);
    return r.read_i64();
}

mc::Result<std::int32_t> read_varint(mc::Bytes body) {
    mc::Reader r(body);
    return r.read_varint();
}

#undef TRY

}  // namespace demoproxy::wire
