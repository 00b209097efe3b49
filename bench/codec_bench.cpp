// How fast FrameDecoder gets through a play-state stream, next to what the
// same stream costs when every compressed frame is inflated, when each one is
// only peeked (the floor for a decoder that must learn every packet id), and
// a plain copy. Every variant takes the stream in 16 KiB reads.
//
// After the usual benchmark output the figures are printed as lines
// `RESULT <name> <value>`: MB/s are 10^6 wire bytes per CPU second, the best
// of the repetitions.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afk/packets.hpp"
#include "best_of.hpp"
#include "feed.hpp"
#include "mcproto/codec.hpp"
#include "streamgen.hpp"

namespace {

using Buf = std::vector<std::uint8_t>;

constexpr std::size_t kRead = 16'384;
constexpr std::int32_t kThreshold = 256;

const Buf& stream_of(streamgen::Mix mix) {
    static std::map<streamgen::Mix, Buf> cache;
    auto it = cache.find(mix);
    if (it == cache.end()) {
        streamgen::Options o;
        o.mix = mix;
        o.bytes = mix == streamgen::Mix::ChunkHeavy ? 12u << 20 : 6u << 20;
        o.seed = 774;
        o.threshold = kThreshold;
        it = cache.emplace(mix, streamgen::generate(o).bytes).first;
    }
    return it->second;
}

// Peak input + output capacity of the decoder over one pass, per mix.
std::map<streamgen::Mix, std::size_t> peak_buffer;

void BM_Decoder(benchmark::State& state, streamgen::Mix mix) {
    const Buf& s = stream_of(mix);
    std::size_t peak = 0;
    for (auto _ : state) {
        mc::FrameDecoder d;
        d.set_compression(true);
        std::size_t frames = 0;
        auto error = streamgen::feed(
            d, s, kRead, afk::wanted_packets(afk::ProtocolState::Play),
            [&](const mc::Frame& f) {
                benchmark::DoNotOptimize(f.body.data());
                ++frames;
            },
            [&] { peak = std::max(peak, d.input_capacity() + d.output_capacity()); });
        if (error) {
            state.SkipWithError(error->message().c_str());
            return;
        }
        benchmark::DoNotOptimize(frames);
    }
    peak_buffer[mix] = peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

// The simplest framer: copy each read behind what is left, hand every
// complete frame's compressed part (data length > 0) to `on_compressed`,
// move the incomplete tail to the front.
template <class F>
void walk_frames(const Buf& s, Buf& buf, F&& on_compressed) {
    std::size_t len = 0;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = std::min(kRead, s.size() - at);
        std::memcpy(buf.data() + len, s.data() + at, n);
        len += n;
        at += n;
        std::size_t pos = 0;
        for (;;) {
            std::uint32_t length = 0, data_length = 0;
            std::size_t k = 0, j = 0;
            for (; pos + k < len && k < 3; ++k) {
                length |= std::uint32_t(buf[pos + k] & 0x7F) << (7 * k);
                if (!(buf[pos + k] & 0x80)) break;
            }
            if (pos + k >= len || pos + k + 1 + length > len) break;
            const std::uint8_t* body = buf.data() + pos + k + 1;
            for (; j < 4; ++j) {
                data_length |= std::uint32_t(body[j] & 0x7F) << (7 * j);
                if (!(body[j] & 0x80)) break;
            }
            if (data_length > 0) on_compressed(body + j + 1, length - j - 1, data_length);
            pos += k + 1 + length;
        }
        std::memmove(buf.data(), buf.data() + pos, len - pos);
        len -= pos;
    }
}

struct Inflater {
    z_stream z{};
    Inflater() { inflateInit(&z); }
    ~Inflater() { inflateEnd(&z); }
};

void BM_InflateAll(benchmark::State& state, streamgen::Mix mix) {
    const Buf& s = stream_of(mix);
    Buf buf(3u << 20), out(mc::kMaxDataLength);
    Inflater inf;
    for (auto _ : state) {
        std::size_t produced = 0;
        walk_frames(s, buf, [&](const std::uint8_t* c, std::size_t size, std::uint32_t d) {
            inflateReset(&inf.z);
            inf.z.next_in = const_cast<Bytef*>(c);
            inf.z.avail_in = static_cast<uInt>(size);
            inf.z.next_out = out.data();
            inf.z.avail_out = d;
            inflate(&inf.z, Z_FINISH);
            produced += d - inf.z.avail_out;
        });
        benchmark::DoNotOptimize(produced);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_PeekOnly(benchmark::State& state, streamgen::Mix mix) {
    const Buf& s = stream_of(mix);
    Buf buf(3u << 20);
    Inflater inf;
    for (auto _ : state) {
        unsigned ids = 0;
        walk_frames(s, buf, [&](const std::uint8_t* c, std::size_t size, std::uint32_t d) {
            std::uint8_t head[5];
            inflateReset(&inf.z);
            inf.z.next_in = const_cast<Bytef*>(c);
            inf.z.avail_in = static_cast<uInt>(size);
            inf.z.next_out = head;
            inf.z.avail_out = std::min<uInt>(d, 5);
            inflate(&inf.z, Z_NO_FLUSH);
            ids += head[0];
        });
        benchmark::DoNotOptimize(ids);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_Memcpy(benchmark::State& state, streamgen::Mix mix) {
    const Buf& s = stream_of(mix);
    Buf buf(kRead);
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.size(); at += kRead) {
            std::memcpy(buf.data(), s.data() + at, std::min(kRead, s.size() - at));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void register_all() {
    for (auto mix : {streamgen::Mix::ChunkHeavy, streamgen::Mix::Idle}) {
        const std::string suffix = std::string("/") + streamgen::mix_name(mix);
        for (auto [name, fn] :
             {std::pair{"decoder", &BM_Decoder}, std::pair{"inflate_all", &BM_InflateAll},
              std::pair{"peek_only", &BM_PeekOnly}, std::pair{"memcpy", &BM_Memcpy}}) {
            benchmark::RegisterBenchmark((name + suffix).c_str(), fn, mix)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->MinTime(0.2);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The best MB/s of each benchmark across its repetitions.
    BestOf collector(
        [](const benchmark::BenchmarkReporter::Run& r) -> std::optional<double> {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) return std::nullopt;
            return it->second.value / 1e6;
        },
        false);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto get = [&](const std::string& name) { return collector.best(name); };
    for (auto mix : {streamgen::Mix::ChunkHeavy, streamgen::Mix::Idle}) {
        const std::string m = streamgen::mix_name(mix);
        const std::string sfx = mix == streamgen::Mix::Idle ? "_idle" : "";
        const double dec = get("decoder/" + m), all = get("inflate_all/" + m),
                     peek = get("peek_only/" + m), copy = get("memcpy/" + m);
        if (dec == 0) continue;  // filtered out
        std::printf("RESULT stream_mib%s %.1f\n", sfx.c_str(),
                    static_cast<double>(stream_of(mix).size()) / (1 << 20));
        std::printf("RESULT decoder_mb_s%s %.0f\n", sfx.c_str(), dec);
        if (all > 0) std::printf("RESULT inflate_all_mb_s%s %.0f\n", sfx.c_str(), all);
        if (peek > 0) std::printf("RESULT peek_only_mb_s%s %.0f\n", sfx.c_str(), peek);
        if (copy > 0) std::printf("RESULT memcpy_mb_s%s %.0f\n", sfx.c_str(), copy);
        if (all > 0) std::printf("RESULT decoder_vs_inflate_all%s %.2f\n", sfx.c_str(), dec / all);
        if (peek > 0) std::printf("RESULT decoder_vs_peek_only%s %.2f\n", sfx.c_str(), dec / peek);
        std::printf("RESULT decoder_peak_buffer_kib%s %.1f\n", sfx.c_str(),
                    static_cast<double>(peak_buffer[mix]) / 1024);
    }
    return 0;
}
