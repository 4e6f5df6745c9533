#include "laz/chunk_table.h"

#include "laz/arithmetic_decoder.h"
#include "laz/integer_decoder.h"
#include "base/le_bytes.h"
#include "laz/laz_error.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tessvane::laz {

namespace {

std::string n(std::uint64_t value) { return std::to_string(value); }

// More than any entry can take: two integers of at most a model symbol
// each (15 bits at worst), a band symbol and 24 raw bits.
constexpr std::uint64_t max_coded_bytes_per_chunk = 24;

// The most points a chunk's bytes can plausibly code. Even a run of
// identical points costs each point a few thousandths of a bit (the change
// mask, the k of each coordinate); a chunk claiming more points per byte
// than this is damaged, and would have its reader allocate records its file
// cannot justify.
constexpr std::uint64_t max_points_per_byte = 4096;

void check_density(std::uint64_t points, std::uint64_t bytes, const std::string &which) {
    if (points / max_points_per_byte > bytes)
        throw LazError(which + " claims " + n(points) + " points in " + n(bytes) + " bytes, more than they can code");
}

void read_exactly(const ReadAt &read, std::uint64_t offset, std::size_t size, std::uint8_t *out,
                  const std::string &what) {
    if (!read(offset, size, out))
        throw LazError("cannot read the " + what + " (" + n(size) + " bytes at offset " + n(offset) + ")");
}

}  // namespace

std::vector<ChunkSizes> decode_chunk_sizes(const std::uint8_t *coded, std::size_t size, std::uint32_t count,
                                           bool variable) {
    std::vector<ChunkSizes> sizes;
    if (count == 0) return sizes;
    ArithmeticDecoder dec;
    if (!dec.start(coded, size))
        throw LazError("the chunk table is truncated: " + n(size) + " bytes of coded entries for " + n(count) +
                       " chunks");
    IntegerDecoder ic(32, 2);
    sizes.reserve(count);
    std::int32_t lastPoints = 0;
    std::int32_t lastBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (variable) lastPoints = ic.decode(dec, lastPoints, 0);
        lastBytes = ic.decode(dec, lastBytes, 1);
        if (dec.overran())
            throw LazError("the chunk table is truncated or damaged at chunk " + n(i + 1) + " of " + n(count));
        const std::uint32_t points = variable ? static_cast<std::uint32_t>(lastPoints) : 0u;
        sizes.push_back({points, static_cast<std::uint32_t>(lastBytes)});
    }
    return sizes;
}

