#include "laz/chunk_translate.h"

#include "laz/chunk_frame.h"
#include "laz/item_decoder.h"
#include "base/le_bytes.h"
#include "format/las_format.h"
#include "laz/laz_error.h"
#include "laz/layered_items14.h"

#include <cstdint>

namespace tessvane::laz {

namespace {

constexpr std::size_t point10_size = 20;
constexpr std::size_t point14_size = 30;

std::string item_text(const LazItem &item) {
    return item_type_name(static_cast<std::uint16_t>(item.type)) + " version " + std::to_string(item.version);
}

// Empty when the items are ones this codec decodes and start with the
// point item that holds X, Y, Z in the record's first twelve bytes.
std::string check_items(const LazItems &items) {
    if (items.items.empty()) return "the LAZ item list is empty";
    const LazItem &head = items.items.front();
    if (layered_chunks(items)) {
        if (head.type != ItemType::Point14 || head.size != point14_size)
            return "a layered chunk starts with a POINT14 item of 30 bytes, not " + item_text(head);
        for (std::size_t i = 0; i < items.items.size(); ++i) {
            const LazItem &item = items.items[i];
            if (item.version < 2 || item.version > 4) return "the item " + item_text(item) + " is not decoded";
            if (i > 0 && layered::item14_layer_count(item) == 0)
                return "a layered chunk cannot hold the item " + item_text(item);
        }
        return {};
    }
    if (head.type != ItemType::Point10 || head.size != point10_size)
        return "the chunk's records start with " + item_text(head) + ", not POINT10";
    for (const LazItem &item : items.items) {
        if (item.type == ItemType::Point10 && &item != &head) return "the items hold POINT10 twice";
        try {
            make_item_decoder(item);
        } catch (const LazError &e) {
            return e.what();
        }
    }
    return {};
}

}  // namespace

ShiftableAxes shiftable_axes(const LazItems &items) {
    ShiftableAxes out;
    const std::string problem = check_items(items);
    if (!problem.empty()) {
        for (std::string &why : out.why) why = problem;
        return out;
    }
    out.axis = {true, true, true};
    const LazItem &head = items.items.front();
    if (head.type == ItemType::Point10 && head.version == 2) {
        out.axis[2] = false;
        out.why[2] = "POINT10 version 2 codes the first Z of each return context against 0, not against an earlier point";
    }
    return out;
}

std::string translate_chunk(const LazItems &items, std::uint8_t *chunk, std::size_t size, std::uint64_t points,
                            const std::array<std::int64_t, 3> &delta) {
    if (points == 0) return {};
    const ShiftableAxes shiftable = shiftable_axes(items);
    if (points > 1)
        for (int axis = 0; axis < 3; ++axis)
            if (delta[axis] != 0 && !shiftable.axis[axis])
                return std::string("a shift of ") + axis_names[axis] + " cannot be made without decoding: " +
                       shiftable.why[axis];
    if (!shiftable.why[0].empty()) return shiftable.why[0];
    const std::size_t recordLength = items.point_size();
    const bool layered = layered_chunks(items);
    const std::size_t frame = recordLength + (layered ? 4 : 0);
    if (chunk == nullptr || size < frame)
        return "the chunk holds " + std::to_string(size) + " bytes, fewer than the " + std::to_string(frame) +
               " of its first point" + (layered ? " and point count" : "");
    if (layered) {
        const std::uint32_t own = tessvane::load<std::uint32_t>(chunk + recordLength);
        if (own != points)
            return "the chunk says it holds " + std::to_string(own) + " points, its table " + std::to_string(points);
    }
    std::int32_t moved[3];
    for (int axis = 0; axis < 3; ++axis) {
        constexpr std::int64_t span = std::int64_t{1} << 32;  // no larger shift keeps any value in 32 bits
        const std::int64_t value = std::int64_t{tessvane::load<std::int32_t>(chunk + 4 * axis)} +
                                   (delta[axis] < -span ? -span : delta[axis] > span ? span : delta[axis]);
        if (value < INT32_MIN || value > INT32_MAX)
            return std::string("the first point's stored ") + axis_names[axis] + " moved by " +
                   std::to_string(delta[axis]) + " leaves 32 bits";
        moved[axis] = static_cast<std::int32_t>(value);
    }
    for (int axis = 0; axis < 3; ++axis) tessvane::store(chunk + 4 * axis, moved[axis]);
    return {};
}

}  // namespace tessvane::laz
