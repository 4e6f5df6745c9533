// A LAZ file as the codec sees it: the header fields that locate the point
// data, the LAZ VLR's items, and chunk after chunk decoded to LAS records.
#pragma once

#include "laz/chunk_table.h"
#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::laz {

struct LazFileLayout {
    unsigned versionMinor = 0;
    std::uint16_t headerSize = 0;
    std::uint32_t offsetToPointData = 0;
    std::uint32_t vlrCount = 0;
    unsigned pointFormat = 0;  // with the compression flags cleared
    std::uint16_t recordLength = 0;
    std::uint64_t pointCount = 0;  // the 64-bit count of LAS 1.4 when there is one
    std::uint64_t dataEnd = 0;     // the start of the extended VLRs, or the file size
    LazItems items;
};

// Reads the header of a file of `fileSize` bytes and its LAZ VLR, and checks
// the items against the point format and record length. Throws LazError
// when the header is too short, a VLR runs past the point data, the LAZ VLR
// is missing or its items do not fit the records.
LazFileLayout read_laz_layout(const ReadAt &read, std::uint64_t fileSize);

// What decode_chunk_at() checks of chunk `index` before decoding a point,
// from its first min(its bytes, chunk_frame_bytes()) bytes at `head`: its
// own point count (layered) and its frame (chunk_frame.h). Throws the
// LazError decode_chunk_at() would.
void check_chunk_frame_at(const LazFileLayout &layout, const ChunkTable &table, std::size_t index,
                          const std::uint8_t *head);

// Decodes chunk `index` of `table` into `records` (room for its points).
// Errors name the chunk ("chunk 2 of 3 at offset 5631: ...").
void decode_chunk_at(const LazFileLayout &layout, const ChunkTable &table, std::size_t index, const ReadAt &read,
                     std::uint8_t *records);

// The same, the chunk's coded bytes read into `coded` (resized to them, its
// memory kept from call to call, so chunk after chunk is decoded with no
// allocation) and left there: a caller that keeps the chunk coded writes
// those bytes out without reading them again.
void decode_chunk_at(const LazFileLayout &layout, const ChunkTable &table, std::size_t index, const ReadAt &read,
                     std::uint8_t *records, std::vector<std::uint8_t> &coded);

}  // namespace tessvane::laz
