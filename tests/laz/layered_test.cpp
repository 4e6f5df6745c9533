// The layered chunks of LAS 1.4 point formats 6-10: the real sample decoded
// whole against a reference checksum, damaged chunks (of the generator's
// records, coded here) refused with a message, the channel contexts of
// versions 3 and 4 on a chunk coded here.
#include "laz/arithmetic_encoder.h"
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "fixture_laz.h"
#include "laz/item_encoder.h"
#include "laz/integer_encoder.h"
#include "base/le_bytes.h"
#include "laz/laz_error.h"
#include "laz/laz_file.h"
#include "laz_test_support.h"
#include "laz/layered_decoder.h"
#include "laz/layered_layer.h"
#include "laz/layered_point14.h"
#include "laz/model_sets.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

std::uint64_t fnv1a64(const std::vector<std::uint8_t> &bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The field's LAS 1.4 sample: format 8 (POINT14, RGBNIR14, BYTE14 of 3),
// 697,721 points in 14 chunks, item version 3.
const char *const sample_name = "las_with_several_extra_byte_bloc.laz";

// FNV-1a (64 bits) of all its records decoded: the records of the LAS file
// laspy 2.7 wrote from it with the lazrs 0.8.2 backend
// (laspy.read(...).write(...)), hashed from the record offset on.
constexpr std::uint64_t sample_records_fnv = 0x869a895b0949485cull;

struct Sample {
    std::vector<std::uint8_t> file;
    LazFileLayout layout;
    ChunkTable table;
};

std::optional<Sample> load_sample() {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) return std::nullopt;
    Sample s;
    s.file = testsupport::read_bytes(*dir + "/" + sample_name);
    if (s.file.empty()) return std::nullopt;
    s.layout = read_laz_layout(memory_reader(s.file), s.file.size());
    s.table = read_chunk_table(memory_reader(s.file), s.layout.dataEnd, s.layout.offsetToPointData,
                               s.layout.pointCount, s.layout.items);
    return s;
}

TEST(LayeredSample, EveryRecordDecodesToTheReferenceChecksum) {
    const auto sample = load_sample();
    if (!sample) GTEST_SKIP() << "no LAZ sample folder (laz beside LAS_SAMPLE_DIR)";
    const LazFileLayout &layout = sample->layout;
    ASSERT_EQ(layout.pointCount, 697721u);
    ASSERT_EQ(layout.recordLength, 41u);
    ASSERT_EQ(sample->table.chunks.size(), 14u);

    std::vector<std::uint8_t> records(layout.pointCount * layout.recordLength);
    for (std::size_t i = 0; i < sample->table.chunks.size(); ++i)
        decode_chunk_at(layout, sample->table, i, memory_reader(sample->file),
                        records.data() + sample->table.chunks[i].firstPoint * layout.recordLength);
    EXPECT_EQ(fnv1a64(records), sample_records_fnv);

    // Fields the coder rebuilds rather than copies stay in their ranges:
    // the sample is single-channel and its returns are well formed.
    for (std::size_t r = 0; r < layout.pointCount; ++r) {
        const auto p = layered::Point14::unpack(records.data() + r * layout.recordLength);
        ASSERT_EQ(p.channel, 0u) << "record " << r;
        ASSERT_GE(p.returnNumber, 1u) << "record " << r;
        ASSERT_LE(p.returnNumber, p.returnCount) << "record " << r;
    }
}

// A first chunk to damage: the sample's shape (format 8 and 3 extra bytes:
// POINT14, RGBNIR14, BYTE14 of 3; 50,000 points), the generator's records.
struct FirstChunk {
    LazItems items;
    std::vector<std::uint8_t> bytes;
    std::uint64_t points = 0;
    std::size_t recordLength = 0;

    std::size_t layer_count() const { return 9 + 2 + 3; }
    std::size_t size_at(std::size_t layer) const { return recordLength + 4 + 4 * layer; }
    std::uint32_t layer_size(std::size_t layer) const { return tessvane::load<std::uint32_t>(bytes.data() + size_at(layer)); }
};

const FirstChunk &first_chunk() {
    static const FirstChunk made = [] {
        lasfixture::Layout layout;
        layout.versionMinor = 4;
        layout.format = 8;
        layout.extraBytes = 3;
        FirstChunk f;
        f.points = 50000;
        f.recordLength = lasfixture::record_length(layout);
        f.items = standard_items(8, static_cast<unsigned>(f.recordLength), 50000);
        const std::vector<std::uint8_t> records = fixture_records(layout, f.points, 21);
        encode_chunk(f.items, records.data(), f.points, f.recordLength, f.bytes);
        return f;
    }();
    return made;
}

