// Writing the chunks of LAS 1.4 point formats 6 to 10 in layers, the
// mirror of layered_decoder.h (whose comment describes the layout).
// encode_chunk() hands layered items here.
#pragma once

#include "laz/laszip_vlr.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane::laz {

// Same contract as encode_chunk(): appends one chunk of `points` records
// (`recordLength` bytes each) to `out`, nothing for 0 points. The items
// must be POINT14 first, then any of RGB14, RGBNIR14, WAVEPACKET14 and
// BYTE14, all in version 3 or 4, adding up to `recordLength`; anything
// else throws LazError. A field that never changes in the chunk leaves its
// layer empty (size 0), as encoders do.
void encode_layered_chunk(const LazItems &items, const std::uint8_t *records, std::uint64_t points,
                          std::size_t recordLength, std::vector<std::uint8_t> &out);

}  // namespace tessvane::laz
