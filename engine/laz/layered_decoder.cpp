#include "laz/layered_decoder.h"

#include "laz/arithmetic_decoder.h"
#include "laz/chunk_frame.h"
#include "base/le_bytes.h"
#include "laz/layered_items14.h"
#include "laz/layered_layer.h"
#include "laz/layered_point14.h"
#include "laz/laz_error.h"

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessvane::laz {

namespace {

using layered::Layer;

constexpr std::size_t point14_size = 30;

std::string describe(const LazItem &item) {
    return item_type_name(static_cast<std::uint16_t>(item.type)) + " (" + std::to_string(item.size) +
           " bytes, version " + std::to_string(item.version) + ")";
}

// Where one item after POINT14 sits in the record and among the layers.
struct ItemPlace {
    const LazItem *item;
    std::size_t offset;      // in the record
    std::size_t firstLayer;  // in the chunk's size table
    std::size_t layers;
};

}  // namespace

void decode_layered_chunk(const LazItems &items, const std::uint8_t *coded, std::size_t size,
                          std::uint64_t points, std::uint8_t *records, std::size_t recordLength) {
    if (items.items.empty()) throw LazError("the LAZ item list is empty");
    for (const auto &item : items.items)
        if (item.version < 2 || item.version > 4)
            throw LazError("layered chunks are decoded in versions 2 to 4, not the item " + describe(item));
    const LazItem &head = items.items.front();
    if (head.type != ItemType::Point14 || head.size != point14_size)
        throw LazError("a layered chunk starts with a POINT14 item of 30 bytes, not " + describe(head));

    std::vector<ItemPlace> places;
    std::size_t offset = point14_size;
    std::size_t layerCount = layered::point14LayerCount;
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const LazItem &item = items.items[i];
        const std::size_t n = layered::item14_layer_count(item);
        if (n == 0) throw LazError("a layered chunk cannot hold the item " + describe(item));
        places.push_back({&item, offset, layerCount, n});
        offset += item.size;
        layerCount += n;
    }
    if (offset != recordLength)
        throw LazError("the LAZ items take " + std::to_string(offset) + " bytes, the records " +
                       std::to_string(recordLength));
    if (points == 0) return;

    // The first record, the point count and the layer sizes.
    if (const std::string problem = chunk_frame_problem(items, coded, size, points); !problem.empty())
        throw LazError(problem);
    const std::uint64_t fixed = std::uint64_t{recordLength} + 4 + 4 * std::uint64_t{layerCount};
    std::memcpy(records, coded, recordLength);

    const std::uint8_t *sizes = coded + recordLength + 4;
    std::vector<Layer> layers(layerCount);
    const std::uint8_t *at = coded + fixed;
    for (std::size_t i = 0; i < layerCount; ++i) {
        const std::uint32_t bytes = tessvane::load<std::uint32_t>(sizes + 4 * i);
        layers[i].open(layer_name(items, i), at, bytes);
        at += bytes;
    }
    if (points == 1) return;

    layered::Point14Decoder point(records, std::span<Layer, layered::point14LayerCount>(layers.data(), layered::point14LayerCount),
                                  head.version);
    std::vector<std::unique_ptr<layered::Item14Decoder>> others;
    for (const auto &place : places)
        others.push_back(layered::make_item14_decoder(*place.item, records + place.offset, point.first_channel(),
                                                      std::span<Layer>(layers).subspan(place.firstLayer, place.layers)));
    std::vector<const Layer *> read;
    for (const auto &layer : layers)
        if (layer.present()) read.push_back(&layer);

    std::uint8_t *record = records;
    for (std::uint64_t i = 1; i < points; ++i) {
        record += recordLength;
        const unsigned channel = point.decode(record);
        for (std::size_t k = 0; k < others.size(); ++k) others[k]->decode(record + places[k].offset, channel);
        for (const Layer *layer : read)
            if (layer->overran())
                throw LazError("the chunk is truncated or damaged: its " + layer->name() + " layer (" +
                               std::to_string(layer->size()) + " bytes) ends before point " + std::to_string(i + 1) +
                               " of " + std::to_string(points));
    }
    for (const Layer *layer : read)
        if (const std::string problem = stream_end_problem(layer->decoder(), "its " + layer->name() + " layer");
            !problem.empty())
            throw LazError(problem);
}

}  // namespace tessvane::laz
