// Deterministic synthetic play-state streams of protocol 774, as a server
// sends them to an idle client: frames exactly as they come off the socket,
// compressed packets deflated with real zlib. Used by the inspector and the
// codec benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace streamgen {

enum class Mix {
    ChunkHeavy,  // chunk batches (5-40 KB chunks, light) over entity traffic
    Idle,        // entity movement, metadata, sounds, time; rare chunks
};

std::optional<Mix> parse_mix(std::string_view name);
const char* mix_name(Mix mix);

struct Options {
    Mix mix = Mix::ChunkHeavy;
    std::size_t bytes = 16u << 20;  // stop after the frame that reaches this size
    std::uint64_t seed = 1;
    std::int32_t threshold = 256;  // negative: compression off
};

struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t frames = 0;
    std::size_t packet_bytes = 0;  // sum of uncompressed packet sizes
};

Stream generate(const Options& options);

}  // namespace streamgen
