// What the record kernels share: a chunk of records' stored coordinates
// gathered into arrays (moved in a loop the compiler can vectorise, then
// scattered back), and the four-lane helpers of the AVX2 kernels, which do
// lane by lane the same IEEE operations as the scalar code. Internal to the
// kernels' source files; each includes it once.
#pragma once

#include "format/las_fields.h"
#include "motion/vertical_turn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tessvane::kernel {

constexpr std::size_t chunk_records = 512;

struct CoordinateChunk {
    alignas(64) std::int32_t v[3][chunk_records];
};

inline void gather(const std::uint8_t *records, std::size_t n, std::size_t recordLength, CoordinateChunk &c) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *record = records + i * recordLength;
        c.v[0][i] = tessvane::load<std::int32_t>(record + point_field::x.offset);
        c.v[1][i] = tessvane::load<std::int32_t>(record + point_field::y.offset);
        c.v[2][i] = tessvane::load<std::int32_t>(record + point_field::z.offset);
    }
}

inline void scatter(const CoordinateChunk &c, std::size_t n, std::size_t recordLength, std::uint8_t *records) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t *record = records + i * recordLength;
        tessvane::store(record + point_field::x.offset, c.v[0][i]);
        tessvane::store(record + point_field::y.offset, c.v[1][i]);
        tessvane::store(record + point_field::z.offset, c.v[2][i]);
    }
}

using Doubles = double __attribute__((vector_size(32)));
using Masks = std::int64_t __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t lanes = 4;

#define LANE_HELPER [[gnu::always_inline, gnu::target("avx2")]] inline

LANE_HELPER Doubles splat(double v) { return Doubles{v, v, v, v}; }

LANE_HELPER Ints load_lanes(const std::int32_t *at) {
    Ints v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

LANE_HELPER void store_lanes(std::int32_t *at, Ints v) { std::memcpy(at, &v, sizeof v); }

// Rounds each lane half away from zero, as quantise() does; clears `ok`
// lanes that do not fit.
LANE_HELPER Ints quantise_lanes(Doubles q, Masks &ok) {
    const Masks inRange = (q > splat(-2147483648.5)) & (q < splat(2147483647.5));
    ok &= inRange;
    const Doubles safe = inRange ? q : splat(0.0);
    const Doubles whole = __builtin_convertvector(__builtin_convertvector(safe, Ints), Doubles);  // toward zero
    const Doubles fraction = safe - whole;  // exact
    const Masks one = (Masks)splat(1.0);
    const Doubles up = (Doubles)((fraction >= splat(0.5)) & one);     // 1.0 where true
    const Doubles down = (Doubles)((fraction <= splat(-0.5)) & one);  // 1.0 where true
    return __builtin_convertvector((whole + up) - down, Ints);        // an integer already: exact
}

// Moves `count` records of `recordLength` bytes in chunks: each chunk's
// coordinates gathered (padded to whole lanes with its last point), moved
// by move_chunk(chunk, padded, extremes) (false when one cannot be stored,
// then first_fault(records, n) names it), scattered back, then after(records,
// n) does whatever else a record's move touches (wave packet vectors).
// Widens `extremes` by the stored values written.
template <typename MoveChunk, typename FirstFault, typename After>
std::optional<QuantisationFault> move_in_chunks(std::uint8_t *records, std::size_t count, std::size_t recordLength,
                                                StoredExtremes &extremes, MoveChunk move_chunk, FirstFault first_fault,
                                                After after) {
    StoredExtremes local;
    CoordinateChunk chunk;
    for (std::size_t first = 0; first < count; first += chunk_records) {
        const std::size_t n = std::min(chunk_records, count - first);
        std::uint8_t *at = records + first * recordLength;
        gather(at, n, recordLength, chunk);
        const std::size_t padded = (n + lanes - 1) / lanes * lanes;
        for (std::size_t i = n; i < padded; ++i)
            for (int axis = 0; axis < 3; ++axis) chunk.v[axis][i] = chunk.v[axis][n - 1];
        if (!move_chunk(chunk, padded, local)) {
            QuantisationFault fault = first_fault(at, n);
            fault.record += first;
            return fault;
        }
        scatter(chunk, n, recordLength, at);
        after(at, n);
    }
    local.any = count > 0;
    extremes.include(local);
    return std::nullopt;
}

}  // namespace tessvane::kernel
