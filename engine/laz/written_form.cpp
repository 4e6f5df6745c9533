#include "laz/written_form.h"

#include "laz/item_encoder.h"
#include "laz/laz_error.h"

namespace tessvane::laz {

std::string unwritten_form(const LazItems &items, unsigned pointFormat, unsigned recordLength) {
    if (!items.chunked()) return "the pointwise compressor 1";
    LazItems written;
    try {
        written = standard_items(pointFormat, recordLength, items.chunkSize);
    } catch (const LazError &e) {
        return e.what();
    }
    if (items.compressor != written.compressor) return "compressor " + std::to_string(items.compressor);
    if (items.coder != written.coder) return "coder " + std::to_string(items.coder);
    if (items.options != 0) return "options " + std::to_string(items.options);
    if (items.items.size() != written.items.size()) return "another item list";
    for (std::size_t i = 0; i < items.items.size(); ++i) {
        const LazItem &a = items.items[i], &b = written.items[i];
        if (a.type != b.type || a.size != b.size || a.version != b.version)
            return item_type_name(static_cast<std::uint16_t>(a.type)) + " in version " + std::to_string(a.version);
    }
    return {};
}

}  // namespace tessvane::laz
