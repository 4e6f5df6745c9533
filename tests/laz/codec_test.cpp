// Point data of every format 0-5 written by the encoder and read back by
// the decoder, in chunks of fixed and of variable size, with the chunk table
// in front and at the end.
#include "laz/chunk_decoder.h"
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "laz_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

constexpr std::uint64_t data_start = 400;  // where the point data starts in the files made here

// A file of `data_start` zero bytes, then the point data.
std::vector<std::uint8_t> laz_file(const std::vector<std::uint8_t> &pointData) {
    std::vector<std::uint8_t> file(data_start + pointData.size(), 0);
    std::copy(pointData.begin(), pointData.end(), file.begin() + data_start);
    return file;
}

std::vector<std::uint8_t> decode_all(const std::vector<std::uint8_t> &file, const LazItems &items, std::uint64_t points,
                                     std::size_t recordLength, std::size_t expectedChunks) {
    const ChunkTable table = read_chunk_table(memory_reader(file), file.size(), data_start, points, items);
    EXPECT_EQ(table.chunks.size(), expectedChunks);
    std::vector<std::uint8_t> records(points * recordLength);
    for (const auto &chunk : table.chunks)
        decode_chunk(items, file.data() + chunk.offset, chunk.bytes, chunk.points,
                     records.data() + chunk.firstPoint * recordLength, recordLength);
    return records;
}

struct Shape {
    unsigned format;
    std::size_t extraBytes;
    std::size_t points;
    std::uint32_t chunkSize;  // 0: the variable plan below
};

const Shape shapes[] = {
    {0, 0, 3000, 50000}, {1, 0, 3000, 1000}, {2, 0, 3000, 999}, {3, 0, 3000, 50000}, {4, 0, 2000, 700},
    {5, 0, 2000, 50000}, {0, 5, 1500, 500},  {1, 1, 1500, 0},   {3, 7, 1500, 0},     {5, 2, 1500, 0},
    {3, 0, 1, 50000},    {1, 0, 0, 50000},   {2, 0, 0, 0},
};

// Variable chunks: a single point, a few, many, and the rest.
std::vector<std::uint32_t> variable_plan(std::size_t points) {
    std::vector<std::uint32_t> plan;
    const std::uint32_t sizes[] = {1, 2, 777, 3};
    std::size_t left = points;
    for (std::size_t i = 0; left > 0; ++i) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(left, sizes[i % 4]));
        plan.push_back(n);
        left -= n;
    }
    return plan;
}

class RoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(RoundTrip, RecordsComeBackAsWritten) {
    const Shape s = GetParam();
    static constexpr std::size_t base[6] = {20, 28, 26, 34, 57, 63};
    const std::size_t length = base[s.format] + s.extraBytes;
    const auto records = synthetic_records(s.format, length, s.points, s.format * 31 + s.extraBytes);
    const LazItems items = standard_items(s.format, static_cast<unsigned>(length),
                                          s.chunkSize == 0 ? variable_chunk_size : s.chunkSize);
    const std::vector<std::uint32_t> plan = s.chunkSize == 0 ? variable_plan(s.points) : std::vector<std::uint32_t>{};
    const std::size_t chunks = s.chunkSize == 0 ? plan.size() : (s.points + s.chunkSize - 1) / s.chunkSize;

    const auto pointData = encode_point_data(items, records.data(), s.points, length, data_start, plan);
    const auto file = laz_file(pointData);
    EXPECT_EQ(decode_all(file, items, s.points, length, chunks), records);

    // The same with the table offset at the end of the file, as writers
    // that cannot seek back leave it.
    auto trailing = file;
    const std::int64_t tableOffset = tessvane::load<std::int64_t>(file.data() + data_start);
    tessvane::store<std::int64_t>(trailing.data() + data_start, -1);
    trailing.resize(trailing.size() + 8);
    tessvane::store<std::int64_t>(trailing.data() + trailing.size() - 8, tableOffset);
    EXPECT_EQ(decode_all(trailing, items, s.points, length, chunks), records);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip, ::testing::ValuesIn(shapes), [](const auto &info) {
    const Shape &s = info.param;
    const std::string chunks = s.chunkSize ? "_chunks" + std::to_string(s.chunkSize) : std::string("_variable");
    return "format" + std::to_string(s.format) + "_extra" + std::to_string(s.extraBytes) + "_points" +
           std::to_string(s.points) + chunks;
});

// lazrs labels the wave packet of formats 4 and 5 version 2 and codes it as
// version 1 (the only coding of it there is): such a list is read, and the
// chunks decode as the version 1 chunks they are.
TEST(WavePacketLabelledVersion2, ReadsAsVersion1) {
    for (const unsigned format : {4u, 5u}) {
        const std::size_t length = format == 4 ? 57 : 63;
        const auto records = synthetic_records(format, length, 2500, format);
        const LazItems written = standard_items(format, static_cast<unsigned>(length), 1000);
        std::vector<std::uint8_t> vlr = write_laz_vlr(written);
        bool relabelled = false;
        for (std::size_t i = 0; i < written.items.size(); ++i)
            if (written.items[i].type == ItemType::WavePacket13) {
                EXPECT_EQ(written.items[i].version, 1);  // what is written stays version 1
                tessvane::store<std::uint16_t>(vlr.data() + 34 + 6 * i + 4, 2);
                relabelled = true;
            }
        ASSERT_TRUE(relabelled);
        const LazItems read = parse_laz_vlr(vlr.data(), vlr.size());
        const auto file = laz_file(encode_point_data(written, records.data(), 2500, length, data_start));
        EXPECT_EQ(decode_all(file, read, 2500, length, 3), records) << "format " << format;
    }
}

TEST(ChunkTable, SizesRoundTripThroughTheirCoding) {
    const std::vector<ChunkSizes> sizes = {{50000, 123456}, {1, 40}, {50000, 0x7FFFFFFF}, {3, 1}, {0xFFFFFFFF, 99}};
    for (const bool variable : {false, true}) {
        const auto table = encode_chunk_table(sizes, variable);
        EXPECT_EQ(tessvane::load<std::uint32_t>(table.data()), 0u);
        EXPECT_EQ(tessvane::load<std::uint32_t>(table.data() + 4), sizes.size());
        const auto decoded = decode_chunk_sizes(table.data() + 8, table.size() - 8, 5, variable);
        ASSERT_EQ(decoded.size(), sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(decoded[i].bytes, sizes[i].bytes);
            EXPECT_EQ(decoded[i].points, variable ? sizes[i].points : 0u);
        }
    }
}

}  // namespace
}  // namespace tessvane::laz
