// Encoders of the items of point formats 0 to 5, the mirror of
// item_decoder.h: what encoders write today (version 2 of POINT10,
// GPSTIME11, RGB12 and BYTE; version 1 of WAVEPACKET13, its only one).
#pragma once

#include "laz/arithmetic_encoder.h"
#include "laz/laszip_vlr.h"

#include <cstdint>
#include <memory>

namespace tessvane::laz {

class ItemEncoder {
public:
    virtual ~ItemEncoder() = default;
    // Takes the item's bytes in the chunk's first record (written raw).
    virtual void prime(const std::uint8_t *first) = 0;
    // Encodes the next record's bytes of this item.
    virtual void encode(ArithmeticEncoder &enc, const std::uint8_t *item) = 0;
};

// Throws LazError for an item (or version) that is not encoded.
std::unique_ptr<ItemEncoder> make_item_encoder(const LazItem &item);

// The item list encoders write today for records of point format 0-10 of
// `recordLength` bytes, in chunks of `chunkSize` points: version 2 items
// for formats 0-5, the layered version 3 items of LAS 1.4 for 6-10.
LazItems standard_items(unsigned pointFormat, unsigned recordLength, std::uint32_t chunkSize = 50000);

}  // namespace tessvane::laz
