// tarn-inspect: runs a captured (or generated) server stream through
// FrameDecoder the way a connection would, in 16 KiB reads, and reports per
// packet id what was delivered and what was skipped, and how fast.
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "afk/packets.hpp"
#include "feed.hpp"
#include "mcproto/codec.hpp"
#include "streamgen.hpp"

namespace {

constexpr std::size_t kReadSize = 16'384;

const char* kUsage =
    "usage: tarn-inspect [FILE | --generate chunk-heavy|idle [--bytes N] [--seed N]]\n"
    "                    [--threshold N] [--state play|configuration|login]\n"
    "                    [--write FILE]\n"
    "\n"
    "Decodes a clientbound stream (frames as they come off the socket) with the\n"
    "client's FrameDecoder in 16 KiB reads and prints, per packet id, the frames\n"
    "and wire bytes delivered and skipped, then the decode time and throughput.\n"
    "  FILE              stream to read\n"
    "  --generate MIX    generate a play-state stream instead (protocol 774)\n"
    "  --bytes N         size of the generated stream (default 8 MiB; K/M suffix)\n"
    "  --seed N          seed of the generated stream (default 1)\n"
    "  --threshold N     compression threshold; negative or absent: no compression\n"
    "  --state S         protocol state whose wanted ids apply (default play)\n"
    "  --write FILE      save the (generated) stream to FILE\n";

struct Args {
    std::optional<std::string> file;
    std::optional<streamgen::Mix> generate;
    std::size_t bytes = 8u << 20;
    std::uint64_t seed = 1;
    std::int32_t threshold = -1;
    std::string state = "play";
    std::optional<std::string> write;
};

[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "tarn-inspect: %s\n\n%s", why.c_str(), kUsage);
    std::exit(2);
}

long long parse_number(const std::string& s, const char* what) {
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str()) usage_error(std::string("bad ") + what + ": " + s);
    if (*end == 'K' || *end == 'k')
        v <<= 10, ++end;
    else if (*end == 'M' || *end == 'm')
        v <<= 20, ++end;
    if (*end != '\0') usage_error(std::string("bad ") + what + ": " + s);
    return v;
}

Args parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--generate") {
            const std::string mix = value();
            a.generate = streamgen::parse_mix(mix);
            if (!a.generate) usage_error("unknown mix: " + mix);
        } else if (arg == "--bytes") {
            const long long n = parse_number(value(), "byte count");
            if (n <= 0) usage_error("--bytes must be positive");
            a.bytes = static_cast<std::size_t>(n);
        } else if (arg == "--seed") {
            a.seed = static_cast<std::uint64_t>(parse_number(value(), "seed"));
        } else if (arg == "--threshold") {
            const long long t = parse_number(value(), "threshold");
            a.threshold = t < 0 ? -1 : static_cast<std::int32_t>(std::min<long long>(t, 1 << 30));
        } else if (arg == "--state") {
            a.state = value();
            if (a.state != "play" && a.state != "configuration" && a.state != "login") {
                usage_error("unknown state: " + a.state);
            }
        } else if (arg == "--write") {
            a.write = value();
        } else if (!arg.empty() && arg[0] == '-') {
            usage_error("unknown option: " + arg);
        } else if (a.file) {
            usage_error("more than one input file");
        } else {
            a.file = arg;
        }
    }
    if (a.file && a.generate) usage_error("give a FILE or --generate, not both");
    if (!a.file && !a.generate) usage_error("give a FILE or --generate");
    return a;
}

const mc::WantedTable& wanted_for(const std::string& state) {
    if (state == "login") return afk::wanted_packets(afk::ProtocolState::Login);
    if (state == "configuration") return afk::wanted_packets(afk::ProtocolState::Configuration);
    return afk::wanted_packets(afk::ProtocolState::Play);
}

const char* play_name(int id) {
    switch (id) {
        case 0x0B: return "chunk batch finished";
        case 0x0C: return "chunk batch start";
        case 0x15: return "cookie request";
        case 0x18: return "plugin message";
        case 0x20: return "disconnect";
        case 0x21: return "disguised chat";
        case 0x27: return "chunk data + light";
        case 0x2A: return "light update";
        case 0x2B: return "keep alive";
        case 0x2E: return "entity position";
        case 0x2F: return "entity pos + rotation";
        case 0x30: return "login (play)";
        case 0x31: return "entity rotation";
        case 0x3B: return "ping";
        case 0x3C: return "pong response";
        case 0x3F: return "player chat";
        case 0x42: return "combat death";
        case 0x46: return "synchronize position";
        case 0x4F: return "add resource pack";
        case 0x50: return "respawn";
        case 0x55: return "action bar";
        case 0x5C: return "entity metadata";
        case 0x66: return "set health";
        case 0x6A: return "update time";
        case 0x6E: return "subtitle";
        case 0x70: return "title";
        case 0x73: return "sound effect";
        case 0x74: return "start configuration";
        case 0x77: return "system chat";
        case 0x7F: return "transfer";
        default: return "";
    }
}

