// LAZ files no one in this project wrote, decoded chunk by chunk and
// compared record by record with the LAS twin the same tool wrote.
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "laz/item_encoder.h"
#include "format/las_fields.h"
#include "laz/laz_error.h"
#include "laz/laz_file.h"
#include "laz_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

struct Twin {
    const char *laz;
    const char *las;
    std::uint16_t itemVersion;  // of every item listed
    std::uint16_t compressor;
    std::size_t chunks;
};

const Twin twins[] = {
    {"autzen_v1.2_f0.laz", "autzen_v1.2_f0.las", 2, compressor::pointwise_chunked, 1},
    {"autzen_v1.2_f1.laz", "autzen_v1.2_f1.las", 2, compressor::pointwise_chunked, 1},
    {"autzen_v1.2_f2.laz", "autzen_v1.2_f2.las", 2, compressor::pointwise_chunked, 1},
    {"autzen_v1.2_f3.laz", "autzen_v1.2_f3.las", 2, compressor::pointwise_chunked, 1},
    {"autzen_v1.3_f4.laz", "autzen_v1.3_f4.las", 2, compressor::pointwise_chunked, 1},
    {"autzen_v1.3_f5.laz", "autzen_v1.3_f5.las", 2, compressor::pointwise_chunked, 1},
    {"autzen_trim.laz", "autzen_trim.las", 2, compressor::pointwise_chunked, 3},
    {"simple.laz", "simple.las", 2, compressor::pointwise_chunked, 1},
    {"simple-laszip-compressor-version-1.2r0.laz", "simple.las", 1, compressor::pointwise, 1},
};

void PrintTo(const Twin &twin, std::ostream *os) { *os << twin.laz; }

