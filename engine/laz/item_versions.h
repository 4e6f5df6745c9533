// The item decoders of each version, behind make_item_decoder().
#pragma once

#include "laz/item_decoder.h"

namespace tessvane::laz {

// nullptr for an item type the version does not have.
std::unique_ptr<ItemDecoder> make_item_decoder_v1(const LazItem &item);
std::unique_ptr<ItemDecoder> make_item_decoder_v2(const LazItem &item);

}  // namespace tessvane::laz
