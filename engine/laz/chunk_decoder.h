// Decoding one chunk of LAZ point data: a pure function of the item list and
// the chunk's bytes, so chunks can be decoded in any order, on any thread.
#pragma once

#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>

namespace tessvane::laz {

// Decodes the `points` records of one chunk from its `size` bytes at
// `coded` into `records` (room for `points` records of `recordLength`
// bytes, which must be the items' total size). Formats 0-5: the chunk's
// first record is stored raw, then one arithmetic-coded stream holds the
// others, item after item. Layered LAS 1.4 chunks go to
// decode_layered_chunk().
//
// Throws LazError when the chunk is damaged or truncated (its coded points
// need bytes past `size`), or its items are not decoded; the message does
// not name the chunk (the caller knows which it is). Bytes left over after
// the last point are not an error: a stream without a chunk table ends
// where the file does.
void decode_chunk(const LazItems &items, const std::uint8_t *coded, std::size_t size, std::uint64_t points,
                  std::uint8_t *records, std::size_t recordLength);

}  // namespace tessvane::laz
