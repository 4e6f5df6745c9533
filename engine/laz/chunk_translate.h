// Moving every point of a LAZ chunk by whole stored units without decoding
// it. Coordinates are coded as differences from earlier points of the same
// chunk, so adding the same integer to every stored X (Y, Z) leaves every
// coded symbol as it was: only the chunk's first point, stored raw at its
// start, changes. That holds for an axis only where no prediction of that
// axis starts from a fixed value:
//
//   POINT10 v1        X, Y, Z  (X and Y from the last point plus a median of
//                               the last differences, Z from the last Z)
//   POINT10 v2        X, Y     (Z is predicted per return context from the
//                               last Z of that context, and every context
//                               starts at 0: the first Z of each context is
//                               coded as its absolute value)
//   POINT14 v2-v4     X, Y, Z  (layered: each scanner channel starts from
//                               the point it is first met after, its last Z
//                               of every return context from that point's Z)
//
// No other item holds a stored coordinate. A chunk of one point is its raw
// record alone, so it takes any shift on any axis.
#pragma once

#include "laz/laszip_vlr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessvane::laz {

// Per axis (X, Y, Z): whether chunks of more than one point of these items
// take a shift of that axis; where not, why.
struct ShiftableAxes {
    std::array<bool, 3> axis{};
    std::array<std::string, 3> why;
};

ShiftableAxes shiftable_axes(const LazItems &items);

// Adds delta[axis] to the stored X, Y, Z of every one of the `points`
// points of one chunk (its `size` bytes at `chunk`, as decode_chunk() takes
// them), by rewriting the raw first record in place. Returns an empty
// string when done; otherwise why not, with the chunk left as it was: an
// axis these items cannot shift (see shiftable_axes()), a first point whose
// shifted value leaves 32 bits, a chunk too short for its first record, a
// layered chunk whose own point count is not `points`, items that are not
// decoded. Shifting the other points out of 32 bits is not seen here: the
// caller knows the range of the stored values.
std::string translate_chunk(const LazItems &items, std::uint8_t *chunk, std::size_t size, std::uint64_t points,
                            const std::array<std::int64_t, 3> &delta);

}  // namespace tessvane::laz