// One frame as found by a plain walk over the stream (untimed): its packet
// id (-1 when unreadable) and its size on the wire.
struct WalkedFrame {
    std::int64_t id;
    std::size_t wire;
    std::size_t packet;  // uncompressed packet size
    bool compressed;
};

std::optional<std::pair<std::int64_t, std::size_t>> varint_at(const std::uint8_t* p,
                                                              std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < std::min<std::size_t>(n, 5); ++k) {
        v |= static_cast<std::uint32_t>(p[k] & 0x7F) << (7 * k);
        if (!(p[k] & 0x80)) return std::pair{static_cast<std::int64_t>(v), k + 1};
    }
    return std::nullopt;
}

std::vector<WalkedFrame> walk(const std::vector<std::uint8_t>& s, bool compressed) {
    std::vector<WalkedFrame> frames;
    z_stream z{};
    inflateInit(&z);
    std::size_t at = 0;
    while (at < s.size()) {
        auto len = varint_at(s.data() + at, s.size() - at);
        if (!len || len->first <= 0) break;
        const std::size_t wire = len->second + static_cast<std::size_t>(len->first);
        if (at + wire > s.size()) break;
        const std::uint8_t* body = s.data() + at + len->second;
        std::size_t body_len = static_cast<std::size_t>(len->first);
        WalkedFrame f{-1, wire, 0, false};
        std::int64_t data_length = 0;
        if (compressed) {
            auto dl = varint_at(body, body_len);
            if (dl) {
                data_length = dl->first;
                body += dl->second;
                body_len -= dl->second;
            }
        }
        f.packet = data_length > 0 ? static_cast<std::size_t>(data_length) : body_len;
        if (data_length > 0) {
            f.compressed = true;
            std::uint8_t head[5];
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(body);
            z.avail_in = static_cast<uInt>(body_len);
            z.next_out = head;
            z.avail_out = sizeof head;
            inflate(&z, Z_SYNC_FLUSH);
            if (auto id = varint_at(head, sizeof head - z.avail_out)) f.id = id->first;
        } else if (auto id = varint_at(body, body_len)) {
            f.id = id->first;
        }
        frames.push_back(f);
        at += wire;
    }
    inflateEnd(&z);
    return frames;
}

