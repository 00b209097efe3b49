/*
 * Builds a synthetic clientbound byte stream, framed and optionally compressed, from a seed, a
 * mix, a size target and a compression threshold. generate() runs one Generator, which adds whole
 * ticks of packets until the output reaches the requested size. Packet methods fill one shared
 * writer between begin() and emit(), and emit() appends the framed result to the output. Nearly
 * every choice is drawn from one random sequence, so adding, removing or reordering a draw changes
 * all that follows it.
 */
#include "streamgen.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "mcproto/buf.hpp"

namespace streamgen {

namespace {

// Play-state clientbound ids of protocol 774 that the generator sends.
enum Id : std::int32_t {
    // All of these are below 0x80, so each id takes a single varint byte at the start of its
    // packet.
    kChunkBatchFinished = 0x0B,
    kChunkBatchStart = 0x0C,
    kLevelChunkWithLight = 0x27,
    kLightUpdate = 0x2A,
    kKeepAlive = 0x2B,
    kMoveEntityPos = 0x2E,
    kMoveEntityPosRot = 0x2F,
    kMoveEntityRot = 0x31,
    kPlayerChat = 0x3F,
    kSetEntityData = 0x5C,
    kSetTime = 0x6A,
    kSound = 0x73,
    kSystemChat = 0x77,
};

// splitmix64: small, fast and the same on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        // range(0, 5) takes next() % 6 and so gives 0 to 5. hi must not be below lo: hi = lo - 1
        // would make the divisor zero.
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53. The result
    // can be 0 but never 1, so chance(0) is never true and chance(1) always is.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }

