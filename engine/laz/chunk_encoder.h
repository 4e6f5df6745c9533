// Writing LAZ point data for formats 0-10: chunks, the chunk table, and the
// whole point data area as an encoder lays it out.
#pragma once

#include "laz/chunk_table.h"
#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::laz {

// Appends one chunk of `points` records (`recordLength` bytes each, the
// items' total) to `out`: the first record raw, then the coded stream of
// the others. Throws LazError for items that are not encoded.
void encode_chunk(const LazItems &items, const std::uint8_t *records, std::uint64_t points, std::size_t recordLength,
                  std::vector<std::uint8_t> &out);

// A chunk table: version 0, the number of chunks, the coded sizes (points
// only when `variable`).
std::vector<std::uint8_t> encode_chunk_table(const std::vector<ChunkSizes> &sizes, bool variable);

// The point data area of a LAZ file whose point data starts at
// `offsetToPointData`: the offset of the chunk table, the chunks, the table.
// Chunks of items.chunkSize points, or, for variable-size chunks, of the
// sizes in `chunkPoints` (which must add up to `points`).
std::vector<std::uint8_t> encode_point_data(const LazItems &items, const std::uint8_t *records, std::uint64_t points,
                                              std::size_t recordLength, std::uint64_t offsetToPointData,
                                              const std::vector<std::uint32_t> &chunkPoints = {});

}  // namespace tessvane::laz
