// A session fed arbitrary packets in the play state, with ticks and commands
// in between: it must never crash, and what it keeps must stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "afk/registry.hpp"
#include "afk/session.hpp"
#include "mcproto/codec.hpp"

namespace {

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::size_t take(std::size_t k) {
        k = k < n ? k : n;
        p += k;
        n -= k;
        return k;
    }
};

void feed(afk::Session& s, const std::vector<std::uint8_t>& bytes, const afk::Moment& now) {
    std::size_t off = 0;
    while (off < bytes.size() && !s.ended()) {
        auto buf = s.read_buffer();
        std::size_t k = std::min(buf.size(), bytes.size() - off);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(off), k, buf.begin());
        off += k;
        s.on_read(k, now);
    }
}

void frame(afk::Session& s, std::int32_t id, const std::uint8_t* body, std::size_t n,
           const afk::Moment& now) {
    mc::PacketWriter w;
    w.write_varint(id);
    w.write_bytes({body, n});
    std::vector<std::uint8_t> out;
    mc::encode_frame(mc::Compression::off(), w.bytes(), out);
    feed(s, out, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto config = [] {
        afk::CoreConfig c;
        c.host = "fuzz.test";
        c.port = 25565;
        c.brand_id = "fuzz";
        c.client_version = "1.0.0";
        afk::use_builtin_phrases(c);
        return c;
    }();
    static const auto phrases = afk::PhraseMatchers::compile(config);
    afk::Moment now{std::chrono::steady_clock::time_point{} + std::chrono::hours(1), 1'000};
    afk::SessionAccount acct;
    acct.id = "acc";
    acct.username = "Fuzzer_1";
    acct.password = afk::SecretString(std::string("secretpass"));
    acct.secrets.emplace_back(std::string("secretpass"));
    acct.target_id = "t";
    acct.target_commands = {"/server t"};
    acct.after_commands = {"/afk"};
    acct.generation = 1;
    afk::Session s(config, phrases, std::move(acct), afk::Session::Random{1, {}});
    s.on_connecting(now);
    s.on_connected(now);
    s.on_flushed();

    // Straight to play: Login Success, Finish Configuration, Login (play).
    frame(s, 0x02, nullptr, 0, now);
    frame(s, 0x03, nullptr, 0, now);
    static const std::uint8_t kLogin[] = {
        0,   0,   0,   1,   0,   1,   19,  'm', 'i', 'n', 'e', 'c', 'r', 'a', 'f', 't',
        ':', 'o', 'v', 'e', 'r', 'w', 'o', 'r', 'l', 'd', 10,  10,  10,  0,   1,   0,
        0,   19,  'm', 'i', 'n', 'e', 'c', 'r', 'a', 'f', 't', ':', 'o', 'v', 'e', 'r',
        'w', 'o', 'r', 'l', 'd', 0,   0,   0,   0,   0,   0,   0,   7};
    frame(s, 0x30, kLogin, sizeof kLogin, now);
    s.on_flushed();

    static const std::uint8_t kPlayIds[] = {0x0B, 0x15, 0x18, 0x20, 0x21, 0x2B, 0x30,
                                            0x3B, 0x3C, 0x3F, 0x42, 0x46, 0x4F, 0x50,
                                            0x55, 0x66, 0x6E, 0x70, 0x74, 0x77, 0x03};
    Input in{data, size};
    while (in.n > 0 && !s.ended()) {
        const std::uint8_t op = in.byte();
        switch (op % 4) {
            case 0:
            case 1: {  // a packet
                const std::int32_t id = kPlayIds[in.byte() % sizeof kPlayIds];
                const std::size_t len = in.byte() * 4u + in.byte();
                const std::uint8_t* body = in.p;
                const std::size_t got = in.take(len);
                frame(s, id, body, got, now);
                break;
            }
            case 2: {  // time passes
                now.mono += std::chrono::milliseconds(in.byte() * 200);
                now.wall_ms += in.byte() * 200u;
                if (now.mono >= s.next_wakeup()) s.on_tick(now);
                break;
            }
            case 3: {  // the user types
                const std::size_t len = in.byte() % 40;
                std::string text(reinterpret_cast<const char*>(in.p), in.take(len));
                s.on_command(afk::BotChat{afk::SecretString(std::move(text))}, now);
                break;
            }
        }
        // The queues are drained every iteration; they must not grow without bound.
        if (s.output().size() > (1u << 20)) std::abort();
        if (s.take_events().size() > 4096) std::abort();
        s.on_flushed();
    }
    (void)s.outcome(now);
    return 0;
}
