#include "laz/item_decoder.h"

#include "laz/item_versions.h"
#include "laz/laz_error.h"

#include <string>

namespace tessvane::laz {

std::unique_ptr<ItemDecoder> make_item_decoder(const LazItem &item) {
    std::unique_ptr<ItemDecoder> decoder;
    if (item.version == 1)
        decoder = make_item_decoder_v1(item);
    else if (item.version == 2)
        decoder = make_item_decoder_v2(item);
    if (!decoder)
        throw LazError("no decoder for item " + item_type_name(static_cast<std::uint16_t>(item.type)) +
                       " version " + std::to_string(item.version));
    return decoder;
}

}  // namespace tessvane::laz
