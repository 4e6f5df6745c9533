// Where each chunk of a LAZ file's point data lies.
//
// The point data of a chunked LAZ file starts with an 8-byte signed offset
// to the chunk table; the chunks follow it back to back. When a writer could
// not go back to fill that offset in, it is -1 and the offset is the last 8
// bytes of the file (of the point data area) instead. The table itself is
// a u32 version (0), a u32 number of chunks, then one arithmetic-coded
// stream: for each chunk its number of points (variable-size chunks only)
// and its number of bytes, each coded by one integer coder (32 bits, two
// contexts: 0 for points, 1 for bytes) as a correction to the previous
// chunk's value (0 for the first).
#pragma once

#include "format/vlr_records.h"

#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessvane::laz {

struct Chunk {
    std::uint64_t offset;      // of its first byte in the file
    std::uint64_t bytes;
    std::uint64_t points;
    std::uint64_t firstPoint;  // index of its first point in the file
};

struct ChunkTable {
    std::uint64_t tableOffset = 0;  // where the table lies; 0 without one
    std::vector<Chunk> chunks;
};

// Points and bytes of each chunk as the table codes them.
struct ChunkSizes {
    std::uint32_t points;  // 0 unless the chunks are of variable size
    std::uint32_t bytes;
};

// Decodes the coded part of a chunk table: `count` entries from the `size`
// bytes at `coded`. Throws LazError when the bytes run out first.
std::vector<ChunkSizes> decode_chunk_sizes(const std::uint8_t *coded, std::size_t size, std::uint32_t count,
                                           bool variable);

// Reads `n` bytes at `offset` of the file into `out`; false when it cannot.
using ReadAt = tessvane::ReadAt;

// The chunks of a LAZ file's point data, which starts at `offsetToPointData`
// and holds `pointCount` points; `dataEnd` is where the point data and its
// chunk table must end (the start of the extended VLRs, or the file size).
// With the pointwise compressor there is no table: one chunk runs from the
// start of the point data to `dataEnd`. Throws LazError naming what is
// wrong: an offset outside the point data, a table that runs out or lists
// chunks that overlap, run past the table, or do not add up to
// `pointCount` points.
ChunkTable read_chunk_table(const ReadAt &read, std::uint64_t dataEnd, std::uint64_t offsetToPointData,
                            std::uint64_t pointCount, const LazItems &items);

// The same for a file held in memory (`file`, `fileSize` bytes, all of it
// point data area up to `dataEnd`).
ChunkTable read_chunk_table(const std::uint8_t *file, std::uint64_t dataEnd, std::uint64_t offsetToPointData,
                            std::uint64_t pointCount, const LazItems &items);

}  // namespace tessvane::laz