std::string decode_error(const FirstChunk &f, const std::vector<std::uint8_t> &bytes, std::uint64_t points) {
    std::vector<std::uint8_t> records(points * f.recordLength);
    try {
        decode_layered_chunk(f.items, bytes.data(), bytes.size(), points, records.data(), f.recordLength);
    } catch (const LazError &e) {
        return e.what();
    }
    return "";
}

struct Damage {
    const char *what;
    std::size_t cut;           // bytes kept (0: all)
    int layer;                 // layer whose size to set (-1: none, -2: every one)
    std::uint32_t layerSize;
    std::int64_t extraPoints;  // points asked for beyond the chunk's
    const char *message;       // part of the error
};

const Damage damages[] = {
    {"empty", 1, -1, 0, 0, "fewer than the 101 of its first point, point count and 14 layer sizes"},
    {"inside the first record", 20, -1, 0, 0, "fewer than the 101"},
    {"inside the size table", 60, -1, 0, 0, "fewer than the 101"},
    {"after the size table", 101, -1, 0, 0, "more than the 0 after its first point and layer sizes"},
    {"last byte lost", 0, -1, 0, -1, "more than the"},
    {"layer larger than the chunk", 0, 1, 0x7FFFFFFF, 0, "more than the"},
    {"every layer at the u32 limit", 0, -2, 0xFFFFFFFF, 0, "more than the"},
    {"Z layer of two bytes", 0, 1, 2, 0, "the chunk's Z layer holds 2 bytes, too few for a coded stream"},
    {"extra byte layer of one byte", 0, 12, 1, 0, "extra byte 2 of 3 layer holds 1 bytes"},
    {"empty XY layer", 0, 0, 0, 0, "channel, returns and XY layer is empty, yet the chunk holds 50000 points"},
    {"more points than coded", 0, -1, 0, 1000, "the chunk is truncated or damaged: its"},
};

class LayeredDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(LayeredDamage, IsRefusedWithAMessage) {
    const FirstChunk &f = first_chunk();
    const Damage &d = GetParam();
    std::vector<std::uint8_t> bytes = f.bytes;
    if (d.layer >= 0) tessvane::store(bytes.data() + f.size_at(static_cast<std::size_t>(d.layer)), d.layerSize);
    if (d.layer == -2)
        for (std::size_t i = 0; i < f.layer_count(); ++i) tessvane::store(bytes.data() + f.size_at(i), d.layerSize);
    if (d.cut != 0) bytes.resize(d.cut);
    if (d.extraPoints < 0) bytes.pop_back();
    const std::uint64_t points = f.points + static_cast<std::uint64_t>(d.extraPoints > 0 ? d.extraPoints : 0);
    const std::string error = decode_error(f, bytes, points);
    EXPECT_NE(error.find(d.message), std::string::npos) << d.what << ": " << error;
}

