// Hostile bytes for the LAZ codec: as one chunk of any point format's items
// (versions 1 and 2 of formats 0-5, the layered items of 6-10), and as a
// whole LAZ file (header, compression record, chunk table, every chunk).
// Either they decode or the codec refuses them with a LazError: never a
// crash, a read out of bounds, a hang or an allocation the bytes cannot
// justify. A chunk that decodes is also translated without decoding
// (chunk_translate.h): when that is done, it decodes to the same records
// shifted, modulo 2^32 as the coders take differences.
//
// Input: a selector byte (point format % 11, item version: 1 or 2 for the
// items of formats 0-5, 3 or 4 for the layered ones, extra bytes),
// a byte of points to decode (1-64), then the bytes.
#include "fuzz_support.h"

#include "laz/chunk_decoder.h"
#include "laz/chunk_table.h"
#include "laz/chunk_translate.h"
#include "laz/item_encoder.h"
#include "laz/laz_error.h"
#include "laz/laz_file.h"
#include "lidar/las_bytes.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace tessvane::laz;

LazItems items_for(unsigned format, unsigned extra, unsigned version) {
    if (format <= 5) {
        static constexpr unsigned base[6] = {20, 28, 26, 34, 57, 63};
        LazItems items = standard_items(format, base[format] + extra);
        for (LazItem &item : items.items)
            if (item.type != ItemType::WavePacket13) item.version = static_cast<std::uint16_t>(version);
        return items;
    }
    // Layered items: versions 3 and 4 (they differ in how channels are followed).
    const auto layered = static_cast<std::uint16_t>(version + 2);
    LazItems items;
    items.compressor = compressor::layered_chunked;
    items.chunkSize = 50000;
    items.items.push_back({ItemType::Point14, 30, layered});
    if (format == 7) items.items.push_back({ItemType::Rgb14, 6, layered});
    if (format == 8 || format == 10) items.items.push_back({ItemType::RgbNir14, 8, layered});
    if (format >= 9) items.items.push_back({ItemType::WavePacket14, 29, layered});
    if (extra > 0) items.items.push_back({ItemType::Byte14, static_cast<std::uint16_t>(extra), layered});
    return items;
}

// The file's size bounds every read.
ReadAt reader(const std::uint8_t *data, std::size_t size) {
    return [data, size](std::uint64_t offset, std::size_t n, std::uint8_t *out) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
}

void decode_file(const std::uint8_t *data, std::size_t size) {
    const ReadAt read = reader(data, size);
    const LazFileLayout layout = read_laz_layout(read, size);
    const ChunkTable table =
        read_chunk_table(read, layout.dataEnd, layout.offsetToPointData, layout.pointCount, layout.items);
    std::vector<std::uint8_t> records;
    for (std::size_t i = 0; i < table.chunks.size() && i < 8; ++i) {
        const Chunk &chunk = table.chunks[i];
        // Chunks too large to decode here (the move refuses those past 512 MiB).
        if (chunk.points * layout.recordLength > (std::uint64_t{16} << 20)) return;
        records.assign(static_cast<std::size_t>(chunk.points) * layout.recordLength, 0);
        decode_chunk_at(layout, table, i, read, records.data());
    }
}

// Translates a chunk that decoded to `records` and checks what the copy
// decodes to.
void check_translated(const LazItems &items, const std::uint8_t *bytes, std::size_t n, std::uint64_t points,
                      const std::vector<std::uint8_t> &records, std::size_t length, std::uint8_t seed) {
    const std::array<std::int64_t, 3> shift = {seed * 977 - 100000, 3 - seed, seed % 2 ? 0 : seed * 5 - 600};
    std::vector<std::uint8_t> moved(bytes, bytes + n);
    if (!translate_chunk(items, moved.data(), moved.size(), points, shift).empty()) return;
    std::vector<std::uint8_t> again(records.size());
    decode_chunk(items, moved.data(), moved.size(), points, again.data(), length);
    for (std::size_t i = 0; i < points; ++i)
        for (int axis = 0; axis < 3; ++axis) {
            const std::size_t at = i * length + 4 * static_cast<std::size_t>(axis);
            const auto want = static_cast<std::uint32_t>(tessvane::load<std::uint32_t>(records.data() + at) +
                                                         static_cast<std::uint32_t>(shift[axis]));
            FUZZ_CHECK(tessvane::load<std::uint32_t>(again.data() + at) == want);
            std::memset(again.data() + at, 0, 4);
        }
    std::vector<std::uint8_t> rest = records;
    for (std::size_t i = 0; i < points; ++i) std::memset(rest.data() + i * length, 0, 12);
    FUZZ_CHECK(rest == again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned format = data[0] % 11;
    const unsigned version = 1 + ((data[0] >> 4) & 1);
    const unsigned extra = (data[0] >> 5) & 3;
    const std::uint64_t points = 1 + data[1] % 64;
    const std::uint8_t *bytes = data + 2;
    const std::size_t n = size - 2;
    try {
        const LazItems items = items_for(format, extra, version);
        const std::size_t length = items.point_size();
        std::vector<std::uint8_t> records(static_cast<std::size_t>(points) * length);
        decode_chunk(items, bytes, n, points, records.data(), length);
        check_translated(items, bytes, n, points, records, length, data[1]);
    } catch (const LazError &) {
    }
    try {
        decode_file(bytes, n);
    } catch (const LazError &) {
    }
    return 0;
}
