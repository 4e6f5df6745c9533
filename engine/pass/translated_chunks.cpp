#include "pass/translated_chunks.h"

#include "laz/chunk_translate.h"
#include "base/le_bytes.h"
#include "motion/whole_unit_shift.h"

#include <cstdlib>
#include <cstring>

namespace tessvane {

bool full_laz_path_forced() {
    const char *value = std::getenv("TESSVANE_FULL_LAZ_PATH");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool same_coding(const laz::LazItems &input, const laz::LazItems &output) {
    if (input.compressor != output.compressor || input.items.size() != output.items.size()) return false;
    for (std::size_t i = 0; i < input.items.size(); ++i) {
        const laz::LazItem &a = input.items[i];
        const laz::LazItem &b = output.items[i];
        if (a.type != b.type || a.size != b.size || a.version != b.version) return false;
    }
    return true;
}

std::optional<std::array<std::int64_t, 3>> chunk_shift(const laz::LazItems &input, const laz::LazItems &output,
                                                       const RecordTurn &transform) {
    if (full_laz_path_forced() || !same_coding(input, output)) return std::nullopt;
    return whole_unit_shift(transform);
}

bool translate_decoded_chunk(const laz::LazItems &items, std::vector<std::uint8_t> &coded,
                             const std::uint8_t *records, std::uint64_t points, std::size_t recordLength,
                             const std::array<std::int64_t, 3> &shift, StoredExtremes &written) {
    if (points == 0) return false;
    // The stored extremes, in one pass over the records.
    std::int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    const std::uint8_t *record = records;
    for (std::uint64_t i = 0; i < points; ++i, record += recordLength) {
        for (int axis = 0; axis < 3; ++axis) {
            const auto v = tessvane::load<std::int32_t>(record + 4 * axis);
            lo[axis] = v < lo[axis] ? v : lo[axis];
            hi[axis] = v > hi[axis] ? v : hi[axis];
        }
    }
    StoredExtremes chunk;
    for (int axis = 0; axis < 3; ++axis) {
        const std::int64_t low = std::int64_t{lo[axis]} + shift[axis], high = std::int64_t{hi[axis]} + shift[axis];
        if (low < INT32_MIN || high > INT32_MAX) return false;
        chunk.min[axis] = static_cast<std::int32_t>(low);
        chunk.max[axis] = static_cast<std::int32_t>(high);
    }
    chunk.any = true;
    if (!laz::translate_chunk(items, coded.data(), coded.size(), points, shift).empty()) return false;
    written.include(chunk);
    return true;
}

}  // namespace tessvane
