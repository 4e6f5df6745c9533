// Helpers the LAZ tests share: reading from memory, and synthetic point
// records shaped like real ones (returns of multi-return pulses, GPS times
// of interleaved flight lines, grey and coloured points, wave packets).
#pragma once

#include "laz/chunk_table.h"
#include "base/le_bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessvane::laz {

// Reads from bytes held in memory, refusing anything past their end.
inline ReadAt memory_reader(const std::vector<std::uint8_t> &bytes) {
    return [&bytes](std::uint64_t offset, std::size_t n, std::uint8_t *out) {
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, n);
        return true;
    };
}

// A small deterministic generator (64-bit LCG, high bits out).
class TestRandom {
public:
    explicit TestRandom(std::uint64_t seed) : state_(seed * 2862933555777941757ull + 3037000493ull) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// `count` records of point format 0-5 and `recordLength` bytes (extra bytes
// past the format's own).
inline std::vector<std::uint8_t> synthetic_records(unsigned format, std::size_t recordLength, std::size_t count,
                                                   std::uint64_t seed) {
    static constexpr std::size_t gps_at[6] = {0, 20, 0, 20, 20, 20};
    static constexpr std::size_t rgb_at[6] = {0, 0, 20, 28, 0, 28};
    static constexpr std::size_t wave_at[6] = {0, 0, 0, 0, 28, 34};
    static constexpr std::size_t base[6] = {20, 28, 26, 34, 57, 63};
    TestRandom rnd(seed);
    std::vector<std::uint8_t> out(recordLength * count);
    std::int32_t x = 1000000, y = -2000000, z = 5000;
    std::uint64_t lineTimes[3] = {0x41C0000000000000ull, 0x41C0000100000000ull, 0x4000000000000000ull};
    unsigned line = 0, returns = 1, number = 1;
    std::uint16_t source = 7, rgb[3] = {100, 200, 300};
    std::uint64_t waveOffset = 1000;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t *r = out.data() + i * recordLength;
        if (number >= returns) {  // a new pulse
            returns = 1 + rnd.below(rnd.chance(80) ? 1 : 5);
            number = 1;
            x += static_cast<std::int32_t>(rnd.below(400)) - 100;
            y += static_cast<std::int32_t>(rnd.below(60)) - 30;
            if (rnd.chance(3)) line = rnd.below(3);
            lineTimes[line] += rnd.chance(90) ? 9000 : rnd.below(1u << 20);
            if (rnd.chance(1)) lineTimes[line] += 0x0001000000000000ull;  // a jump no 32-bit difference spans
        } else {
            ++number;
        }
        z += static_cast<std::int32_t>(rnd.below(200)) - 100;
        if (rnd.chance(2)) source = static_cast<std::uint16_t>(rnd.below(40));
        tessvane::store<std::int32_t>(r, x + static_cast<std::int32_t>(number));
        tessvane::store<std::int32_t>(r + 4, y);
        tessvane::store<std::int32_t>(r + 8, rnd.chance(1) ? static_cast<std::int32_t>(rnd.next()) : z);
        tessvane::store<std::uint16_t>(r + 12, static_cast<std::uint16_t>(rnd.below(rnd.chance(5) ? 65536 : 300)));
        r[14] = static_cast<std::uint8_t>(number | (returns << 3) | ((i / 50) % 2 << 6) | (rnd.chance(1) ? 0x80 : 0));
        r[15] = static_cast<std::uint8_t>(rnd.chance(70) ? 2 : rnd.below(20));
        r[16] = static_cast<std::uint8_t>(static_cast<std::int8_t>(static_cast<int>(i % 60) - 30));
        r[17] = static_cast<std::uint8_t>(rnd.chance(95) ? 0 : rnd.below(256));
        tessvane::store<std::uint16_t>(r + 18, source);
        if (gps_at[format] != 0) tessvane::store<std::uint64_t>(r + gps_at[format], lineTimes[line]);
        if (rgb_at[format] != 0) {
            if (rnd.chance(30)) {
                for (auto &c : rgb) c = static_cast<std::uint16_t>(c + rnd.below(512) - 256);
                if (rnd.chance(30)) rgb[1] = rgb[2] = rgb[0];  // grey
            }
            for (int c = 0; c < 3; ++c) tessvane::store<std::uint16_t>(r + rgb_at[format] + 2 * c, rgb[c]);
        }
        if (wave_at[format] != 0) {
            std::uint8_t *w = r + wave_at[format];
            const std::uint32_t size = rnd.chance(80) ? 256 : rnd.below(4096);
            w[0] = static_cast<std::uint8_t>(1 + rnd.below(3));
            const unsigned how = rnd.below(10);
            if (how < 6)
                waveOffset += 256;
            else if (how < 9)
                waveOffset += rnd.below(100000);
            else
                waveOffset += 0x100000000ull * (1 + rnd.below(4));
            tessvane::store<std::uint64_t>(w + 1, waveOffset);
            tessvane::store<std::uint32_t>(w + 9, size);
            tessvane::store<std::uint32_t>(w + 13, rnd.below(2) ? 0x45000000u : rnd.next());
            for (int axis = 0; axis < 3; ++axis)
                tessvane::store<std::uint32_t>(w + 17 + 4 * axis, 0x3F000000u + rnd.below(1u << 16));
        }
        for (std::size_t b = base[format]; b < recordLength; ++b)
            r[b] = static_cast<std::uint8_t>(b % 3 == 0 ? i : rnd.below(b % 3 == 1 ? 4 : 256));
    }
    return out;
}

}  // namespace tessvane::laz
