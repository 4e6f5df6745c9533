// The chunks of LAS 1.4 point formats 6 to 10, coded in layers (one
// arithmetic-coded stream per group of fields). decode_chunk() hands such
// chunks here.
//
// A layered chunk is laid out as
//   - the first record, raw (the items' sizes added up);
//   - u32: the number of points the encoder put in the chunk (not needed to
//     decode: the caller says how many to decode);
//   - u32 per layer: its size in bytes, item after item: POINT14 nine
//     (channel/returns/XY, Z, classification, flags, intensity, scan angle,
//     user data, point source, GPS time), RGB14 one, RGBNIR14 two (colour,
//     near infrared), WAVEPACKET14 one, BYTE14 one per byte;
//   - the layers, in the same order.
// A layer of 0 bytes means its fields never change in the chunk.
#pragma once

#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>

namespace tessvane::laz {

// Same contract as decode_chunk(): fills `points` records of `recordLength`
// bytes from the `size` bytes of one chunk, or throws LazError. The items
// must be POINT14 first, then any of RGB14, RGBNIR14, WAVEPACKET14 and
// BYTE14, in versions 2, 3 (read as 3) or 4. Bytes after the last layer
// are left alone.
void decode_layered_chunk(const LazItems &items, const std::uint8_t *coded, std::size_t size,
                          std::uint64_t points, std::uint8_t *records, std::size_t recordLength);

}  // namespace tessvane::laz