ChunkTable read_chunk_table(const ReadAt &read, std::uint64_t dataEnd, std::uint64_t offsetToPointData,
                            std::uint64_t pointCount, const LazItems &items) {
    ChunkTable table;
    const std::uint64_t pointSize = items.point_size();
    if (offsetToPointData > dataEnd)
        throw LazError("the point data would start at offset " + n(offsetToPointData) +
                       ", past the end of the data at " + n(dataEnd));
    if (!items.chunked()) {
        if (pointCount != 0 && dataEnd - offsetToPointData < pointSize)
            throw LazError("the point data holds " + n(dataEnd - offsetToPointData) +
                           " bytes, fewer than one point's " + n(pointSize));
        check_density(pointCount, dataEnd - offsetToPointData, "the point data");
        table.chunks.push_back({offsetToPointData, dataEnd - offsetToPointData, pointCount, 0});
        return table;
    }

    // The offset of the table, in front of the chunks (or at the end).
    const std::uint64_t chunksStart = offsetToPointData + 8;
    if (chunksStart > dataEnd)
        throw LazError("the point data (" + n(dataEnd - offsetToPointData) +
                       " bytes) is too short for the chunk table offset");
    std::uint8_t field[8];
    read_exactly(read, offsetToPointData, 8, field, "chunk table offset");
    std::int64_t tableOffset = tessvane::load<std::int64_t>(field);
    if (tableOffset == -1) {
        if (dataEnd < chunksStart + 8)
            throw LazError("the chunk table offset is -1 and the file has no room for one at its end");
        read_exactly(read, dataEnd - 8, 8, field, "chunk table offset at the end of the file");
        tableOffset = tessvane::load<std::int64_t>(field);
    }
    if (tableOffset == static_cast<std::int64_t>(offsetToPointData))
        throw LazError("the chunk table is missing: its offset points at itself (the compressor was interrupted)");
    if (tableOffset < static_cast<std::int64_t>(chunksStart) ||
        static_cast<std::uint64_t>(tableOffset) > dataEnd - 8 || dataEnd < 8)
        throw LazError("the chunk table offset " + std::to_string(tableOffset) + " lies outside the point data (" +
                       n(chunksStart) + " to " + n(dataEnd) + ")");
    table.tableOffset = static_cast<std::uint64_t>(tableOffset);

    std::uint8_t head[8];
    read_exactly(read, table.tableOffset, 8, head, "chunk table");
    const auto version = tessvane::load<std::uint32_t>(head);
    const auto count = tessvane::load<std::uint32_t>(head + 4);
    if (version != 0) throw LazError("the chunk table has version " + n(version) + ", not 0");
    // A file without points has nothing to decode; some writers list one
    // empty chunk in its table, but a table of more chunks, or of a chunk
    // that counts points, says the header's count of 0 is wrong.
    if (pointCount == 0) {
        if (count > 1)
            throw LazError("its header counts no points but its chunk table lists " + n(count) + " chunks");
        if (count == 1 && items.variable_chunks()) {
            std::uint8_t coded[max_coded_bytes_per_chunk + 8] = {};
            const std::uint64_t available = std::min<std::uint64_t>(sizeof coded, dataEnd - (table.tableOffset + 8));
            if (available >= 4 && read(table.tableOffset + 8, static_cast<std::size_t>(available), coded)) {
                const std::vector<ChunkSizes> sizes =
                    decode_chunk_sizes(coded, static_cast<std::size_t>(available), 1, true);
                if (sizes[0].points != 0)
                    throw LazError("its header counts no points but its chunk table lists " + n(sizes[0].points));
            }
        }
        return table;
    }
    // Every chunk holds at least its first point raw.
    const std::uint64_t chunkBytes = table.tableOffset - chunksStart;
    if (pointSize == 0 || std::uint64_t{count} > chunkBytes / pointSize)
        throw LazError("the chunk table lists " + n(count) + " chunks, more than the " + n(chunkBytes) +
                       " bytes before it can hold");
    const bool variable = items.variable_chunks();
    if (!variable) {
        const std::uint64_t expected = pointCount / items.chunkSize + (pointCount % items.chunkSize != 0 ? 1 : 0);
        if (count != expected)
            throw LazError("the chunk table lists " + n(count) + " chunks; " + n(pointCount) + " points in chunks of " +
                           n(items.chunkSize) + " take " + n(expected));
    }

    const std::uint64_t codedStart = table.tableOffset + 8;
    const std::uint64_t codedAvailable = dataEnd - codedStart;
    const std::uint64_t codedWanted = std::uint64_t{count} * max_coded_bytes_per_chunk + 8;
    std::vector<std::uint8_t> coded(codedAvailable < codedWanted ? codedAvailable : codedWanted);
    if (!coded.empty()) read_exactly(read, codedStart, coded.size(), coded.data(), "chunk table entries");
    const std::vector<ChunkSizes> sizes = decode_chunk_sizes(coded.data(), coded.size(), count, variable);

    if (variable) {
        // The table counts the points itself: a header that says otherwise
        // lies about one of them, and the move would drop or invent points.
        std::uint64_t listed = 0;
        for (const ChunkSizes &s : sizes) listed += s.points;
        if (listed != pointCount)
            throw LazError("its header counts " + n(pointCount) + " points but its chunk table lists " + n(listed));
    }

    table.chunks.reserve(count);
    std::uint64_t offset = chunksStart;
    std::uint64_t firstPoint = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string which = "chunk " + n(i + 1) + " of " + n(count);
        std::uint64_t points;
        if (variable) {
            points = sizes[i].points;
            if (points == 0) throw LazError(which + " holds no points");
        } else {
            points = pointCount - firstPoint < items.chunkSize ? pointCount - firstPoint : items.chunkSize;
        }
        const std::uint64_t bytes = sizes[i].bytes;
        if (bytes == 0 || bytes > table.tableOffset - offset)
            throw LazError(which + " has " + n(bytes) + " bytes from offset " + n(offset) +
                           ", running past the start of the chunk table at " + n(table.tableOffset));
        check_density(points, bytes, which);
        table.chunks.push_back({offset, bytes, points, firstPoint});
        offset += bytes;
        firstPoint += points;
        if (firstPoint > pointCount)
            throw LazError(which + " ends after point " + n(firstPoint) + ", past the " + n(pointCount) +
                           " points of the file");
    }
    if (firstPoint != pointCount)
        throw LazError("the chunk table's " + n(count) + " chunks hold " + n(firstPoint) + " points, not " +
                       n(pointCount));
    return table;
}

ChunkTable read_chunk_table(const std::uint8_t *file, std::uint64_t dataEnd, std::uint64_t offsetToPointData,
                            std::uint64_t pointCount, const LazItems &items) {
    const ReadAt read = [file, dataEnd](std::uint64_t offset, std::size_t size, std::uint8_t *out) {
        if (offset > dataEnd || size > dataEnd - offset) return false;
        std::memcpy(out, file + offset, size);
        return true;
    };
    return read_chunk_table(read, dataEnd, offsetToPointData, pointCount, items);
}

}  // namespace tessvane::laz
