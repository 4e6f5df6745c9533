/*
 * Builds the bytes that a file of fixed-length point records should hold after a turn about the
 * vertical axis plus a shift, reading header fields at fixed byte offsets. record_count and stored
 * read header and record values, while expected_move copies the input and rewrites each record's
 * three scaled integer coordinates. It also turns the per-record X(t) pair for the formats that
 * wave_vector_at knows and refreshes the bounding box. A coordinate that no longer fits a 32-bit
 * integer makes the result empty.
 */
#include "expected_move.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace movetest {

namespace {

// Reads through memcpy, so the offset needs no alignment, and the bytes are taken in native order.
template <typename T>
T get(const std::uint8_t *at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <typename T>
void put(std::uint8_t *at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// Offsets of X(t) in the formats with a wave packet.
std::size_t wave_vector_at(unsigned format) {
    switch (format) {
    case 4: return 45;
    case 5: return 51;
    case 9: return 47;
    case 10: return 55;
    default: return 0;
    }
}

// Bounds keep llround inside int32: 2147483647.4 rounds to 2147483647, but 2147483647.5 would
// round past it.
bool fits(double q) { return q > -2147483648.5 && q < 2147483647.5; }

}  // namespace

// The 32-bit count at 107 is used unless byte 25 is 4 or more and the 64-bit count at 247 is
// non-zero.
std::uint64_t record_count(const std::vector<std::uint8_t> &file) {
    const std::uint8_t *h = file.data();
    const std::uint32_t legacy = get<std::uint32_t>(h + 107);
    if (h[25] >= 4) {
        const std::uint64_t count = get<std::uint64_t>(h + 247);
        if (count != 0) return count;
    }
    return legacy;
}

double header_double(const std::vector<std::uint8_t> &file, std::size_t offset) { return get<double>(file.data() + offset); }

std::int32_t stored(const std::vector<std::uint8_t> &file, std::uint64_t record, int axis) {
    const std::uint32_t offset = get<std::uint32_t>(file.data() + 96);
    const std::uint16_t length = get<std::uint16_t>(file.data() + 105);
    // A record starts at the data offset plus record times record length, and axis 0, 1 or 2 picks
    // one 4-byte integer in it.
    return get<std::int32_t>(file.data() + offset + record * length + 4 * axis);
}

std::optional<std::vector<std::uint8_t>> expected_move(const std::vector<std::uint8_t> &input, const VerticalTurn &m) {
    std::vector<std::uint8_t> out = input;
    // A zero move returns an exact copy, so no coordinate is rounded again.
    if (m.angle == 0 && m.tx == 0 && m.ty == 0 && m.tz == 0) return out;
    std::uint8_t *h = out.data();
    double scale[3], offset[3];
    for (int a = 0; a < 3; ++a) {
        scale[a] = get<double>(h + 131 + 8 * a);
        offset[a] = get<double>(h + 155 + 8 * a);
    }
    const std::uint32_t dataAt = get<std::uint32_t>(h + 96);
    const std::uint16_t length = get<std::uint16_t>(h + 105);
    const std::uint64_t count = record_count(input);
    const std::size_t vectorAt = wave_vector_at(h[104]);
    const double theta = m.angle * 0.01745329252;
    const double c = std::cos(theta), s = std::sin(theta);
    // Without a rotation the centre plays no part.
    const double cx = m.angle == 0 ? 0 : m.cx, cy = m.angle == 0 ? 0 : m.cy;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t *r = h + dataAt + i * length;
        const double x = scale[0] * get<std::int32_t>(r) + offset[0];
        const double y = scale[1] * get<std::int32_t>(r + 4) + offset[1];
        const double z = scale[2] * get<std::int32_t>(r + 8) + offset[2];
        // Turns about (cx, cy) by the matrix with sin(-theta) = -s; at angle 90 about the origin,
        // point (1, 0) goes to about (0, -1).
        const double moved[3] = {(((x - cx) * c + cx) + (y - cy) * s) + m.tx,
                                 (((x - cx) * std::sin(-theta) + cy) + (y - cy) * c) + m.ty, z + m.tz};
        for (int a = 0; a < 3; ++a) {
            const double q = (moved[a] - offset[a]) / scale[a];
            if (!fits(q)) return std::nullopt;
            const auto v = static_cast<std::int32_t>(std::llround(q));
            put(r + 4 * a, v);
            // The box uses the rounded stored value rather than moved, so it matches the written
            // integers.
            lo[a] = std::min(lo[a], scale[a] * v + offset[a]);
            hi[a] = std::max(hi[a], scale[a] * v + offset[a]);
        }
        // The wave vector is a direction, so it is only turned and never shifted.
        if (vectorAt != 0 && m.angle != 0) {
            const double vx = get<float>(r + vectorAt), vy = get<float>(r + vectorAt + 4);
            put(r + vectorAt, static_cast<float>(vx * c + vy * s));
            put(r + vectorAt + 4, static_cast<float>(-vx * s + vy * c));
        }
    }
    // The box: max then min of each axis, from offset 179.
    const double shift[3] = {m.tx, m.ty, m.tz};
    for (int a = 0; a < 3; ++a) {
        const std::size_t at = 179 + 16 * a;
        if (count > 0) {
            put(h + at, hi[a]);
            put(h + at + 8, lo[a]);
        } else if (shift[a] != 0) {
            put(h + at, get<double>(h + at) + shift[a]);
            put(h + at + 8, get<double>(h + at + 8) + shift[a]);
        }
    }
    return out;
}

}  // namespace movetest