  private:
    std::uint64_t s_;
};

// Hash-based value noise in [0, 1) over integer lattice points.
double lattice(std::uint64_t seed, std::int64_t x, std::int64_t z) {
    // A throwaway Rng per point leaves the generator's own sequence untouched and gives a point
    // the same value whichever chunk asks for it. Negative coordinates wrap to unsigned, which is
    // well defined.
    Rng r(seed ^ (static_cast<std::uint64_t>(x) * 0x9E3779B1ull) ^
          (static_cast<std::uint64_t>(z) * 0x85EBCA77C2B2AE63ull));
    return r.unit();
}

// Blends the four lattice values around the point, first along x and then along z, so the result
// stays within their range.
double smooth_noise(std::uint64_t seed, double x, double z) {
    // floor, not a plain cast, keeps the fraction in [0, 1) for negative coordinates: -0.5 gives
    // x0 = -1 and fx = 0.5, where truncation would give 0 and -0.5.
    const auto x0 = static_cast<std::int64_t>(std::floor(x));
    const auto z0 = static_cast<std::int64_t>(std::floor(z));
    const double fx = x - static_cast<double>(x0), fz = z - static_cast<double>(z0);
    const double a = lattice(seed, x0, z0), b = lattice(seed, x0 + 1, z0);
    const double c = lattice(seed, x0, z0 + 1), d = lattice(seed, x0 + 1, z0 + 1);
    const double top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fz;
}

// Block state ids, roughly those of the vanilla registry.
namespace block {
constexpr std::uint32_t kAir = 0, kStone = 1, kGranite = 2, kDiorite = 4, kAndesite = 6, kGrass = 9,
                        kDirt = 10, kWater = 86, kSand = 118, kGravel = 124, kCoalOre = 133,
                        kIronOre = 131, kCopperOre = 22942, kDeepslate = 24902, kTuff = 22319,
                        kLava = 102, kBedrock = 85, kTallGrass = 2008, kOakLog = 137,
                        kOakLeaves = 252, kPoppy = 2078;
}

// Holds the random sequence, the zlib state and the buffers reused from packet to packet. Only one
// packet can be under construction at a time, because all packet methods write to w_.
class Generator {
  public:
    // terrain_seed_ is drawn from rng_, so rng_ must stay declared before it: members are
    // initialised in order of declaration, not in the order of this list.
    explicit Generator(const Options& o) : o_(o), rng_(o.seed), terrain_seed_(rng_.next()) {
        deflater_.zalloc = Z_NULL;
        deflater_.zfree = Z_NULL;
        if (deflateInit(&deflater_, 6) != Z_OK) throw std::runtime_error("deflateInit");
        // The 60 ids are drawn independently, so the same one may appear twice.
        for (int i = 0; i < 60; ++i)
            entities_.push_back(static_cast<std::int32_t>(rng_.range(100, 5000)));
    }
    ~Generator() { deflateEnd(&deflater_); }
    // A copy would share the zlib state pointer, and both destructors would then end it.
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    // Stops only between ticks, so the stream ends on a whole frame and is usually somewhat longer
    // than asked; the extra 64 KiB reserved leaves room for that. A target of 0 gives an empty
    // stream. Meant to be called once, since it moves the output away while the tick and chunk
    // counters keep their values.
    Stream run() {
        out_.bytes.reserve(o_.bytes + 65'536);
        while (out_.bytes.size() < o_.bytes)
            tick();
        return std::move(out_);
    }

  private:
    // Every tick sends at least three movement packets, so run() always advances. The counter is
    // raised first, which puts the first time packet at tick 20 and the first keep-alive at tick
    // 300.
    void tick() {
        ++tick_;
        const bool heavy = o_.mix == Mix::ChunkHeavy;
        if (tick_ % 20 == 0) set_time();
        if (tick_ % 300 == 0) keep_alive();
        const int moves = static_cast<int>(heavy ? rng_.range(3, 20) : rng_.range(5, 30));
        for (int i = 0; i < moves; ++i)
            movement();
        if (rng_.chance(heavy ? 0.3 : 0.5)) entity_data();
        if (rng_.chance(0.25)) sound();
        if (rng_.chance(heavy ? 0.02 : 0.03)) system_chat();
        if (rng_.chance(heavy ? 0.01 : 0.015)) player_chat();
        if (heavy) {
            chunk_batch(static_cast<int>(rng_.range(2, 8)));
        } else {
            if (rng_.chance(0.02)) chunk_batch(1);
            // Once the first row is complete, this is a chunk already sent, one row behind the
            // cursor.
            if (rng_.chance(0.03)) light_update(next_chunk_x_, next_chunk_z_ - 1);
        }
    }

    // --- packets -------------------------------------------------------------

    void begin(std::int32_t id) {
        // Drops the previous packet, so emit() must have run before the next begin().
        w_.clear();
        w_.write_varint(id);
    }

    // Sends a start packet, count chunks with an occasional light update after one, then a finish
    // packet. The count written at the end covers the chunks only, not the light updates.
    void chunk_batch(int count) {
        begin(kChunkBatchStart);
        emit();
        for (int i = 0; i < count; ++i) {
            const std::int32_t x = next_chunk_x_, z = next_chunk_z_;
            // The cursor walks x from -16 to 16, 33 chunks to a row, then moves to the next z. x
            // and z were copied beforehand because the chunk goes at the old position.
            if (++next_chunk_x_ > 16) {
                next_chunk_x_ = -16;
                ++next_chunk_z_;
            }
            chunk(x, z);
            if (rng_.chance(0.15)) light_update(x, z);
        }
        begin(kChunkBatchFinished);
        w_.write_varint(count);
        emit();
    }

    // Heights come first, as the heightmaps, the sections and the light are all derived from them.
    // The roughness and heights go into members because sky_band() reads them there.
    void chunk(std::int32_t cx, std::int32_t cz) {
        // Terrain varies per chunk: how many solid sections, and how much
        // ore, cave and stone variety breaks up the runs.
        const int solid_sections = static_cast<int>(rng_.range(0, 12));
        const double roughness = 0.06 + 0.08 * rng_.unit();
        // The noise adds 0 to 11 to this base. With 8 solid sections the base is -64 + 128 - 8 =
        // 56, so column tops lie between 56 and 67.
        const int surface_base = -64 + 16 * solid_sections - 8;

        roughness_ = roughness;
        std::array<int, 256>& height = height_;
        for (int i = 0; i < 256; ++i) {
            // Index i is z * 16 + x within the chunk. Sampling by world position lets the noise
            // run on across chunk borders, with lattice points 24 blocks apart.
            const double wx = cx * 16 + (i & 15), wz = cz * 16 + (i >> 4);
            height[i] =
                surface_base + static_cast<int>(12 * smooth_noise(terrain_seed_, wx / 24, wz / 24));
        }

        begin(kLevelChunkWithLight);
        w_.write_i32(cx);
        w_.write_i32(cz);
        // Heightmaps: three types of 256 nine-bit values, seven per long.
        w_.write_varint(3);
        for (int type : {1, 4, 5}) {
            w_.write_varint(type);
            // 37 longs hold 256 values at seven each: 36 longs take 252, and the last takes the
            // remaining 4. Values never straddle two longs, so the top bit of each stays unused.
            w_.write_varint(37);
            for (int l = 0; l < 37; ++l) {
                std::uint64_t v = 0;
                for (int k = 0; k < 7 && l * 7 + k < 256; ++k) {
                    // Heights are stored relative to the world floor at -64, and type 5 is one
                    // lower than the others: a top at 60 becomes 125 for types 1 and 4, and 124
                    // for type 5.
                    v |= static_cast<std::uint64_t>(height[l * 7 + k] + 64 + (type == 5 ? 0 : 1))
                         << (9 * k);
                }
                w_.write_i64(static_cast<std::int64_t>(v));
            }
        }

        // Sections are gathered in their own buffer because their total byte length has to be
        // written ahead of them.
        sections_.clear();
        for (int s = 0; s < 24; ++s)
            section(s, height, roughness);
        w_.write_varint(static_cast<std::int32_t>(sections_.size()));
        w_.write_bytes(sections_);

        // Block entities: a chest or a sign now and then.
        const int entities = rng_.chance(0.3) ? static_cast<int>(rng_.range(1, 3)) : 0;
        w_.write_varint(entities);
        for (int e = 0; e < entities; ++e) {
            w_.write_u8(static_cast<std::uint8_t>(rng_.range(0, 255)));
            // Negative values go out in two's complement: -60 is written as 65476.
            w_.write_u16(static_cast<std::uint16_t>(rng_.range(-60, 80)));
            w_.write_varint(static_cast<std::int32_t>(rng_.range(1, 40)));
            write_nbt_text("minecraft:chest");
        }
        // Relies on height_ and roughness_ still describing this chunk, so nothing may overwrite
        // them before this call.
        light_data(solid_sections);
        emit();
    }

    // One 16x16x16 section: a paletted container of block states, then one
    // of biomes.
    void section(int s, const std::array<int, 256>& height, double roughness) {
        const int y0 = -64 + 16 * s;
        std::array<std::uint32_t, 4096> blocks;
        std::uint16_t non_air = 0;
        // Blocks run x fastest, then z, then y, so the low eight bits index the heightmap directly
        // and i >> 8 is the layer within the section.
        for (int i = 0; i < 4096; ++i) {
            const int y = y0 + (i >> 8);
            const int h = height[i & 255];
            std::uint32_t b;
            if (y > h) {
                // Water fills any open space up to y 62. With a top at 58, layers 59 to 62 are
                // water and 63 upwards is air, the only place where plants may appear.
                b = y <= 62 ? block::kWater : block::kAir;
                // Grass, flowers and trees just above the surface.
                if (b == block::kAir && y <= h + 6 && rng_.chance(roughness * 0.7)) {
                    static constexpr std::uint32_t kPlants[] = {
                        block::kTallGrass, block::kTallGrass, block::kOakLog,
                        block::kOakLeaves, block::kOakLeaves, block::kPoppy};
                    // The bounds must match the table size. Repeated entries act as weights: tall
                    // grass and leaves each come up in 2 of 6 draws.
                    b = kPlants[rng_.range(0, 5)];
                }
            } else if (y == -64) {
                // Tested before the surface cases, so the lowest layer is bedrock even where a
                // column's top lies there.
                b = block::kBedrock;
            } else if (y == h) {
                b = h <= 63 ? block::kSand : block::kGrass;
            } else if (y >= h - 3) {
                b = h <= 63 ? block::kSand : block::kDirt;
            } else {
                b = y < 0 ? block::kDeepslate : block::kStone;
                if (rng_.chance(roughness)) {
                    static constexpr std::uint32_t kVariety[] = {
                        block::kAir,       block::kAir,    block::kGranite, block::kDiorite,
                        block::kAndesite,  block::kGravel, block::kCoalOre, block::kIronOre,
                        block::kCopperOre, block::kTuff,   block::kLava,    block::kDirt};
                    // The bounds cover the table's 12 entries, of which two are air, so a sixth of
                    // the replaced blocks become small caves.
                    b = kVariety[rng_.range(0, 11)];
                }
            }
            blocks[i] = b;
            // Water and lava count as non-air here. The largest total, 4096, fits the 16-bit
            // field.
            if (b != block::kAir) ++non_air;
        }

        // The palette lists block ids in order of first appearance. The block table has only 21
        // different ids, so a linear search stays cheap and an index fits a byte.
        palette_.clear();
        std::array<std::uint8_t, 4096> index;
        for (int i = 0; i < 4096; ++i) {
            if (i > 0 && blocks[i] == blocks[i - 1]) {  // runs are the common case
                index[i] = index[i - 1];
                continue;
            }
            auto it = std::find(palette_.begin(), palette_.end(), blocks[i]);
            if (it == palette_.end()) {
                palette_.push_back(blocks[i]);
                it = palette_.end() - 1;
            }
            index[i] = static_cast<std::uint8_t>(it - palette_.begin());
        }

        mc::PacketWriter& sw = section_writer_;
        sw.clear();
        sw.write_u16(non_air);
        // A section of one block type is written as zero bits and the single id, with no palette
        // length and no packed data.
        if (palette_.size() == 1) {
            sw.write_u8(0);
            sw.write_varint(static_cast<std::int32_t>(palette_[0]));
        } else {
            // At least 4 bits are used even for a tiny palette: 2 to 16 entries take 4 bits, and
            // 17 take 5.
            int bits = 4;
            while ((1u << bits) < palette_.size())
                ++bits;
            sw.write_u8(static_cast<std::uint8_t>(bits));
            sw.write_varint(static_cast<std::int32_t>(palette_.size()));
            for (auto id : palette_)
                sw.write_varint(static_cast<std::int32_t>(id));
            // Entries never cross a long. At 5 bits, 12 fit and 4 bits stay unused, so 4096
            // entries need 342 longs, the last holding 4. No count of longs is written, so a
            // reader must derive it from the bit width.
            const int per_long = 64 / bits;
            for (int i = 0; i < 4096; i += per_long) {
                std::uint64_t v = 0;
                for (int k = 0; k < per_long && i + k < 4096; ++k) {
                    v |= static_cast<std::uint64_t>(index[i + k]) << (bits * k);
                }
                sw.write_i64(static_cast<std::int64_t>(v));
            }
        }
        // Biomes: one biome for most sections, two at a border.
        if (rng_.chance(0.85)) {
            sw.write_u8(0);
            sw.write_varint(static_cast<std::int32_t>(rng_.range(0, 20)));
        } else {
            // One bit for each of the 64 biome cells fills exactly one long. The two id ranges do
            // not overlap, so the palette entries always differ. ANDing two draws sets each bit a
            // quarter of the time, which leaves the first biome with about three quarters of the
            // cells.
            sw.write_u8(1);
            sw.write_varint(2);
            sw.write_varint(static_cast<std::int32_t>(rng_.range(0, 20)));
            sw.write_varint(static_cast<std::int32_t>(rng_.range(21, 60)));
            sw.write_i64(static_cast<std::int64_t>(rng_.next() & rng_.next()));
        }
        auto bytes = sw.bytes();
        sections_.insert(sections_.end(), bytes.begin(), bytes.end());
    }

    // Sky light: full arrays for the few sections just above the surface, a
    // fading band at it; the sections below are marked empty and those high
    // above left out. Block light around a few sources underground.
    void light_data(int solid_sections) {
        // Light masks start one section below the world, so bit k covers the section at -64 + 16 *
        // (k - 1). With 8 solid sections the surface bit is 9, the section from y 64 to 79.
        const int surface = std::min(23, solid_sections + 1);  // index in the light masks
        const int sky_full = static_cast<int>(rng_.range(0, 1));
        // Capped by the surface index so that surface - block_lit, used as a mask bound below,
        // cannot go negative.
        const int block_lit = std::min(surface, static_cast<int>(rng_.range(0, 2)));
        // Sets bits from up to but not including to; equal bounds give an empty mask.
        auto mask = [](int from, int to) {
            std::uint64_t m = 0;
            for (int s = from; s < to; ++s)
                m |= 1ull << s;
            return m;
        };
        auto write_bitset = [&](std::uint64_t m) {
            w_.write_varint(1);
            w_.write_i64(static_cast<std::int64_t>(m));
        };
        // With surface 9, sky_full 1 and block_lit 2, the masks are bits 9-10, 7-8, 0-8 and 0-6.
        // The number of arrays written below must equal the number of bits set in the first two
        // masks, and the arrays go from the lowest section up.
        write_bitset(mask(surface, surface + 1 + sky_full));  // sky light
        write_bitset(mask(surface - block_lit, surface));     // block light
        write_bitset(mask(0, surface));                       // empty sky light
        write_bitset(mask(0, surface - block_lit));           // empty block light
        w_.write_varint(1 + sky_full);
        // 2048 bytes hold 4096 light levels of four bits each; every array carries this length in
        // front.
        w_.write_varint(2048);
        sky_band(-64 + 16 * (surface - 1));
        for (int s = 0; s < sky_full; ++s) {
            w_.write_varint(2048);
            for (int i = 0; i < 2048; ++i)
                w_.write_u8(0xFF);
        }
        w_.write_varint(block_lit);
        for (int s = 0; s < block_lit; ++s) {
            w_.write_varint(2048);
            light_gradient();
        }
    }

    // Sky light in the section holding the surface: full above each column's
    // top, fading below it, dimmed here and there under leaves.
    void sky_band(int y0) {
        for (int i = 0; i < 4096; i += 2) {
            std::uint8_t pair = 0;
            for (int half = 0; half < 2; ++half) {
                const int j = i + half, y = y0 + (j >> 8), top = height_[j & 255];
                // The top block itself gets 12, and each layer down loses 3 more until 0 is
                // reached four layers below it. Levels are thus multiples of 3, so dimming a lit
                // cell by 1 to 3 cannot take it below 0.
                int level = y > top ? 15 : std::max(0, 15 - 3 * (top - y + 1));
                if (level > 0 && rng_.chance(roughness_))
                    level -= static_cast<int>(rng_.range(1, 3));
                // The even-numbered cell goes in the low half of the byte, the odd one in the high
                // half.
                pair |= static_cast<std::uint8_t>(level << (4 * half));
            }
            w_.write_u8(pair);
        }
    }

    // Nibbles falling off with distance from a few light sources.
    void light_gradient() {
        // Places one to four sources inside this section, and each cell takes the strongest of
        // them. Light drops by one per block of distance along the axes: a source at (0, 0, 0)
        // gives 15 - 6 = 9 at (1, 2, 3). Cells 15 or more away from every source stay at 0.
        const int sources = static_cast<int>(rng_.range(1, 4));
        std::array<std::array<int, 3>, 4> at{};
        for (int k = 0; k < sources; ++k) {
            at[k] = {static_cast<int>(rng_.range(0, 15)), static_cast<int>(rng_.range(0, 15)),
                     static_cast<int>(rng_.range(0, 15))};
        }
        for (int i = 0; i < 4096; i += 2) {
            std::uint8_t pair = 0;
            for (int half = 0; half < 2; ++half) {
                const int j = i + half, x = j & 15, z = (j >> 4) & 15, y = j >> 8;
                int level = 0;
                for (int k = 0; k < sources; ++k) {
                    const int d =
                        std::abs(x - at[k][0]) + std::abs(y - at[k][1]) + std::abs(z - at[k][2]);
                    level = std::max(level, 15 - d);
                }
                pair |= static_cast<std::uint8_t>(level << (4 * half));
            }
            w_.write_u8(pair);
        }
    }

    void light_update(std::int32_t cx, std::int32_t cz) {
        begin(kLightUpdate);
        w_.write_varint(cx);
        w_.write_varint(cz);
        const int solid_sections = static_cast<int>(rng_.range(0, 12));
        // sky_band() reads height_, so a flat surface is put there first, in the middle of the
        // surface section: 8 solid sections give y 72 within 64 to 79. This overwrites the last
        // chunk's heights, which is harmless after its packet has gone out. roughness_ keeps its
        // last value.
        height_.fill(-64 + 16 * solid_sections + 8);
        light_data(solid_sections);
        emit();
    }

    // Needs a non-empty list, since range() would otherwise divide by zero.
    std::int32_t entity() { return entities_[rng_.range(0, std::int64_t(entities_.size()) - 1)]; }

    // Half the packets carry position only, three in ten position and rotation, and two in ten
    // rotation only.
    void movement() {
        const auto kind = rng_.range(0, 9);
        if (kind < 5) {
            begin(kMoveEntityPos);
            w_.write_varint(entity());
            for (int k = 0; k < 3; ++k)
                w_.write_u16(static_cast<std::uint16_t>(rng_.range(-400, 400)));
            w_.write_bool(rng_.chance(0.8));
        } else if (kind < 8) {
            begin(kMoveEntityPosRot);
            w_.write_varint(entity());
            for (int k = 0; k < 3; ++k)
                w_.write_u16(static_cast<std::uint16_t>(rng_.range(-400, 400)));
            w_.write_u8(static_cast<std::uint8_t>(rng_.next()));
            w_.write_u8(static_cast<std::uint8_t>(rng_.range(0, 60)));
            w_.write_bool(rng_.chance(0.8));
        } else {
            begin(kMoveEntityRot);
            w_.write_varint(entity());
            w_.write_u8(static_cast<std::uint8_t>(rng_.next()));
            w_.write_u8(static_cast<std::uint8_t>(rng_.range(0, 60)));
            w_.write_bool(true);
        }
        emit();
    }

    // Each entry is an index byte, a type and a value whose encoding depends on the type. Indexes
    // stay within 0 to 20, so none can be mistaken for the 0xFF that ends the list.
    void entity_data() {
        begin(kSetEntityData);
        w_.write_varint(entity());
        const auto entries = rng_.range(1, 4);
        for (int e = 0; e < entries; ++e) {
            w_.write_u8(static_cast<std::uint8_t>(rng_.range(0, 20)));
            const auto type = rng_.range(0, 9);
            w_.write_varint(static_cast<std::int32_t>(type));
            if (type < 4) {
                w_.write_varint(static_cast<std::int32_t>(rng_.range(0, 3000)));
            } else if (type < 7) {
                w_.write_f32(static_cast<float>(rng_.unit() * 20));
            } else if (type < 9) {
                w_.write_bool(rng_.chance(0.5));
            } else {  // an item stack with components: sometimes above the threshold
                w_.write_varint(static_cast<std::int32_t>(rng_.range(1, 64)));
                w_.write_varint(static_cast<std::int32_t>(rng_.range(1, 1300)));
                // Two counts precede the components; the second is 0, so nothing is written for
                // it. Each component adds at most 62 bytes: a one-byte id, 11 bytes of NBT framing
                // and up to 50 of text.
                const auto extra = rng_.range(0, 3);
                w_.write_varint(static_cast<std::int32_t>(extra));
                w_.write_varint(0);
                for (int c = 0; c < extra; ++c) {
                    w_.write_varint(static_cast<std::int32_t>(rng_.range(0, 90)));
                    write_nbt_text("Enchanted item of the idle player, lore line " +
                                   std::to_string(rng_.range(0, 99999)));
                }
            }
        }
        w_.write_u8(0xFF);
        emit();
    }

    void set_time() {
        begin(kSetTime);
        w_.write_i64(static_cast<std::int64_t>(tick_) + 1'200'000);
        // Wraps within a 24000-tick day: tick 20 gives 6020, and tick 18000 gives 0.
        w_.write_i64(static_cast<std::int64_t>((tick_ + 6000) % 24000));
        w_.write_bool(true);
        emit();
    }

    void sound() {
        begin(kSound);
        w_.write_varint(static_cast<std::int32_t>(rng_.range(1, 1600)));
        w_.write_varint(static_cast<std::int32_t>(rng_.range(0, 9)));
        for (int k = 0; k < 3; ++k)
            w_.write_i32(static_cast<std::int32_t>(rng_.range(-8000, 8000)));
        w_.write_f32(1.0f);
        w_.write_f32(static_cast<float>(0.5 + rng_.unit()));
        w_.write_i64(static_cast<std::int64_t>(rng_.next()));
        emit();
    }

    void keep_alive() {
        begin(kKeepAlive);
        w_.write_i64(static_cast<std::int64_t>(rng_.next()));
        emit();
    }

    // Network NBT: an unnamed compound {text: "..."} (a text component).
    void write_nbt_text(const std::string& text) {
        // Writes a compound tag, a string tag named "text", the value and an end tag, 11 bytes
        // more than the text itself. The 16-bit length counts bytes rather than letters, and the
        // text must stay below 65536 bytes.
        w_.write_u8(0x0A);
        w_.write_u8(0x08);
        w_.write_u16(4);
        w_.write_bytes(mc::Bytes(reinterpret_cast<const std::uint8_t*>("text"), 4));
        w_.write_u16(static_cast<std::uint16_t>(text.size()));
        w_.write_bytes(mc::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        w_.write_u8(0x00);
    }

    std::string chat_text() {
        static constexpr const char* kWords[] = {
            "selam", "herkes", "sunucu", "bugün",     "çok",        "kalabalık",
            "spawn", "market", "elmas",  "satıyorum", "kim",        "geliyor",
            "adaya", "lag",    "var",    "mı",        "teşekkürler"};
        std::string s;
        const auto words = rng_.range(3, 40);
        for (int i = 0; i < words; ++i) {
            if (i > 0) s += ' ';
            // The upper bound 16 is the last index of the 17 words and must follow any change to
            // the table.
            s += kWords[rng_.range(0, 16)];
        }
        return s;
    }

    void system_chat() {
        begin(kSystemChat);
        write_nbt_text("[Duyuru] " + chat_text());
        w_.write_bool(false);
        emit();
    }

    void player_chat() {
        begin(kPlayerChat);
        // Raised before writing, so the first message has index 1.
        w_.write_varint(static_cast<std::int32_t>(++chat_index_));
        // The braces fix the order of the two draws from left to right; as plain function
        // arguments their order would be unspecified and could vary between compilers.
        w_.write_uuid({rng_.next(), rng_.next()});
        w_.write_varint(0);
        w_.write_bool(true);
        // 32 random longs make a 256-byte signature that deflate can hardly shrink, unlike the
        // text around it.
        for (int i = 0; i < 32; ++i)
            w_.write_i64(static_cast<std::int64_t>(rng_.next()));
        w_.write_string(chat_text());
        // Advances 50 ms per tick, so 20 ticks make one second.
        w_.write_i64(1'700'000'000'000 + static_cast<std::int64_t>(tick_) * 50);
        w_.write_i64(static_cast<std::int64_t>(rng_.next()));
        w_.write_varint(0);
        w_.write_bool(false);
        w_.write_varint(0);
        w_.write_varint(1);
        write_nbt_text("Oyuncu" + std::to_string(rng_.range(1, 99)));
        w_.write_bool(false);
        emit();
    }

    // --- framing ---------------------------------------------------------------

    void emit() {
        // Frames the packet in one of three ways. A negative threshold gives just length and
        // packet. Otherwise a packet below the threshold gets a zero byte in front, counted in the
        // length: 100 bytes give a length of 101. At or above it, the uncompressed size and zlib
        // data follow the length. packet_bytes counts sizes before any of this.
        const auto packet = w_.bytes();
        auto& out = out_.bytes;
        ++out_.frames;
        out_.packet_bytes += packet.size();
        const auto n = static_cast<std::uint32_t>(packet.size());
        if (o_.threshold < 0) {
            mc::append_varint(out, n);
            out.insert(out.end(), packet.begin(), packet.end());
            return;
        }
        if (n < static_cast<std::uint32_t>(o_.threshold)) {
            mc::append_varint(out, n + 1);
            out.push_back(0);
            out.insert(out.end(), packet.begin(), packet.end());
            return;
        }
        // Makes each frame a separate zlib stream while keeping the allocated state, which is
        // cheaper than a new deflateInit per packet.
        deflateReset(&deflater_);
        // With room for the worst case, a single deflate call with Z_FINISH can complete the
        // stream, so any other result is treated as an error.
        scratch_.resize(deflateBound(&deflater_, n));
        deflater_.next_in = const_cast<Bytef*>(packet.data());
        deflater_.avail_in = n;
        deflater_.next_out = scratch_.data();
        deflater_.avail_out = static_cast<uInt>(scratch_.size());
        if (deflate(&deflater_, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        const std::size_t c = scratch_.size() - deflater_.avail_out;
        // The length covers the size field as well as the data: 300 bytes compressed to 180 give 2
        // + 180 = 182. It is known only after compression, hence the scratch buffer.
        mc::append_varint(out, static_cast<std::uint32_t>(mc::varint_len(n) + c));
        mc::append_varint(out, n);
        out.insert(out.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(c));
    }

    Options o_;
    Rng rng_;
    std::uint64_t terrain_seed_;
    z_stream deflater_{};
    Stream out_;
    mc::PacketWriter w_;
    mc::PacketWriter section_writer_;
    std::vector<std::uint8_t> sections_;
    std::vector<std::uint32_t> palette_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::int32_t> entities_;
    std::array<int, 256> height_{};  // surface of the chunk being written
    // The initial value serves light updates sent before the first chunk, which can happen in the
    // idle mix.
    double roughness_ = 0.1;
    std::uint64_t tick_ = 0;
    std::uint64_t chat_index_ = 0;
    std::int32_t next_chunk_x_ = -16, next_chunk_z_ = -16;
};

}  // namespace

// Matches whole names, case included, and gives nullopt for anything else. The names must stay the
// same as those in mix_name().
std::optional<Mix> parse_mix(std::string_view name) {
    if (name == "chunk-heavy") return Mix::ChunkHeavy;
    if (name == "idle") return Mix::Idle;
    return std::nullopt;
}

const char* mix_name(Mix mix) {
    return mix == Mix::ChunkHeavy ? "chunk-heavy" : "idle";
}

// Throws std::runtime_error if zlib fails to start or to finish a packet.
Stream generate(const Options& options) {
    return Generator(options).run();
}

}  // namespace streamgen
