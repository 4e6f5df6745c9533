#include "laz/chunk_frame.h"

#include "base/le_bytes.h"
#include "laz/layered_items14.h"
#include "laz/layered_point14.h"

namespace tessvane::laz {

namespace {

constexpr std::size_t stream_start_bytes = 4;  // an arithmetic-coded stream starts with its first 4 bytes

bool is_layered_item(ItemType type) {
    return type == ItemType::Point14 || type == ItemType::Rgb14 || type == ItemType::RgbNir14 ||
           type == ItemType::WavePacket14 || type == ItemType::Byte14;
}

// Layers of the chunk: POINT14's, then each later item's; 0 when an item
// has none.
std::size_t layer_count(const LazItems &items) {
    std::size_t count = layered::point14LayerCount;
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const std::size_t n = layered::item14_layer_count(items.items[i]);
        if (n == 0) return 0;
        count += n;
    }
    return count;
}

std::string item_layer_name(const LazItem &item, std::size_t index) {
    switch (item.type) {
    case ItemType::Rgb14: return "RGB";
    case ItemType::RgbNir14: return index == 0 ? "RGB" : "near infrared";
    case ItemType::WavePacket14: return "wave packet";
    default: return "extra byte " + std::to_string(index + 1) + " of " + std::to_string(item.size);
    }
}

std::string layered_problem(const LazItems &items, const std::uint8_t *head, std::size_t size, std::uint64_t points) {
    const std::size_t recordLength = items.point_size();
    const std::size_t layers = layer_count(items);
    const std::uint64_t fixed = std::uint64_t{recordLength} + 4 + 4 * std::uint64_t{layers};
    if (head == nullptr || size < fixed)
        return "the chunk holds " + std::to_string(size) + " bytes, fewer than the " + std::to_string(fixed) +
               " of its first point, point count and " + std::to_string(layers) + " layer sizes";
    const std::uint8_t *sizes = head + recordLength + 4;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < layers; ++i) total += tessvane::load<std::uint32_t>(sizes + 4 * i);
    if (total > size - fixed)
        return "the chunk's layers take " + std::to_string(total) + " bytes, more than the " +
               std::to_string(size - fixed) + " after its first point and layer sizes";
    for (std::size_t i = 0; i < layers; ++i) {
        const std::uint32_t bytes = tessvane::load<std::uint32_t>(sizes + 4 * i);
        if (bytes > 0 && bytes < stream_start_bytes)
            return "the chunk's " + layer_name(items, i) + " layer holds " + std::to_string(bytes) +
                   " bytes, too few for a coded stream (4 at least)";
    }
    if (points > 1 && tessvane::load<std::uint32_t>(sizes + 4 * layered::xyLayer) == 0)
        return "the chunk's " + layer_name(items, layered::xyLayer) + " layer is empty, yet the chunk holds " +
               std::to_string(points) + " points";
    // The layers lie back to back to the chunk's end: bytes left over after
    // the last one are no layer's, and a writer leaves none.
    if (total < size - fixed)
        return "the chunk's layers take " + std::to_string(total) + " bytes, fewer than the " +
               std::to_string(size - fixed) + " after its first point and layer sizes";
    return {};
}

}  // namespace

bool layered_chunks(const LazItems &items) {
    bool layered = items.layered();
    for (const auto &item : items.items) layered = layered || is_layered_item(item.type);
    return layered;
}

std::size_t chunk_frame_bytes(const LazItems &items) {
    if (!layered_chunks(items)) return items.point_size();
    const std::size_t layers = layer_count(items);
    return layers == 0 ? 0 : items.point_size() + 4 + 4 * layers;
}

std::string layer_name(const LazItems &items, std::size_t index) {
    if (index < layered::point14LayerCount) return layered::point14_layer_names[index];
    std::size_t first = layered::point14LayerCount;
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const std::size_t n = layered::item14_layer_count(items.items[i]);
        if (index < first + n) return item_layer_name(items.items[i], index - first);
        first += n;
    }
    return "layer " + std::to_string(index + 1);
}

std::string chunk_frame_problem(const LazItems &items, const std::uint8_t *head, std::size_t size,
                                std::uint64_t points) {
    if (points == 0) return {};
    if (layered_chunks(items)) return layered_problem(items, head, size, points);
    const std::size_t pointSize = items.point_size();
    if (head == nullptr || size < pointSize)
        return "the chunk holds " + std::to_string(size) + " bytes, fewer than its first point's " +
               std::to_string(pointSize);
    if (points > 1 && size - pointSize < stream_start_bytes)
        return "the chunk ends after its first point, before the coded points (" + std::to_string(size) +
               " bytes for " + std::to_string(points) + " points)";
    return {};
}

std::string own_count_problem(const LazItems &items, std::size_t recordLength, const std::uint8_t *head,
                              std::size_t size, std::uint64_t points) {
    const bool layered = items.layered() || (!items.items.empty() && items.items.front().type == ItemType::Point14);
    if (!layered || points == 0 || head == nullptr || size < recordLength + 4) return {};
    const auto own = tessvane::load<std::uint32_t>(head + recordLength);
    if (own == points) return {};
    return "it holds " + std::to_string(own) + " points, its header's count leaves it " + std::to_string(points);
}

}  // namespace tessvane::laz
