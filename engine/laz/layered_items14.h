// The items of a layered chunk after POINT14: RGB14, RGBNIR14,
// WAVEPACKET14 and BYTE14, each in its own layers, each following the
// scanner channel the POINT14 decoder announces.
#pragma once

#include "laz/laszip_vlr.h"
#include "laz/layered_layer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tessvane::laz::layered {

class Item14Decoder {
public:
    virtual ~Item14Decoder() = default;
    // Decodes the item of the next record into `item`, with the models of
    // scanner channel `channel`.
    virtual void decode(std::uint8_t *item, unsigned channel) = 0;
};

// How many layers the item has in a chunk: RGB14 1, RGBNIR14 2 (colour,
// then near infrared), WAVEPACKET14 1, BYTE14 one per byte. 0 for any
// other item.
std::size_t item14_layer_count(const LazItem &item);

// A decoder for one chunk, started from the item's bytes in the chunk's
// first record, in channel `firstChannel`, reading `layers` (opened, as
// many as item14_layer_count() says). Throws LazError for an item that is
// not one of the four.
std::unique_ptr<Item14Decoder> make_item14_decoder(const LazItem &item, const std::uint8_t *first,
                                                   unsigned firstChannel, std::span<Layer> layers);

}  // namespace tessvane::laz::layered
