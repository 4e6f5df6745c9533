// Decoders of the items of point formats 0 to 5, one object per item of the
// LAZ item list, living for one chunk. A chunk's first record is stored raw
// and primes every decoder; each later record is decoded item by item, each
// item predicted from the same item of the record before.
#pragma once

#include "laz/arithmetic_decoder.h"
#include "laz/laszip_vlr.h"

#include <cstdint>
#include <memory>

namespace tessvane::laz {

class ItemDecoder {
public:
    virtual ~ItemDecoder() = default;
    // Takes the item's bytes in the chunk's first record, as stored.
    virtual void prime(const std::uint8_t *first) = 0;
    // Decodes the next record's bytes of this item into `item`.
    virtual void decode(ArithmeticDecoder &dec, std::uint8_t *item) = 0;
};

// A fresh decoder for one item of formats 0-5 (POINT10, GPSTIME11 and RGB12
// in versions 1 and 2, WAVEPACKET13 version 1 and the same coding labelled
// version 2 by lazrs, BYTE in versions 1 and 2).
// Throws LazError for any other item.
std::unique_ptr<ItemDecoder> make_item_decoder(const LazItem &item);

}  // namespace tessvane::laz
