// Moving the coordinates of a layered chunk (point formats 6-10) by coding
// anew only the layers the move changes, and copying the coded bytes of
// every other layer as they are.
//
// Which layers a move of X, Y and Z (and of the wave packet's return point
// vector) reaches, read off the coder (layered_point14*.cpp,
// layered_items14*.cpp):
//   - channel/returns/XY codes X and Y: coded anew. It also codes the
//     changed-fields mask, the scanner channel and the returns; those are
//     decoded from the layer itself and coded again as they were. Three
//     bits of the mask say whether the point source, GPS time and scan
//     angle changed: they are taken as decoded, not compared (their layers
//     are not decoded), which is what comparing gives for a chunk written as
//     this codec and the reference encoder write (a bit set exactly when
//     the field differs from the channel's last point).
//   - Z: coded anew, whether or not Z moves: its integer coder's context is
//     the mean of the X and Y coders' k (bits of the last corrections), so
//     new X and Y change how Z is coded. Its predictor slot comes from the
//     returns (decoded from the first layer).
//   - classification, flags, intensity, scan angle, user data, point
//     source, GPS time: their models and predictions follow the channel,
//     the returns (kind of return: first, last) and the GPS time change bit,
//     all kept, and their own last values; none follows X, Y or Z. Copied.
//   - RGB, near infrared and extra bytes follow the scanner channel only:
//     copied. The wave packet item is coded anew when the records have one
//     (a turn turns its vector); it follows the channel only.
// The first record is written raw, moved; the point count and the size of
// every layer follow as the full encoder writes them.
#pragma once

#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::laz {

// True when chunks of `items` can be recoded by layers: the layered
// compressor, POINT14 (30 bytes) first, then RGB14, RGBNIR14, WAVEPACKET14
// or BYTE14 in the sizes the layered encoder writes, every item in version
// 3 or 4.
bool recodes_by_layers(const LazItems &items);

// Decodes from the `size` bytes of one layered chunk of `points` records
// what a move of coordinates reads and what recoding needs: every record's
// X, Y, Z, returns and channel, its wave packet item when the items have
// one, and in `changes` (one entry a record) the changed-fields mask its
// first layer coded. The first record is whole; the other fields of the
// others are left unspecified. Throws LazError for a chunk the full decoder
// would refuse for its layout or for the layers decoded here.
void decode_moved_fields(const LazItems &items, const std::uint8_t *chunk, std::size_t size, std::uint64_t points,
                         std::uint8_t *records, std::size_t recordLength, std::vector<std::uint8_t> &changes);

// Appends to `out` the chunk again with `records` (as decode_moved_fields()
// left them, then moved): the first record raw, the point count, the layer
// sizes, the channel/returns/XY, Z and wave packet layers coded anew and
// every other layer copied from `chunk`. Nothing for 0 points.
void encode_moved_fields(const LazItems &items, const std::uint8_t *chunk, std::size_t size,
                         const std::uint8_t *records, std::uint64_t points, std::size_t recordLength,
                         const std::vector<std::uint8_t> &changes, std::vector<std::uint8_t> &out);

}  // namespace tessvane::laz
