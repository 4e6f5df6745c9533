#include "laz/layer_recode.h"

#include "base/le_bytes.h"
#include "laz/layered_encode.h"
#include "laz/layered_items14.h"
#include "laz/layered_layer.h"
#include "laz/layered_point14.h"
#include "laz/laz_error.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace tessvane::laz {

namespace {

using layered::Layer;
using layered::OutLayer;

constexpr std::size_t point14_size = 30;
constexpr std::size_t wave_size = 29;

// The bytes the layered encoder takes an item after POINT14 to cover.
std::size_t encoded_size(const LazItem &item) {
    switch (item.type) {
    case ItemType::Rgb14: return 6;
    case ItemType::RgbNir14: return 8;
    case ItemType::WavePacket14: return wave_size;
    default: return item.size;
    }
}

// Where a chunk's layers lie, from its first record and size table.
struct ChunkLayers {
    std::size_t count = layered::point14LayerCount;
    std::size_t fixed = 0;           // first record, point count and sizes
    const LazItem *wave = nullptr;   // the WAVEPACKET14 item, if any
    std::size_t waveOffset = 0;      // ...its place in the record
    std::size_t waveLayer = 0;       // ...and among the layers
    std::vector<std::uint32_t> sizes;
    std::vector<std::size_t> starts;  // in the chunk
};

ChunkLayers layers_of(const LazItems &items, std::size_t recordLength) {
    if (!recodes_by_layers(items)) throw LazError("the chunk's items are not recoded by layers");
    ChunkLayers layers;
    std::size_t offset = point14_size;
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const LazItem &item = items.items[i];
        if (item.type == ItemType::WavePacket14) {
            layers.wave = &item;
            layers.waveOffset = offset;
            layers.waveLayer = layers.count;
        }
        layers.count += layered::item14_layer_count(item);
        offset += item.size;
    }
    if (offset != recordLength)
        throw LazError("the LAZ items take " + std::to_string(offset) + " bytes, the records " +
                       std::to_string(recordLength));
    layers.fixed = recordLength + 4 + 4 * layers.count;
    return layers;
}

// Reads the size table of a chunk of at least one point, refusing what the
// full decoder refuses before it decodes a point.
void read_sizes(ChunkLayers &layers, const std::uint8_t *chunk, std::size_t size, std::uint64_t points,
                std::size_t recordLength) {
    if (chunk == nullptr || size < layers.fixed)
        throw LazError("the chunk holds " + std::to_string(size) + " bytes, fewer than its first point, point count "
                       "and layer sizes");
    layers.sizes.resize(layers.count);
    layers.starts.resize(layers.count);
    std::uint64_t at = layers.fixed;
    for (std::size_t i = 0; i < layers.count; ++i) {
        const auto bytes = tessvane::load<std::uint32_t>(chunk + recordLength + 4 + 4 * i);
        if (bytes > 0 && bytes < 4) throw LazError("a layer of the chunk is too short for a coded stream");
        layers.sizes[i] = bytes;
        layers.starts[i] = static_cast<std::size_t>(at);
        at += bytes;
    }
    if (at > size) throw LazError("the chunk's layers run past its end");
    if (points > 1 && layers.sizes[layered::xyLayer] == 0)
        throw LazError("the chunk's channel, returns and XY layer is empty");
}

void put_u32(std::vector<std::uint8_t> &out, std::uint32_t value) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    tessvane::store(out.data() + at, value);
}

}  // namespace

bool recodes_by_layers(const LazItems &items) {
    if (!items.layered() || items.items.empty()) return false;
    const LazItem &head = items.items.front();
    if (head.type != ItemType::Point14 || head.size != point14_size) return false;
    for (std::size_t i = 0; i < items.items.size(); ++i) {
        const LazItem &item = items.items[i];
        if (item.version != 3 && item.version != 4) return false;
        if (i == 0) continue;
        if (layered::item14_layer_count(item) == 0 || layered::item14_out_layers(item) == 0 ||
            encoded_size(item) != item.size)
            return false;
    }
    return true;
}

