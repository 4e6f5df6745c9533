// Whole-unit translation of LAZ chunks without decoding them: the chunks
// the fast path writes are byte for byte the ones the full path (decode,
// move the records, encode again) writes, for every point format and chunk
// shape; what it cannot do it refuses and leaves the chunk alone.
#include "laz/chunk_decoder.h"
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "laz/chunk_translate.h"
#include "laz/item_encoder.h"
#include "format/las_fields.h"
#include "fixtures/las_fixture.h"
#include "laz/laz_file.h"
#include "chunk_shapes.h"
#include "laz_test_support.h"
#include "test_support.h"
#include "motion/vertical_turn.h"
#include "motion/whole_unit_shift.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

using Shift = std::array<std::int64_t, 3>;

// Records of any format 0-10: the fixture writer's for all, the survey-like
// ones of the LAZ tests (multi-return pulses, interleaved lines) for 0-5.
Cloud make_cloud(int format, std::size_t count, bool surveyLike) {
    Cloud out = fixture_cloud(format, count, 5 + count);
    if (surveyLike && format <= 5)
        out.records = synthetic_records(static_cast<unsigned>(format), out.length, count, 17 + count);
    return out;
}

RecordTurn translation(double tx, double ty, double tz) {
    Quantisation quant;
    for (int axis = 0; axis < 3; ++axis) {
        quant.scale[axis] = 0.01;
        quant.offset[axis] = axis == 2 ? -20.0 : 300000.0;
    }
    VerticalTurn m;
    m.transX = tx;
    m.transY = ty;
    m.transZ = tz;
    return make_record_turn(m, quant);
}

std::vector<std::uint8_t> full_path(const LazItems &items, const Cloud &cloud, const Chunking &chunking,
                                    const RecordTurn &t) {
    std::vector<std::uint8_t> moved = cloud.records;
    StoredExtremes extremes;
    EXPECT_FALSE(turn_records(moved.data(), cloud.count, cloud.length, t, extremes));
    return encode_point_data(items, moved.data(), cloud.count, cloud.length, 0, chunking.sizes);
}

// Translates every chunk of the point data area in place; the reasons of
// the chunks refused, empty when none was.
std::string fast_path(const LazItems &items, std::vector<std::uint8_t> &data, std::uint64_t points,
                      const Shift &shift) {
    const ChunkTable table = read_chunk_table(data.data(), data.size(), 0, points, items);
    std::string refusals;
    for (const Chunk &c : table.chunks)
        refusals += translate_chunk(items, data.data() + c.offset, static_cast<std::size_t>(c.bytes), c.points, shift);
    return refusals;
}

struct Case {
    int format;
    Chunking chunking;
};

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (int format = 0; format <= 10; ++format)
        for (const Chunking &c : chunk_shapes()) out.push_back({format, c});
    return out;
}

void PrintTo(const Case &c, std::ostream *os) { *os << "format " << c.format << ", " << c.chunking.name; }

class TranslatedChunks : public ::testing::TestWithParam<Case> {};