INSTANTIATE_TEST_SUITE_P(Generated, LayeredDamage, ::testing::ValuesIn(damages), [](const auto &info) {
    std::string name = info.param.what;
    for (auto &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// Bytes changed inside the layers: the decoder ends with records or with a
// LazError, never anything else (run under the sanitizers, never outside
// the chunk).
TEST(LayeredGenerated, ChangedLayerBytesEndInRecordsOrAnError) {
    const FirstChunk &f = first_chunk();
    const std::size_t layersStart = f.size_at(f.layer_count());
    const std::size_t span = f.bytes.size() - layersStart;
    const std::uint64_t points = 3000;  // enough to reach the changed bytes of the short layers
    std::size_t errors = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        std::vector<std::uint8_t> bytes = f.bytes;
        // The first bytes of each layer matter most; spread the rest.
        std::size_t at = layersStart + (k * 2654435761u) % span;
        if (k < f.layer_count()) {
            std::size_t start = layersStart;
            for (std::size_t i = 0; i < k; ++i) start += f.layer_size(i);
            if (f.layer_size(k) == 0) continue;
            at = start + 1;
        }
        bytes[at] ^= static_cast<std::uint8_t>(0x5A + k);
        std::vector<std::uint8_t> records(points * f.recordLength);
        try {
            decode_layered_chunk(f.items, bytes.data(), bytes.size(), points, records.data(), f.recordLength);
        } catch (const LazError &) {
            ++errors;
        }
    }
    SUCCEED() << errors << " of 64 refused";
}

TEST(LayeredChunk, NoPointsWritesNothingAndOnePointIsTheRawRecord) {
    const FirstChunk &f = first_chunk();
    std::vector<std::uint8_t> records(2 * f.recordLength, 0xEE);
    decode_layered_chunk(f.items, f.bytes.data(), f.bytes.size(), 0, records.data(), f.recordLength);
    EXPECT_EQ(records, std::vector<std::uint8_t>(2 * f.recordLength, 0xEE));
    decode_layered_chunk(f.items, f.bytes.data(), f.bytes.size(), 1, records.data(), f.recordLength);
    EXPECT_TRUE(std::equal(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(f.recordLength),
                           f.bytes.begin()));
    EXPECT_EQ(records[f.recordLength], 0xEE);
}

// A LAS 1.4 LAZ file of each layered format, the generator's records
// compressed here, reaches the layered decoder through the same entry point
// as the field's files and decodes, chunk by chunk, to the generator's records.
TEST(LazLayered, GeneratedLas14FilesAreRecognisedAsLayeredAndDecodeToTheirRecords) {
    struct Case {
        int format;
        std::vector<ItemType> items;
    };
    const Case cases[] = {
        {6, {ItemType::Point14, ItemType::Byte14}},
        {7, {ItemType::Point14, ItemType::Rgb14, ItemType::Byte14}},
        {8, {ItemType::Point14, ItemType::RgbNir14, ItemType::Byte14}},
        {9, {ItemType::Point14, ItemType::WavePacket14, ItemType::Byte14}},
        {10, {ItemType::Point14, ItemType::RgbNir14, ItemType::WavePacket14, ItemType::Byte14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        lasfixture::Layout fixture;
        fixture.versionMinor = 4;
        fixture.format = c.format;
        fixture.extraBytes = 3;
        const std::size_t count = 45001;
        const std::vector<std::uint8_t> file = fixture_laz(fixture, count, 9, 20000);
        const LazFileLayout layout = read_laz_layout(memory_reader(file), file.size());
        EXPECT_TRUE(layout.items.layered());
        EXPECT_EQ(layout.pointFormat, static_cast<unsigned>(c.format));
        EXPECT_EQ(layout.pointCount, count);
        ASSERT_EQ(layout.items.items.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(layout.items.items[i].type, c.items[i]) << i;
        const ChunkTable table = read_chunk_table(memory_reader(file), layout.dataEnd, layout.offsetToPointData,
                                                  layout.pointCount, layout.items);
        ASSERT_EQ(table.chunks.size(), 3u);
        std::vector<std::uint8_t> records(layout.pointCount * layout.recordLength);
        for (std::size_t i = 0; i < table.chunks.size(); ++i)
            decode_chunk_at(layout, table, i, memory_reader(file),
                            records.data() + table.chunks[i].firstPoint * layout.recordLength);
        EXPECT_TRUE(records == fixture_records(fixture, count, 9)) << "the records differ";
    }
}

struct ItemsCase {
    const char *what;
    std::vector<LazItem> items;
    std::size_t recordLength;
    const char *message;
};

const ItemsCase item_cases[] = {
    {"no items", {}, 30, "the LAZ item list is empty"},
    {"RGB first", {{ItemType::Rgb14, 6, 3}, {ItemType::Point14, 30, 3}}, 36, "starts with a POINT14 item of 30 bytes, not RGB14"},
    {"POINT14 of 20 bytes", {{ItemType::Point14, 20, 3}}, 20, "starts with a POINT14 item of 30 bytes"},
    {"version 1", {{ItemType::Point14, 30, 1}}, 30, "decoded in versions 2 to 4, not the item POINT14 (30 bytes, version 1)"},
    {"version 5", {{ItemType::Point14, 30, 3}, {ItemType::Byte14, 2, 5}}, 32, "not the item BYTE14"},
    {"GPSTIME11 after POINT14", {{ItemType::Point14, 30, 3}, {ItemType::GpsTime11, 8, 3}}, 38, "cannot hold the item GPSTIME11"},
    {"records longer than the items", {{ItemType::Point14, 30, 3}, {ItemType::Rgb14, 6, 3}}, 40, "the LAZ items take 36 bytes, the records 40"},
};

class LayeredItems : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(LayeredItems, AreRefusedWithAMessage) {
    const ItemsCase &c = GetParam();
    LazItems items;
    items.compressor = compressor::layered_chunked;
    items.items = c.items;
    std::vector<std::uint8_t> chunk(256, 0);
    std::vector<std::uint8_t> records(2 * c.recordLength);
    try {
        decode_layered_chunk(items, chunk.data(), chunk.size(), 2, records.data(), c.recordLength);
        ADD_FAILURE() << c.what << ": decoded";
    } catch (const LazError &e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, LayeredItems, ::testing::ValuesIn(item_cases), [](const auto &info) {
    std::string name = info.param.what;
    for (auto &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(LayeredPoint14, UnpacksAndPacksEveryField) {
    std::array<std::uint8_t, 30> record{};
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(0x11 * (i + 1) + 7);
    record[14] = 0x3B;  // 3 returns, return 11
    record[15] = 0xD6;  // edge 1, scan direction 1, channel 1, flags 6
    const auto p = layered::Point14::unpack(record.data());
    EXPECT_EQ(p.x, tessvane::load<std::int32_t>(record.data()));
    EXPECT_EQ(p.z, tessvane::load<std::int32_t>(record.data() + 8));
    EXPECT_EQ(p.returnNumber, 11u);
    EXPECT_EQ(p.returnCount, 3u);
    EXPECT_EQ(p.classFlags, 6u);
    EXPECT_EQ(p.channel, 1u);
    EXPECT_EQ(p.scanDirection, 1u);
    EXPECT_EQ(p.edge, 1u);
    EXPECT_EQ(p.classification, record[16]);
    EXPECT_EQ(p.scanAngle, tessvane::load<std::int16_t>(record.data() + 18));
    EXPECT_EQ(p.gpsTime, tessvane::load<std::uint64_t>(record.data() + 22));
    std::array<std::uint8_t, 30> again{};
    p.pack(again.data());
    EXPECT_EQ(again, record);
}

// Which models and which last values an item uses as the announced channel
// goes 0 (start), 1, 0, 0, 1, 1, 2: a step per row, version 3 and 4.
struct FollowCase {
    unsigned channel;
    unsigned models;
    unsigned lastV3;
    unsigned lastV4;
    bool started;
};

TEST(LayeredChannels, ItemsFollowTheAnnouncedChannel) {
    const FollowCase steps[] = {
        {1, 1, 1, 1, true},   // a new channel starts from the last values of channel 0
        {0, 0, 1, 0, false},  // back to a started channel: version 3 still predicts from 1's
        {0, 0, 0, 0, false},
        {1, 1, 0, 1, false},
        {1, 1, 1, 1, false},
        {2, 2, 2, 2, true},
    };
    layered::ChannelFollower v3(0, false);
    layered::ChannelFollower v4(0, true);
    for (const auto &s : steps) {
        const auto a = v3.follow(s.channel);
        const auto b = v4.follow(s.channel);
        EXPECT_EQ(a.models, s.models);
        EXPECT_EQ(b.models, s.models);
        EXPECT_EQ(a.last, s.lastV3) << "to channel " << s.channel;
        EXPECT_EQ(b.last, s.lastV4) << "to channel " << s.channel;
        EXPECT_EQ(a.started, s.started);
        EXPECT_EQ(b.started, s.started);
    }
}

// A chunk of format 7 coded here, four grey points, channel 0 then 1 for
// the rest: POINT14 tells the colour item the channel (version 4) or only
// the switch and 0 after it (version 3), and version 3 predicts the first
// point back in a started channel from the channel it leaves.
struct GreyStep {
    unsigned models;  // whose colour models code the point
    int correction;   // the red low byte's difference from the last values used
    std::uint8_t grey;
};

std::vector<std::uint8_t> grey_chunk(std::uint8_t firstGrey, const std::vector<GreyStep> &steps) {
    constexpr std::size_t length = 36;
    std::vector<std::uint8_t> first(length, 0);
    first[14] = 0x11;  // return 1 of 1
    for (int i = 0; i < 3; ++i) tessvane::store<std::uint16_t>(first.data() + 30 + 2 * i, firstGrey);

    // POINT14: per channel the models of the channel/returns/XY layer.
    struct XyModels {
        std::vector<SymbolModel> changes = symbol_models(8, 128);
        SymbolModel channelStep{3};
        IntegerEncoder dx{32, 2};
        IntegerEncoder dy{32, 22};
    };
    std::array<XyModels, 2> xy;
    struct GreyModels {
        SymbolModel used{128};
        SymbolModel redLow{256};
    };
    std::array<GreyModels, 2> grey;

    std::vector<std::uint8_t> xyBytes, rgbBytes;
    ArithmeticEncoder xyEnc, rgbEnc;
    xyEnc.start(xyBytes);
    rgbEnc.start(rgbBytes);
    unsigned channel = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Last point single, time unchanged: changes context 3.
        const bool switching = i == 0;
        xyEnc.encode_symbol(xy[channel].changes[3], switching ? 64u : 0u);
        if (switching) {
            xyEnc.encode_symbol(xy[channel].channelStep, 0);  // to channel + 1
            channel = 1;
        }
        xy[channel].dx.encode(xyEnc, 0, 0, 1);
        xy[channel].dy.encode(xyEnc, 0, 0, 1);
        GreyModels &m = grey[steps[i].models];
        rgbEnc.encode_symbol(m.used, 1);  // red low byte only, grey
        rgbEnc.encode_symbol(m.redLow, static_cast<std::uint32_t>(steps[i].correction & 0xFF));
    }
    xyEnc.finish();
    rgbEnc.finish();

    std::vector<std::uint8_t> chunk = first;
    auto put32 = [&chunk](std::uint32_t v) {
        chunk.resize(chunk.size() + 4);
        tessvane::store(chunk.data() + chunk.size() - 4, v);
    };
    put32(static_cast<std::uint32_t>(steps.size() + 1));
    put32(static_cast<std::uint32_t>(xyBytes.size()));
    for (int i = 0; i < 8; ++i) put32(0);
    put32(static_cast<std::uint32_t>(rgbBytes.size()));
    chunk.insert(chunk.end(), xyBytes.begin(), xyBytes.end());
    chunk.insert(chunk.end(), rgbBytes.begin(), rgbBytes.end());
    return chunk;
}

TEST(LayeredChannels, ColourFollowsTheChannelAsEachVersionCodesIt) {
    // Greys 10 (first), then 20 in channel 1, 25, 30.
    // Version 3: point 2 is told channel 1 (the switch), point 3 channel 0
    // (started: its models, but channel 1's last grey 20, and 25 goes to
    // channel 1), point 4 channel 0 again (its own last grey: still 10).
    // Version 4: everything after the switch in channel 1.
    const std::vector<GreyStep> v3 = {{1, 10, 20}, {0, 5, 25}, {0, 20, 30}};
    const std::vector<GreyStep> v4 = {{1, 10, 20}, {1, 5, 25}, {1, 5, 30}};
    for (const unsigned version : {3u, 4u}) {
        const auto &steps = version == 3 ? v3 : v4;
        const auto chunk = grey_chunk(10, steps);
        LazItems items;
        items.compressor = compressor::layered_chunked;
        items.items = {{ItemType::Point14, 30, static_cast<std::uint16_t>(version)},
                       {ItemType::Rgb14, 6, static_cast<std::uint16_t>(version)}};
        std::vector<std::uint8_t> records(4 * 36);
        decode_layered_chunk(items, chunk.data(), chunk.size(), 4, records.data(), 36);
        for (std::size_t p = 1; p < 4; ++p) {
            const std::uint8_t *r = records.data() + 36 * p;
            EXPECT_EQ((r[15] >> 4) & 3, 1) << "version " << version << " point " << p;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(tessvane::load<std::uint16_t>(r + 30 + 2 * c), steps[p - 1].grey)
                    << "version " << version << " point " << p << " colour " << c;
        }

        // Read as the other version, the same bytes give other colours.
        for (auto &item : items.items) item.version = static_cast<std::uint16_t>(version == 3 ? 4 : 3);
        std::vector<std::uint8_t> other(4 * 36);
        try {
            decode_layered_chunk(items, chunk.data(), chunk.size(), 4, other.data(), 36);
            EXPECT_NE(other, records) << "version " << version << " read as the other";
        } catch (const LazError &) {
        }
    }
}

}  // namespace
}  // namespace tessvane::laz