void decode_moved_fields(const LazItems &items, const std::uint8_t *chunk, std::size_t size, std::uint64_t points,
                         std::uint8_t *records, std::size_t recordLength, std::vector<std::uint8_t> &changes) {
    ChunkLayers layers = layers_of(items, recordLength);
    if (points == 0) return;
    read_sizes(layers, chunk, size, points, recordLength);
    std::memcpy(records, chunk, recordLength);
    if (changes.size() < points) changes.resize(static_cast<std::size_t>(points));
    if (points == 1) return;

    // Only the layers decoded are opened: the POINT14 decoder keeps the
    // fields of the others as the first record has them.
    std::array<Layer, layered::point14LayerCount> point14;
    for (const unsigned i : {unsigned{layered::xyLayer}, unsigned{layered::zLayer}})
        point14[i].open(layered::point14_layer_names[i], chunk + layers.starts[i], layers.sizes[i]);
    layered::Point14Decoder point(records, point14, items.items.front().version);

    Layer waveLayer;
    std::unique_ptr<layered::Item14Decoder> wave;
    if (layers.wave != nullptr) {
        waveLayer.open("wave packet", chunk + layers.starts[layers.waveLayer], layers.sizes[layers.waveLayer]);
        wave = layered::make_item14_decoder(*layers.wave, records + layers.waveOffset, point.first_channel(),
                                            std::span<Layer>(&waveLayer, 1));
    }

    std::uint8_t *record = records;
    for (std::uint64_t i = 1; i < points; ++i) {
        record += recordLength;
        const unsigned channel = point.decode(record);
        changes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(point.last_changes());
        if (wave) wave->decode(record + layers.waveOffset, channel);
        if (point14[layered::xyLayer].overran() || point14[layered::zLayer].overran() || waveLayer.overran())
            throw LazError("the chunk is truncated or damaged: a layer ends before point " + std::to_string(i + 1) +
                           " of " + std::to_string(points));
    }
}

void encode_moved_fields(const LazItems &items, const std::uint8_t *chunk, std::size_t size,
                         const std::uint8_t *records, std::uint64_t points, std::size_t recordLength,
                         const std::vector<std::uint8_t> &changes, std::vector<std::uint8_t> &out) {
    ChunkLayers layers = layers_of(items, recordLength);
    if (points == 0) return;
    if (points > 0xFFFFFFFFu)
        throw LazError("a chunk holds at most 4294967295 points, not " + std::to_string(points));
    read_sizes(layers, chunk, size, points, recordLength);

    // The layers coded anew; the encoders hold on to them until the end.
    std::array<OutLayer, layered::point14LayerCount> point14;
    point14[layered::xyLayer].start();
    point14[layered::zLayer].start();
    layered::Point14Encoder point(records, point14, items.items.front().version);

    OutLayer waveLayer;
    std::unique_ptr<layered::Item14Encoder> wave;
    if (layers.wave != nullptr) {
        waveLayer.start();
        wave = layered::make_item14_encoder(*layers.wave, records + layers.waveOffset, point.first_channel(),
                                            std::span<OutLayer>(&waveLayer, 1));
    }

    const std::uint8_t *record = records;
    for (std::uint64_t i = 1; i < points; ++i) {
        record += recordLength;
        const unsigned channel = point.encode_position(record, changes[static_cast<std::size_t>(i)]);
        if (wave) wave->encode(record + layers.waveOffset, channel);
    }
    point14[layered::xyLayer].finish();
    point14[layered::zLayer].finish();
    if (wave) waveLayer.finish();

    // Each layer: coded anew, or the input's bytes.
    auto coded = [&](std::size_t i) -> std::span<const std::uint8_t> {
        if (i == layered::xyLayer || i == layered::zLayer) return point14[i].bytes();
        if (wave && i == layers.waveLayer) return waveLayer.bytes();
        return {chunk + layers.starts[i], layers.sizes[i]};
    };
    out.insert(out.end(), records, records + recordLength);
    put_u32(out, static_cast<std::uint32_t>(points));
    for (std::size_t i = 0; i < layers.count; ++i) {
        if (coded(i).size() > 0xFFFFFFFFu) throw LazError("a layer of the chunk takes more than 4 GiB");
        put_u32(out, static_cast<std::uint32_t>(coded(i).size()));
    }
    for (std::size_t i = 0; i < layers.count; ++i) out.insert(out.end(), coded(i).begin(), coded(i).end());
}

}  // namespace tessvane::laz