TEST_P(TranslatedChunks, AreTheFullPathsBytes) {
    const Case &c = GetParam();
    const std::uint64_t points = points_of(c.chunking);
    // Formats 0-5: the fixture's records and survey-like ones; 6-10: items
    // of version 3 (written for LAS 1.4) and 4 (LAS 1.5).
    for (const int variant : {0, 1}) {
        const bool surveyLike = variant == 1 && c.format <= 5;
        const Cloud cloud = make_cloud(c.format, static_cast<std::size_t>(points), surveyLike);
        LazItems items =
            standard_items(static_cast<unsigned>(c.format), static_cast<unsigned>(cloud.length), c.chunking.chunkSize);
        if (variant == 1 && c.format > 5)
            for (LazItem &item : items.items) item.version = 4;
        const std::vector<std::uint8_t> original =
            encode_point_data(items, cloud.records.data(), points, cloud.length, 0, c.chunking.sizes);
        // POINT10 v2 (formats 0-5) shifts Z only in chunks of one point.
        const bool zShifts = c.format > 5 || c.chunking.chunkSize == 1;
        const RecordTurn motions[] = {
            translation(12.34, -5.67, zShifts ? 1.01 : 0.0),
            translation(-300000.0, 0.0, zShifts ? 20.0 : 0.0),  // stored values in metres from the origin
            translation(0.0, 0.0, 0.0),
        };
        for (const RecordTurn &t : motions) {
            const auto shift = whole_unit_shift(t);
            ASSERT_TRUE(shift);
            std::vector<std::uint8_t> fast = original;
            EXPECT_EQ(fast_path(items, fast, points, *shift), "");
            EXPECT_TRUE(fast == full_path(items, cloud, c.chunking, t))
                << "format " << c.format << ", " << c.chunking.name << ", shift " << (*shift)[0] << " "
                << (*shift)[1] << " " << (*shift)[2] << ", variant " << variant;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TranslatedChunks, ::testing::ValuesIn(all_cases()), [](const auto &info) {
    return "format" + std::to_string(info.param.format) + "_" + info.param.chunking.name;
});

// The rule the fast path keeps out of: POINT10 v2 predicts the first Z of
// each return context from 0, so a Z shift changes coded symbols, not only
// the first point. (Were that not so, the refusal would cost speed only.)
TEST(TranslatedChunk, Point10Version2ZShiftChangesMoreThanTheFirstPoint) {
    const Cloud cloud = make_cloud(1, 500, true);
    const LazItems items = standard_items(1, static_cast<unsigned>(cloud.length), 50000);
    std::vector<std::uint8_t> chunk;
    encode_chunk(items, cloud.records.data(), cloud.count, cloud.length, chunk);
    const std::vector<std::uint8_t> before = chunk;
    const std::string why = translate_chunk(items, chunk.data(), chunk.size(), cloud.count, {0, 0, 7});
    EXPECT_NE(why.find("POINT10 version 2"), std::string::npos) << why;
    EXPECT_EQ(chunk, before);

    std::vector<std::uint8_t> moved = cloud.records;
    for (std::size_t i = 0; i < cloud.count; ++i) {
        std::uint8_t *z = moved.data() + i * cloud.length + 8;
        tessvane::store(z, tessvane::load<std::int32_t>(z) + 7);
    }
    std::vector<std::uint8_t> reencoded;
    encode_chunk(items, moved.data(), cloud.count, cloud.length, reencoded);
    ASSERT_GT(reencoded.size(), cloud.length);
    const bool restEqual = reencoded.size() == chunk.size() &&
                           std::equal(reencoded.begin() + static_cast<std::ptrdiff_t>(cloud.length), reencoded.end(),
                                      chunk.begin() + static_cast<std::ptrdiff_t>(cloud.length));
    EXPECT_FALSE(restEqual);
}

TEST(TranslatedChunk, AxesEachItemVersionShifts) {
    struct Row {
        ItemType type;
        std::uint16_t size, version;
        std::uint16_t compressorId;
        std::array<bool, 3> axes;
    };
    const Row rows[] = {
        {ItemType::Point10, 20, 1, compressor::pointwise, {true, true, true}},
        {ItemType::Point10, 20, 2, compressor::pointwise_chunked, {true, true, false}},
        {ItemType::Point14, 30, 2, compressor::layered_chunked, {true, true, true}},
        {ItemType::Point14, 30, 3, compressor::layered_chunked, {true, true, true}},
        {ItemType::Point14, 30, 4, compressor::layered_chunked, {true, true, true}},
        {ItemType::Point10, 20, 3, compressor::pointwise_chunked, {false, false, false}},  // not decoded
        {ItemType::Point14, 30, 5, compressor::layered_chunked, {false, false, false}},
    };
    for (const Row &r : rows) {
        LazItems items;
        items.compressor = r.compressorId;
        items.items = {{r.type, r.size, r.version}};
        const ShiftableAxes s = shiftable_axes(items);
        EXPECT_EQ(s.axis, r.axes) << item_type_name(static_cast<std::uint16_t>(r.type)) << " v" << r.version;
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(s.axis[axis], s.why[axis].empty());
    }
}

TEST(TranslatedChunk, RefusalsLeaveTheChunkAlone) {
    const Cloud cloud = make_cloud(6, 40, false);
    const LazItems items = standard_items(6, static_cast<unsigned>(cloud.length), 50000);
    std::vector<std::uint8_t> chunk;
    encode_chunk(items, cloud.records.data(), cloud.count, cloud.length, chunk);
    const std::vector<std::uint8_t> before = chunk;
    const std::int32_t firstX = tessvane::load<std::int32_t>(chunk.data());
    struct Refusal {
        std::size_t size;
        std::uint64_t points;
        Shift shift;
        const char *says;
    };
    const Refusal refusals[] = {
        {chunk.size(), cloud.count, {std::int64_t{INT32_MAX} - firstX + 1, 0, 0}, "stored X moved by"},
        {chunk.size(), cloud.count, {0, INT64_MIN, 0}, "stored Y moved by"},
        {chunk.size(), cloud.count + 1, {1, 1, 1}, "says it holds 40 points, its table 41"},
        {cloud.length + 3, cloud.count, {1, 1, 1}, "fewer than the"},
    };
    for (const Refusal &r : refusals) {
        const std::string why = translate_chunk(items, chunk.data(), r.size, r.points, r.shift);
        EXPECT_NE(why.find(r.says), std::string::npos) << why;
        EXPECT_EQ(chunk, before);
    }
    EXPECT_EQ(translate_chunk(items, chunk.data(), chunk.size(), cloud.count, {std::int64_t{INT32_MAX} - firstX, 0, 0}),
              "");
    EXPECT_EQ(tessvane::load<std::int32_t>(chunk.data()), INT32_MAX);
}

// Files no one in this project wrote, among them the only version 1 items
// at hand (the old pointwise compressor): translated, they decode to the
// twin's records moved by the shift.
TEST(TranslatedSample, DecodesToTheTwinMoved) {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) GTEST_SKIP() << "no LAZ sample folder (laz beside LAS_SAMPLE_DIR)";
    struct Pair {
        const char *laz, *las;
        Shift shift;
    };
    const Pair pairs[] = {
        {"simple-laszip-compressor-version-1.2r0.laz", "simple.las", {-12345, 678, -91011}},
        {"autzen_trim.laz", "autzen_trim.las", {-4000000, 1, 0}},
        {"autzen_v1.3_f5.laz", "autzen_v1.3_f5.las", {3, 70000, 0}},
    };
    for (const Pair &p : pairs) {
        auto laz = testsupport::read_bytes(*dir + "/" + p.laz);
        const auto las = testsupport::read_bytes(*dir + "/" + p.las);
        ASSERT_FALSE(laz.empty() || las.empty()) << p.laz;
        const LazFileLayout layout = read_laz_layout(memory_reader(laz), laz.size());
        const ChunkTable table = read_chunk_table(memory_reader(laz), layout.dataEnd, layout.offsetToPointData,
                                                  layout.pointCount, layout.items);
        for (const Chunk &c : table.chunks)
            ASSERT_EQ(translate_chunk(layout.items, laz.data() + c.offset, static_cast<std::size_t>(c.bytes), c.points,
                                      p.shift),
                      "")
                << p.laz;
        std::vector<std::uint8_t> records(layout.pointCount * layout.recordLength);
        for (std::size_t i = 0; i < table.chunks.size(); ++i)
            decode_chunk_at(layout, table, i, memory_reader(laz),
                            records.data() + table.chunks[i].firstPoint * layout.recordLength);
        std::vector<std::uint8_t> expected(las.begin() + read_field(las.data(), header_field::offset_to_point_data),
                                           las.begin() + read_field(las.data(), header_field::offset_to_point_data) +
                                               static_cast<std::ptrdiff_t>(records.size()));
        for (std::size_t r = 0; r < layout.pointCount; ++r)
            for (int axis = 0; axis < 3; ++axis) {
                std::uint8_t *v = expected.data() + r * layout.recordLength + 4 * axis;
                tessvane::store(v, static_cast<std::int32_t>(tessvane::load<std::int32_t>(v) + p.shift[axis]));
            }
        EXPECT_TRUE(records == expected) << p.laz;
    }
}

}  // namespace
}  // namespace tessvane::laz