std::string twin_name(const ::testing::TestParamInfo<Twin> &info) {
    std::string name = info.param.laz;
    name = name.substr(0, name.size() - 4);
    for (auto &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class LazTwins : public ::testing::TestWithParam<Twin> {};

TEST_P(LazTwins, EveryRecordDecodesToTheTwinsBytes) {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) GTEST_SKIP() << "no LAZ sample folder (laz beside LAS_SAMPLE_DIR)";
    const Twin &twin = GetParam();
    const auto laz = testsupport::read_bytes(*dir + "/" + twin.laz);
    const auto las = testsupport::read_bytes(*dir + "/" + twin.las);
    ASSERT_FALSE(laz.empty());
    ASSERT_FALSE(las.empty());

    const LazFileLayout layout = read_laz_layout(memory_reader(laz), laz.size());
    EXPECT_EQ(layout.items.compressor, twin.compressor);
    for (const auto &item : layout.items.items) {
        // Wave packets have only version 1.
        EXPECT_EQ(item.version, item.type == ItemType::WavePacket13 ? 1 : twin.itemVersion);
    }

    const auto twinOffset = read_field(las.data(), header_field::offset_to_point_data);
    const auto twinLength = read_field(las.data(), header_field::point_data_record_length);
    const auto twinCount = read_field(las.data(), header_field::legacy_point_count);
    ASSERT_EQ(layout.recordLength, twinLength);
    ASSERT_EQ(layout.pointCount, twinCount);
    ASSERT_EQ(layout.pointFormat, las[104]);

    const ChunkTable table = read_chunk_table(memory_reader(laz), layout.dataEnd, layout.offsetToPointData,
                                              layout.pointCount, layout.items);
    EXPECT_EQ(table.chunks.size(), twin.chunks);
    std::vector<std::uint8_t> records(layout.pointCount * layout.recordLength);
    for (std::size_t i = 0; i < table.chunks.size(); ++i)
        decode_chunk_at(layout, table, i, memory_reader(laz),
                        records.data() + table.chunks[i].firstPoint * layout.recordLength);

    ASSERT_GE(las.size(), twinOffset + records.size());
    const std::uint8_t *expected = las.data() + twinOffset;
    std::size_t mismatches = 0;
    for (std::size_t r = 0; r < layout.pointCount && mismatches < 5; ++r) {
        for (std::size_t b = 0; b < layout.recordLength; ++b) {
            const std::size_t at = r * layout.recordLength + b;
            if (records[at] != expected[at]) {
                ADD_FAILURE() << twin.laz << ": record " << r << " byte " << b << " is " << int{records[at]}
                              << ", the twin has " << int{expected[at]};
                ++mismatches;
                break;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Samples, LazTwins, ::testing::ValuesIn(twins), twin_name);

// Re-encoding the twin's records gives the sample's point data byte for
// byte: table offset, chunks and chunk table. The encoder writes the items
// of today's encoders, version 2.
class LazTwinsEncoded : public ::testing::TestWithParam<Twin> {};

TEST_P(LazTwinsEncoded, TwinRecordsEncodeToTheSamplesBytes) {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) GTEST_SKIP() << "no LAZ sample folder (laz beside LAS_SAMPLE_DIR)";
    const Twin &twin = GetParam();
    const auto laz = testsupport::read_bytes(*dir + "/" + twin.laz);
    const auto las = testsupport::read_bytes(*dir + "/" + twin.las);
    const LazFileLayout layout = read_laz_layout(memory_reader(laz), laz.size());

    const LazItems items = standard_items(layout.pointFormat, layout.recordLength, layout.items.chunkSize);
    ASSERT_EQ(items.items.size(), layout.items.items.size());
    for (std::size_t i = 0; i < items.items.size(); ++i) {
        EXPECT_EQ(items.items[i].type, layout.items.items[i].type);
        EXPECT_EQ(items.items[i].size, layout.items.items[i].size);
        EXPECT_EQ(items.items[i].version, layout.items.items[i].version);
    }
    const auto twinOffset = read_field(las.data(), header_field::offset_to_point_data);
    const std::vector<std::uint8_t> encoded = encode_point_data(
        items, las.data() + twinOffset, layout.pointCount, layout.recordLength, layout.offsetToPointData);
    const std::vector<std::uint8_t> expected(laz.begin() + layout.offsetToPointData, laz.end());
    ASSERT_EQ(encoded.size(), expected.size());
    const auto firstDifference = std::mismatch(encoded.begin(), encoded.end(), expected.begin());
    EXPECT_TRUE(firstDifference.first == encoded.end())
        << twin.laz << ": first different byte at point data offset " << (firstDifference.first - encoded.begin());
}

std::vector<Twin> encoded_twins() {
    std::vector<Twin> out;
    for (const auto &twin : twins)
        if (twin.itemVersion == 2) out.push_back(twin);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Samples, LazTwinsEncoded, ::testing::ValuesIn(encoded_twins()), twin_name);

// The LAS 1.4 sample's items reach the layered decoder through the same entry point.
TEST(LazLayered, Las14SampleIsRecognisedAsLayered) {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) GTEST_SKIP() << "no LAZ sample folder (laz beside LAS_SAMPLE_DIR)";
    const auto laz = testsupport::read_bytes(*dir + "/las_with_several_extra_byte_bloc.laz");
    const LazFileLayout layout = read_laz_layout(memory_reader(laz), laz.size());
    EXPECT_TRUE(layout.items.layered());
    EXPECT_EQ(layout.pointFormat, 8u);
    EXPECT_EQ(layout.pointCount, 697721u);
    ASSERT_EQ(layout.items.items.size(), 3u);
    EXPECT_EQ(layout.items.items[0].type, ItemType::Point14);
    EXPECT_EQ(layout.items.items[1].type, ItemType::RgbNir14);
    EXPECT_EQ(layout.items.items[2].type, ItemType::Byte14);
    const ChunkTable table = read_chunk_table(memory_reader(laz), layout.dataEnd, layout.offsetToPointData,
                                              layout.pointCount, layout.items);
    EXPECT_EQ(table.chunks.size(), 14u);
}

}  // namespace
}  // namespace tessvane::laz
