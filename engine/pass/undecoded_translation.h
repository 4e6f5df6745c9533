// LAZ to LAZ by a whole-unit translation without decoding a chunk. Adding
// the same integer k to every stored X (Y, Z) changes only each chunk's raw
// first point (engine/laz/chunk_translate.h), so the chunks are copied in
// large blocks, in the kernel where it can, and then each first point is
// rewritten where it lies. Nothing else of a chunk is read but its frame
// (chunk_frame.h): its first record and, layered, its point count and layer
// sizes, which are checked as the decoders check them, so a chunk the full
// path refuses for its structure is refused here in the same words. Damage
// inside the coded points is not seen: the bytes are copied as they are.
//
// The new header box comes from the input's: each of its bounds must be a
// box the stored values make (exactly scale * s + offset for one 32-bit s,
// as the full path writes it), and those extremes plus k must stay inside
// 32 bits. The output is then the full path's byte for byte whenever the
// input's box is its points' true box. Every chunk's first point must lie
// inside that box, or the chunks are decoded after all; a box that lies
// only about points that are no chunk's first is taken at its word.
#pragma once

#include "laz/chunk_table.h"
#include "format/las_format.h"
#include "laz/laz_file.h"
#include "base/platform.h"
#include "format/quantisation.h"
#include "motion/vertical_turn.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessvane {

// The stored extremes a header box stands for: on each axis, the 32-bit
// stored values whose coordinates (scale * s + offset, computed as
// CompiledMotion::box_of_stored() computes them) are exactly the box's
// bounds, each the only such value. Nothing when a bound is on no stored
// value or on more than one, or the box is upside down.
std::optional<StoredExtremes> stored_extremes_of_box(const Box &box, const Quantisation &quant);

// `extremes` plus `shift`, when every one stays inside 32 bits.
std::optional<StoredExtremes> shifted_extremes(const StoredExtremes &extremes, const std::array<std::int64_t, 3> &shift);

// The chunks of a LAZ input moved by a whole-unit shift.
struct ShiftedChunks {
    std::vector<laz::ChunkSizes> sizes;  // for the output's chunk table (points only when `variable`)
    std::uint64_t end = 0;               // where the last chunk ends in the output
};

// Adds `shift` to the raw first point of every chunk of `table`: each
// chunk's frame read from `input` at its offset, checked (throws LazError as
// decode_chunk_at() does for a damaged one), moved and written to `output`
// `moveBy` bytes from that offset. False, with the chunks before it already
// written, when a chunk cannot take the shift without being decoded.
bool shift_first_points(tessvane::platform::File &input, tessvane::platform::File &output, std::int64_t moveBy,
                        const laz::LazFileLayout &layout, const laz::ChunkTable &table,
                        const std::array<std::int64_t, 3> &shift);

// Copies the chunks of `table` (back to back in `input`, as read_chunk_table
// lays them out) to `output` from offset `to` and adds `shift` to each raw
// first point. Throws LazError as decode_chunk_at() does for a chunk whose
// frame is damaged. Nothing, with the output cut back to `to`, when a chunk
// cannot take the shift without being decoded (an axis its items code
// against a fixed value, a first point that would leave 32 bits, or, with
// `inside`, a first point outside those stored extremes: a header box that
// is not the points' box): the caller then takes a path that decodes.
std::optional<ShiftedChunks> copy_shifted_chunks(tessvane::platform::File &input, tessvane::platform::File &output,
                                                 std::uint64_t to, const laz::LazFileLayout &layout,
                                                 const laz::ChunkTable &table, bool variable,
                                                 const std::array<std::int64_t, 3> &shift,
                                                 const StoredExtremes *inside = nullptr);

}  // namespace tessvane
