#include "laz/chunk_encoder.h"

#include "laz/arithmetic_encoder.h"
#include "laz/integer_encoder.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "laz/layered_encoder.h"
#include "laz/laz_error.h"

#include <memory>
#include <string>

namespace tessvane::laz {

void encode_chunk(const LazItems &items, const std::uint8_t *records, std::uint64_t points, std::size_t recordLength,
                  std::vector<std::uint8_t> &out) {
    if (items.layered() || (!items.items.empty() && items.items.front().type == ItemType::Point14)) {
        encode_layered_chunk(items, records, points, recordLength, out);
        return;
    }
    if (items.point_size() != recordLength)
        throw LazError("the LAZ items take " + std::to_string(items.point_size()) + " bytes, the records " +
                       std::to_string(recordLength));
    if (points == 0) return;
    std::vector<std::unique_ptr<ItemEncoder>> encoders;
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (const auto &item : items.items) {
        encoders.push_back(make_item_encoder(item));
        encoders.back()->prime(records + offset);
        offsets.push_back(offset);
        offset += item.size;
    }
    out.insert(out.end(), records, records + recordLength);
    ArithmeticEncoder enc;
    enc.start(out);
    const std::uint8_t *record = records;
    for (std::uint64_t i = 1; i < points; ++i) {
        record += recordLength;
        for (std::size_t k = 0; k < encoders.size(); ++k) encoders[k]->encode(enc, record + offsets[k]);
    }
    enc.finish();
}

std::vector<std::uint8_t> encode_chunk_table(const std::vector<ChunkSizes> &sizes, bool variable) {
    std::vector<std::uint8_t> out(8);
    tessvane::store<std::uint32_t>(out.data(), 0);
    tessvane::store<std::uint32_t>(out.data() + 4, static_cast<std::uint32_t>(sizes.size()));
    if (sizes.empty()) return out;
    ArithmeticEncoder enc;
    enc.start(out);
    IntegerEncoder ic(32, 2);
    std::int32_t lastPoints = 0;
    std::int32_t lastBytes = 0;
    for (const auto &chunk : sizes) {
        if (variable) {
            ic.encode(enc, lastPoints, static_cast<std::int32_t>(chunk.points), 0);
            lastPoints = static_cast<std::int32_t>(chunk.points);
        }
        ic.encode(enc, lastBytes, static_cast<std::int32_t>(chunk.bytes), 1);
        lastBytes = static_cast<std::int32_t>(chunk.bytes);
    }
    enc.finish();
    return out;
}

std::vector<std::uint8_t> encode_point_data(const LazItems &items, const std::uint8_t *records, std::uint64_t points,
                                              std::size_t recordLength, std::uint64_t offsetToPointData,
                                              const std::vector<std::uint32_t> &chunkPoints) {
    if (!items.chunked()) throw LazError("only chunked point data is written");
    std::vector<std::uint32_t> plan = chunkPoints;
    if (items.variable_chunks()) {
        std::uint64_t total = 0;
        for (const auto count : plan) total += count;
        if (total != points)
            throw LazError("the chunks planned hold " + std::to_string(total) + " points, not " +
                           std::to_string(points));
    } else {
        if (!plan.empty()) throw LazError("chunk sizes are given for chunks of fixed size");
        for (std::uint64_t left = points; left > 0;) {
            const auto count = static_cast<std::uint32_t>(left < items.chunkSize ? left : items.chunkSize);
            plan.push_back(count);
            left -= count;
        }
    }
    std::vector<std::uint8_t> out(8);
    std::vector<ChunkSizes> sizes;
    const std::uint8_t *record = records;
    for (const auto count : plan) {
        const std::size_t before = out.size();
        encode_chunk(items, record, count, recordLength, out);
        sizes.push_back({count, static_cast<std::uint32_t>(out.size() - before)});
        record += std::size_t{count} * recordLength;
    }
    tessvane::store<std::int64_t>(out.data(), static_cast<std::int64_t>(offsetToPointData + out.size()));
    const std::vector<std::uint8_t> table = encode_chunk_table(sizes, items.variable_chunks());
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

}  // namespace tessvane::laz
