#include "laz/layered_encoder.h"

#include "base/le_bytes.h"
#include "laz/layered_encode.h"
#include "laz/laz_error.h"

#include <memory>
#include <string>

namespace tessvane::laz {

namespace layered {

void OutLayer::start() {
    bytes_.clear();
    changed_ = false;
    encoder_.start(bytes_);
}

void OutLayer::finish() {
    encoder_.finish();
    if (!changed_) bytes_.clear();
}

std::span<const std::uint8_t> OutLayer::bytes() const { return bytes_; }

}  // namespace layered

namespace {

using layered::OutLayer;

constexpr std::size_t point14_size = 30;

std::string describe(const LazItem &item) {
    return item_type_name(static_cast<std::uint16_t>(item.type)) + " (" + std::to_string(item.size) +
           " bytes, version " + std::to_string(item.version) + ")";
}

// Where an item after POINT14 sits in the record and among the layers.
struct ItemPlace {
    const LazItem *item;
    std::size_t offset;
    std::size_t firstLayer;
    std::size_t layers;
};

// The bytes an item after POINT14 covers: fixed but for BYTE14.
std::size_t item_bytes(const LazItem &item) {
    switch (item.type) {
    case ItemType::Rgb14: return 6;
    case ItemType::RgbNir14: return 8;
    case ItemType::WavePacket14: return 29;
    default: return item.size;
    }
}

void put_u32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    tessvane::store(out.data() + at, value);
}

}  // namespace

void encode_layered_chunk(const LazItems &items, const std::uint8_t *records, std::uint64_t points,
                          std::size_t recordLength, std::vector<std::uint8_t> &out) {
    if (items.items.empty()) throw LazError("the LAZ item list is empty");
    for (const auto &item : items.items)
        if (item.version != 3 && item.version != 4)
            throw LazError("layered chunks are encoded in versions 3 and 4, not the item " + describe(item));
    const LazItem &head = items.items.front();
    if (head.type != ItemType::Point14 || head.size != point14_size)
        throw LazError("a layered chunk starts with a POINT14 item of 30 bytes, not " + describe(head));

    std::vector<ItemPlace> places;
    std::size_t offset = point14_size;
    std::size_t layerCount = layered::point14LayerCount;
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const LazItem &item = items.items[i];
        const std::size_t n = layered::item14_out_layers(item);
        if (n == 0) throw LazError("a layered chunk cannot hold the item " + describe(item));
        const std::size_t size = item_bytes(item);
        if (item.size != size)
            throw LazError("the item " + describe(item) + " takes " + std::to_string(size) + " bytes");
        places.push_back({&item, offset, layerCount, n});
        offset += item.size;
        layerCount += n;
    }
    if (offset != recordLength)
        throw LazError("the LAZ items take " + std::to_string(offset) + " bytes, the records " +
                       std::to_string(recordLength));
    if (points == 0) return;
    if (points > 0xFFFFFFFFu)
        throw LazError("a chunk holds at most 4294967295 points, not " + std::to_string(points));

    // Every layer codes into a buffer of its own; they stay put (the
    // encoders hold on to them) until the chunk is laid out.
    const auto layers = std::make_unique<OutLayer[]>(layerCount);
    const std::span<OutLayer> all(layers.get(), layerCount);
    for (auto &layer : all) layer.start();

    layered::Point14Encoder point(records, all.first<layered::point14LayerCount>(), head.version);
    std::vector<std::unique_ptr<layered::Item14Encoder>> others;
    for (const auto &place : places)
        others.push_back(layered::make_item14_encoder(*place.item, records + place.offset, point.first_channel(),
                                                      all.subspan(place.firstLayer, place.layers)));

    const std::uint8_t *record = records;
    for (std::uint64_t i = 1; i < points; ++i) {
        record += recordLength;
        const unsigned channel = point.encode(record);
        for (std::size_t k = 0; k < others.size(); ++k) others[k]->encode(record + places[k].offset, channel);
    }

    // The first record, the point count, the layer sizes, the layers.
    out.insert(out.end(), records, records + recordLength);
    put_u32(out, static_cast<std::uint32_t>(points));
    for (auto &layer : all) {
        layer.finish();
        if (layer.bytes().size() > 0xFFFFFFFFu) throw LazError("a layer of the chunk takes more than 4 GiB");
        put_u32(out, static_cast<std::uint32_t>(layer.bytes().size()));
    }
    for (const auto &layer : all) out.insert(out.end(), layer.bytes().begin(), layer.bytes().end());
}

}  // namespace tessvane::laz