struct DecodeRun {
    std::vector<std::int32_t> delivered;  // ids in order
    std::size_t body_bytes = 0;
    std::optional<mc::ProtoError> error;
    std::size_t peak_buffer = 0;  // input + output capacity
    double seconds = 0;           // wall clock
    double cpu_seconds = 0;       // this thread's CPU time: steadier on a busy machine
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

DecodeRun decode(const std::vector<std::uint8_t>& s, bool compressed, const mc::WantedTable& wanted,
                 bool record) {
    DecodeRun run;
    if (record) run.delivered.reserve(s.size() / 64);
    mc::FrameDecoder d;
    d.set_compression(compressed);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    run.error = streamgen::feed(
        d, s, kReadSize, wanted,
        [&](const mc::Frame& f) {
            run.body_bytes += f.body.size();
            if (record) run.delivered.push_back(f.id);
        },
        [&] {
            run.peak_buffer = std::max(run.peak_buffer, d.input_capacity() + d.output_capacity());
        });
    run.cpu_seconds = thread_cpu_seconds() - cpu_start;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

struct Row {
    std::size_t delivered = 0, delivered_bytes = 0, skipped = 0, skipped_bytes = 0;
    std::size_t compressed = 0, packet_bytes = 0;
};

std::string with_commas(std::size_t v) {
    std::string s = std::to_string(v);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse_args(argc, argv);
    const bool compressed = args.threshold >= 0;

    std::vector<std::uint8_t> stream;
    if (args.generate) {
        streamgen::Options o;
        o.mix = *args.generate;
        o.bytes = args.bytes;
        o.seed = args.seed;
        o.threshold = args.threshold;
        const auto t0 = std::chrono::steady_clock::now();
        streamgen::Stream g = streamgen::generate(o);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stream = std::move(g.bytes);
        std::printf(
            "Generated %s stream: %s bytes on the wire, %s frames, %s packet bytes "
            "(seed %llu, %.2f s)\n",
            streamgen::mix_name(o.mix), with_commas(stream.size()).c_str(),
            with_commas(g.frames).c_str(), with_commas(g.packet_bytes).c_str(),
            static_cast<unsigned long long>(o.seed), secs);
    } else {
        std::ifstream in(*args.file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tarn-inspect: cannot read %s\n", args.file->c_str());
            return 1;
        }
        stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::printf("Read %s: %s bytes\n", args.file->c_str(), with_commas(stream.size()).c_str());
    }
    if (args.write) {
        std::ofstream out(*args.write, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
        if (!out) {
            std::fprintf(stderr, "tarn-inspect: cannot write %s\n", args.write->c_str());
            return 1;
        }
        std::printf("Wrote %s\n", args.write->c_str());
    }

    const mc::WantedTable& wanted = wanted_for(args.state);
    const DecodeRun first = decode(stream, compressed, wanted, true);
    // Timing: the best of a few more passes.
    double best = first.seconds, best_cpu = first.cpu_seconds;
    for (int pass = 0; pass < 4 && !first.error; ++pass) {
        const DecodeRun again = decode(stream, compressed, wanted, false);
        best = std::min(best, again.seconds);
        best_cpu = std::min(best_cpu, again.cpu_seconds);
    }

    // Attribute every frame found by the walk to delivered or skipped: the
    // decoder's deliveries are, in order, the walk's frames with wanted ids.
    std::map<std::int64_t, Row> rows;
    std::size_t next = 0, walked_bytes = 0;
    for (const WalkedFrame& f : walk(stream, compressed)) {
        Row& row = rows[f.id];
        walked_bytes += f.wire;
        if (f.compressed) ++row.compressed;
        row.packet_bytes += f.packet;
        if (next < first.delivered.size() && f.id == first.delivered[next]) {
            ++next;
            ++row.delivered;
            row.delivered_bytes += f.wire;
        } else {
            ++row.skipped;
            row.skipped_bytes += f.wire;
        }
    }

    std::printf(
        "\nState %s, compression %s, %zu KiB reads\n\n", args.state.c_str(),
        compressed ? ("on (threshold " + std::to_string(args.threshold) + ")").c_str() : "off",
        kReadSize / 1024);
    std::printf("%-5s %-22s %10s %13s %9s %13s %9s %6s\n", "id", "packet", "delivered", "bytes",
                "skipped", "bytes", "deflated", "ratio");
    auto ratio = [](const Row& r) {
        const std::size_t wire = r.delivered_bytes + r.skipped_bytes;
        return wire == 0 ? 0.0 : static_cast<double>(r.packet_bytes) / static_cast<double>(wire);
    };
    Row total;
    for (const auto& [id, r] : rows) {
        char idtext[24];
        if (id < 0)
            std::snprintf(idtext, sizeof idtext, "?");
        else
            std::snprintf(idtext, sizeof idtext, "0x%02llX", static_cast<long long>(id));
        std::printf("%-5s %-22s %10s %13s %9s %13s %9s %5.1fx\n", idtext,
                    args.state == "play" && id >= 0 ? play_name(static_cast<int>(id)) : "",
                    with_commas(r.delivered).c_str(), with_commas(r.delivered_bytes).c_str(),
                    with_commas(r.skipped).c_str(), with_commas(r.skipped_bytes).c_str(),
                    with_commas(r.compressed).c_str(), ratio(r));
        total.delivered += r.delivered;
        total.delivered_bytes += r.delivered_bytes;
        total.skipped += r.skipped;
        total.skipped_bytes += r.skipped_bytes;
        total.compressed += r.compressed;
        total.packet_bytes += r.packet_bytes;
    }
    std::printf("%-5s %-22s %10s %13s %9s %13s %9s %5.1fx\n", "", "total",
                with_commas(total.delivered).c_str(), with_commas(total.delivered_bytes).c_str(),
                with_commas(total.skipped).c_str(), with_commas(total.skipped_bytes).c_str(),
                with_commas(total.compressed).c_str(), ratio(total));
    std::printf("(bytes: frame bytes on the wire; ratio: packet bytes per wire byte)\n");
    if (walked_bytes < stream.size()) {
        std::printf("(%s trailing bytes are not a complete frame)\n",
                    with_commas(stream.size() - walked_bytes).c_str());
    }

    std::printf(
        "\nDecode, best of 5: %.2f ms CPU (%.2f ms wall) for %s bytes: %.0f MB/s per CPU "
        "second\n",
        best_cpu * 1e3, best * 1e3, with_commas(stream.size()).c_str(),
        static_cast<double>(stream.size()) / best_cpu / 1e6);
    std::printf("Delivered %s packet body bytes; peak buffers (input + output) %.1f KiB\n",
                with_commas(first.body_bytes).c_str(),
                static_cast<double>(first.peak_buffer) / 1024);
    if (first.error) {
        std::printf("Protokol hatası: %s\n", first.error->message().c_str());
        return 1;
    }
    return 0;
}
