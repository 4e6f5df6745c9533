// The layered encoder of point formats 6-10: records of every format made
// by the project's fixture (as drawn, reshaped like a survey, or with
// nothing but the coordinates changing) written and read back, the chunk
// layout and its empty layers, the item lists written for formats 6-10,
// refusals; and, against the field's reference encoder, point data
// pinned to its bytes and the LAS 1.4 sample rewritten chunk by chunk to
// its own bytes.
#include "laz/chunk_decoder.h"
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "fixtures/las_fixture.h"
#include "laz/laz_error.h"
#include "laz/laz_file.h"
#include "laz_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

constexpr std::uint64_t data_start = 600;  // where the point data starts in the files made here
constexpr std::size_t point14_layers = 9;

// How the fixture's records are changed before they are written.
enum class Shape {
    Drawn,   // as the fixture draws them: every attribute byte random, channels and times included
    Survey,  // pulses of returns, scanner channels in runs, times that step, jump and go back
    Flat,    // every attribute of the first record in all of them, a grey colour: only X, Y, Z change
};

std::size_t rgb_at(int format) { return format == 7 || format == 8 || format == 10 ? 30 : 0; }
std::size_t nir_at(int format) { return format == 8 || format == 10 ? 36 : 0; }
std::size_t wave_at(int format) { return format == 9 ? 30 : format == 10 ? 38 : 0; }

void store_double(std::uint8_t *at, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    tessvane::store(at, bits);
}

// Rewrites the attributes of `count` records the way an airborne survey
// fills them; X, Y and Z stay as drawn.
void shape_survey(std::uint8_t *records, int format, std::size_t length, std::size_t count, std::uint64_t seed) {
    TestRandom rnd(seed);
    const std::size_t base = lasfixture::record_length(format);
    unsigned channel = 1, returns = 1, number = 1;
    std::array<double, 4> times = {3.0e8, 3.0e8 + 40, 3.0e8 + 80, 3.0e8 + 120};
    const double step = 1.0e-5;
    std::uint8_t classification = 2;
    std::int16_t angle = 0;
    std::uint16_t rgb[3] = {300, 300, 300}, nir = 500;
    std::uint64_t waveOffset = 4096;
    std::uint32_t waveSize = 256;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t *r = records + i * length;
        if (number >= returns) {
            returns = rnd.chance(70) ? 1 : 1 + rnd.below(5);
            if (rnd.chance(1)) returns = rnd.below(16);
            number = 1;
            if (rnd.chance(4)) channel = (channel + 1 + rnd.below(3)) % 4;
            double &t = times[channel];
            const unsigned how = rnd.below(100);
            if (how < 85)
                t += step;
            else if (how < 90)
                t += step * (2 + rnd.below(700));  // pulses missed
            else if (how < 93)
                t -= step * (1 + rnd.below(12));  // back in time
            else if (how < 96)
                t += 1000.0 + rnd.below(100000);  // a jump no 32-bit difference spans
            else if (how < 98)
                t = times[(channel + 1) % 4] + step;  // close to another sequence
        } else {
            ++number;
        }
        const unsigned shown = rnd.chance(1) ? rnd.below(16) : number;  // now and then a return out of place
        r[14] = static_cast<std::uint8_t>(shown | (returns << 4));
        r[15] = static_cast<std::uint8_t>((rnd.chance(95) ? 0 : rnd.below(16)) | (channel << 4) |
                                          (((i / 300) % 2) << 6) | (rnd.chance(1) ? 0x80 : 0));
        static constexpr std::uint8_t classes[] = {1, 2, 6, 9, 40, 200};
        if (rnd.chance(3)) classification = classes[rnd.below(6)];
        r[16] = classification;
        r[17] = static_cast<std::uint8_t>(rnd.chance(97) ? 0 : rnd.below(256));
        if (rnd.chance(30)) angle = static_cast<std::int16_t>(angle + static_cast<int>(rnd.below(81)) - 40);
        tessvane::store(r + 18, angle);
        tessvane::store(r + 20, static_cast<std::uint16_t>(rnd.chance(1) ? rnd.below(65536) : 100 + channel));
        store_double(r + 22, times[channel]);
        tessvane::store(r + 12, static_cast<std::uint16_t>(rnd.below(rnd.chance(5) ? 65536 : 400)));
        if (const std::size_t at = rgb_at(format); at != 0) {
            if (rnd.chance(30)) {
                for (auto &c : rgb) c = static_cast<std::uint16_t>(c + rnd.below(600) + 65536 - 300);
                if (rnd.chance(40)) rgb[1] = rgb[2] = rgb[0];
            }
            for (int c = 0; c < 3; ++c) tessvane::store(r + at + 2 * c, rgb[c]);
        }
        if (const std::size_t at = nir_at(format); at != 0) {
            if (rnd.chance(10)) nir = static_cast<std::uint16_t>(rnd.next());
            tessvane::store(r + at, nir);
        }
        if (const std::size_t at = wave_at(format); at != 0) {
            const unsigned how = rnd.below(10);
            if (how < 5)
                waveOffset += waveSize;  // the samples right after
            else if (how < 6)
                waveSize = rnd.below(3) * 128;  // the same samples, another size
            else if (how < 9)
                waveOffset += static_cast<std::uint64_t>(static_cast<std::int64_t>(rnd.below(200000)) - 100000);
            else
                waveOffset += std::uint64_t{1 + rnd.below(3)} << 33;
            r[at] = static_cast<std::uint8_t>(1 + rnd.below(3));
            tessvane::store(r + at + 1, waveOffset);
            tessvane::store(r + at + 9, waveSize);
        }
        // Extra bytes: the first never changes, the second counts, the others are noise.
        for (std::size_t b = base; b < length; ++b)
            r[b] = static_cast<std::uint8_t>(b == base ? 7 : b == base + 1 ? i / 3 : rnd.next());
    }
}

struct Records {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    std::size_t count = 0;
};

Records make_records(int format, std::uint16_t extraBytes, std::size_t count, Shape shape, std::uint64_t seed) {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = format;
    layout.extraBytes = extraBytes;
    const auto file = lasfixture::make_las(layout, lasfixture::random_points(count, seed, layout));
    Records out;
    out.length = lasfixture::record_length(layout);
    out.count = count;
    const auto at = static_cast<std::ptrdiff_t>(lasfixture::point_data_offset(layout));
    out.bytes.assign(file.begin() + at, file.begin() + at + static_cast<std::ptrdiff_t>(count * out.length));
    if (shape == Shape::Survey) shape_survey(out.bytes.data(), format, out.length, count, seed);
    if (shape == Shape::Flat && count > 0) {
        if (const std::size_t at = rgb_at(format); at != 0)
            for (int c = 1; c < 3; ++c) std::memcpy(out.bytes.data() + at + 2 * c, out.bytes.data() + at, 2);
        for (std::size_t i = 1; i < count; ++i)
            std::memcpy(out.bytes.data() + i * out.length + 12, out.bytes.data() + 12, out.length - 12);
    }
    return out;
}

LazItems items_for(int format, std::size_t length, std::uint32_t chunkSize, unsigned version) {
    LazItems items = standard_items(static_cast<unsigned>(format), static_cast<unsigned>(length), chunkSize);
    for (auto &item : items.items) item.version = static_cast<std::uint16_t>(version);
    return items;
}

std::size_t layer_count(const LazItems &items) {
    std::size_t n = point14_layers;
    for (std::size_t i = 1; i < items.items.size(); ++i) {
        const LazItem &item = items.items[i];
        n += item.type == ItemType::Byte14 ? item.size : item.type == ItemType::RgbNir14 ? 2 : 1;
    }
    return n;
}

// The layer sizes of a chunk, after checking its frame: the first record
// raw, the point count, sizes that add up to the rest of the chunk.
std::vector<std::uint32_t> chunk_layers(const LazItems &items, const std::uint8_t *chunk, std::size_t bytes,
                                        const std::uint8_t *firstRecord, std::size_t length, std::uint64_t points) {
    const std::size_t layers = layer_count(items);
    const std::size_t head = length + 4 + 4 * layers;
    EXPECT_GE(bytes, head);
    if (bytes < head) return {};
    EXPECT_EQ(std::memcmp(chunk, firstRecord, length), 0) << "the first record is stored as it is";
    EXPECT_EQ(tessvane::load<std::uint32_t>(chunk + length), points);
    std::vector<std::uint32_t> sizes(layers);
    std::uint64_t total = head;
    for (std::size_t i = 0; i < layers; ++i) total += sizes[i] = tessvane::load<std::uint32_t>(chunk + length + 4 + 4 * i);
    EXPECT_EQ(total, bytes) << "the layers fill the chunk";
    return sizes;
}

struct RoundTripCase {
    int format;
    std::uint16_t extraBytes;
    std::size_t points;
    std::uint32_t chunkSize;
    Shape shape;
    unsigned version;
};

const RoundTripCase round_trips[] = {
    {6, 0, 1, 50000, Shape::Survey, 3},    {6, 0, 2500, 1000, Shape::Drawn, 3},  {6, 2, 2500, 1000, Shape::Survey, 3},
    {7, 0, 2500, 1000, Shape::Survey, 3},  {7, 4, 2500, 777, Shape::Drawn, 3},   {8, 0, 2500, 1000, Shape::Survey, 3},
    {8, 3, 2000, 50000, Shape::Drawn, 3},  {9, 0, 2500, 1000, Shape::Survey, 3}, {9, 1, 2000, 500, Shape::Drawn, 3},
    {10, 0, 2500, 1000, Shape::Drawn, 3},  {10, 5, 2500, 999, Shape::Survey, 3}, {7, 2, 2500, 1000, Shape::Survey, 4},
    {10, 3, 2000, 1000, Shape::Drawn, 4},  {8, 1, 1, 50000, Shape::Drawn, 4},    {10, 2, 300, 1000, Shape::Flat, 3},
    {6, 0, 300, 128, Shape::Flat, 3},      {9, 0, 0, 50000, Shape::Drawn, 3},
};

class LayeredRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LayeredRoundTrip, RecordsComeBackAsWritten) {
    const RoundTripCase &c = GetParam();
    const Records r = make_records(c.format, c.extraBytes, c.points, c.shape, 17 + c.format * 5 + c.extraBytes);
    const LazItems items = items_for(c.format, r.length, c.chunkSize, c.version);
    const auto pointData = encode_point_data(items, r.bytes.data(), r.count, r.length, data_start);
    std::vector<std::uint8_t> file(data_start + pointData.size(), 0);
    std::copy(pointData.begin(), pointData.end(), file.begin() + data_start);

    const ChunkTable table = read_chunk_table(memory_reader(file), file.size(), data_start, r.count, items);
    ASSERT_EQ(table.chunks.size(), (c.points + c.chunkSize - 1) / c.chunkSize);
    std::vector<std::uint8_t> records(r.bytes.size());
    for (const Chunk &chunk : table.chunks) {
        const std::uint8_t *first = r.bytes.data() + chunk.firstPoint * r.length;
        const auto sizes = chunk_layers(items, file.data() + chunk.offset, chunk.bytes, first, r.length, chunk.points);
        ASSERT_FALSE(sizes.empty());
        EXPECT_GT(sizes[0], 0u) << "channel, returns and XY: always written";
        EXPECT_GT(sizes[1], 0u) << "Z: always written";
        if (c.shape == Shape::Flat) {
            for (std::size_t i = 2; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 0u) << "layer " << i << " never changes";
        }
        decode_chunk(items, file.data() + chunk.offset, chunk.bytes, chunk.points,
                     records.data() + chunk.firstPoint * r.length, r.length);
    }
    EXPECT_EQ(records, r.bytes);
}

const char *shape_name(Shape s) { return s == Shape::Drawn ? "drawn" : s == Shape::Survey ? "survey" : "flat"; }

INSTANTIATE_TEST_SUITE_P(Formats, LayeredRoundTrip, ::testing::ValuesIn(round_trips), [](const auto &info) {
    const RoundTripCase &c = info.param;
    return "format" + std::to_string(c.format) + "_extra" + std::to_string(c.extraBytes) + "_points" +
           std::to_string(c.points) + "_chunks" + std::to_string(c.chunkSize) + "_" + shape_name(c.shape) + "_v" +
           std::to_string(c.version);
});

// A chunk of one point: the record, the count, then only the two layers
// that are always written, each the four bytes of an empty stream.
TEST(LayeredChunk, OnePointKeepsOnlyTheEmptyXyAndZStreams) {
    const Records r = make_records(10, 3, 1, Shape::Drawn, 5);
    const LazItems items = standard_items(10, static_cast<unsigned>(r.length));
    std::vector<std::uint8_t> chunk;
    encode_chunk(items, r.bytes.data(), 1, r.length, chunk);
    const auto sizes = chunk_layers(items, chunk.data(), chunk.size(), r.bytes.data(), r.length, 1);
    ASSERT_EQ(sizes.size(), point14_layers + 2 + 1 + 3);
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], i < 2 ? 4u : 0u) << "layer " << i;

    std::vector<std::uint8_t> none;
    encode_chunk(items, r.bytes.data(), 0, r.length, none);
    EXPECT_TRUE(none.empty());
}

// A colour that is not a grey is coded even when it never changes: the
// layer stays. A grey that never changes leaves it empty.
TEST(LayeredChunk, ColourLayerStaysForAnUnchangingColourThatIsNotGrey) {
    for (const bool grey : {true, false}) {
        Records r = make_records(7, 0, 50, Shape::Flat, 3);
        for (std::size_t i = 0; i < r.count; ++i) {
            std::uint8_t *rgb = r.bytes.data() + i * r.length + 30;
            tessvane::store<std::uint16_t>(rgb, 1000);
            tessvane::store<std::uint16_t>(rgb + 2, grey ? 1000 : 2000);
            tessvane::store<std::uint16_t>(rgb + 4, 1000);
        }
        const LazItems items = standard_items(7, static_cast<unsigned>(r.length));
        std::vector<std::uint8_t> chunk;
        encode_chunk(items, r.bytes.data(), r.count, r.length, chunk);
        const auto sizes = chunk_layers(items, chunk.data(), chunk.size(), r.bytes.data(), r.length, r.count);
        ASSERT_EQ(sizes.size(), point14_layers + 1);
        EXPECT_EQ(sizes[point14_layers] == 0, grey) << (grey ? "grey" : "colour");
        std::vector<std::uint8_t> back(r.bytes.size());
        decode_chunk(items, chunk.data(), chunk.size(), r.count, back.data(), r.length);
        EXPECT_EQ(back, r.bytes);
    }
}

// GPS times the coder treats specially, in one channel: a difference that
// fits 32 bits after one of 0, multiples of the last difference (small,
// large, past 500, negative, past -10, a ratio past the 32-bit range),
// repeats, jumps to new sequences and back to older ones, NaNs, and -0
// after +0 (equal as doubles: kept as written all the same).
TEST(LayeredChunk, SpecialTimesComeBackBitForBit) {
    Records r = make_records(6, 0, 40, Shape::Flat, 9);
    const std::uint64_t t = 0x41A7D78400000000ull;  // 1e8
    const std::uint64_t times[] = {t,
                                   t + 1,
                                   t + 1 + 2147483600,  // a ratio of 2147483600 to the last difference, 1
                                   t + 1 + 2147483600 - 2147483000,
                                   t + 5,
                                   t + 5 - 2147483647,
                                   t,
                                   t,
                                   t + 3,
                                   t + 6,
                                   t + 9,
                                   t + 12,
                                   t + 12 + 4000,  // 1000 times the last difference
                                   t + 12 + 4000 + 3 * 700,
                                   t + 12 + 4000 - 3 * 7,
                                   t + 12 + 4000 - 3 * 7 - 3 * 11,
                                   t + (1ull << 40),
                                   t + 20,
                                   t + (1ull << 41),
                                   t + (1ull << 40) + 9,
                                   t + (1ull << 42),
                                   t + (1ull << 43),
                                   t + (1ull << 44),
                                   t + 21,
                                   0x7FF8000000000001ull,  // NaN, twice
                                   0x7FF8000000000001ull,
                                   0,  // +0, then -0
                                   0x8000000000000000ull,
                                   0x8000000000000000ull,
                                   0};
    for (std::size_t i = 0; i < std::size(times); ++i) tessvane::store(r.bytes.data() + i * r.length + 22, times[i]);
    const LazItems items = standard_items(6, static_cast<unsigned>(r.length));
    std::vector<std::uint8_t> chunk;
    encode_chunk(items, r.bytes.data(), r.count, r.length, chunk);
    std::vector<std::uint8_t> back(r.bytes.size());
    decode_chunk(items, chunk.data(), chunk.size(), r.count, back.data(), r.length);
    EXPECT_EQ(back, r.bytes);
}

std::uint64_t fnv1a64(const std::uint8_t *bytes, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Point data written here and, checked once by hand, by the field's
// reference encoder (version 3.5.0, same records, same chunk size):
// FNV-1a (64 bits) of the chunks and the chunk table, that is the point
// data area without its first 8 bytes (the table's offset, which depends on
// where the point data starts).
struct PinnedCase {
    int format;
    std::uint16_t extraBytes;
    std::size_t points;
    std::uint32_t chunkSize;
    Shape shape;
    bool specialTimes;  // the first records in channel 1, with times the coder treats specially
    std::uint64_t fnv;
};

const PinnedCase pinned[] = {
    {10, 3, 5000, 1000, Shape::Survey, true, 0xb97f03f332c3f5f0ull},
    {7, 0, 5000, 50000, Shape::Survey, false, 0x2869a6f9cfb80361ull},
    {6, 0, 3000, 500, Shape::Drawn, false, 0xfc26082ba792cf81ull},
};

TEST(LayeredPinned, PointDataIsTheReferenceEncodersBytes) {
    for (const auto &c : pinned) {
        Records r = make_records(c.format, c.extraBytes, c.points, c.shape, 41 + c.format);
        if (c.specialTimes) {
            const std::uint64_t t = 0x41A7D78400000000ull;  // 1e8
            // A ratio past the 32-bit range (2147483600 to 1), multiples large and
            // negative, repeats, new sequences and returns to older ones, NaNs.
            const std::uint64_t times[] = {t, t + 1, t + 1 + 2147483600, t + 1 + 600, t + 5, t + 5 - 2147483647,
                                           t, t, t + 3, t + 6, t + 9, t + 12, t + 4012, t + 6112, t + 4000,
                                           t + (1ull << 40), t + 20, t + (1ull << 41), t + (1ull << 40) + 9,
                                           t + (1ull << 42), t + (1ull << 43), t + (1ull << 44), t + 21,
                                           0x7FF8000000000001ull, 0x7FF8000000000001ull};
            for (std::size_t i = 0; i < std::size(times); ++i) {
                std::uint8_t *rec = r.bytes.data() + i * r.length;
                tessvane::store(rec + 22, times[i]);
                rec[15] = static_cast<std::uint8_t>((rec[15] & 0xCF) | 0x10);
            }
        }
        const LazItems items =
            standard_items(static_cast<unsigned>(c.format), static_cast<unsigned>(r.length), c.chunkSize);
        const auto data = encode_point_data(items, r.bytes.data(), r.count, r.length, data_start);
        EXPECT_EQ(fnv1a64(data.data() + 8, data.size() - 8), c.fnv)
            << "format " << c.format << ": 0x" << std::hex << fnv1a64(data.data() + 8, data.size() - 8);
    }
}

struct ItemListCase {
    unsigned format;
    unsigned recordLength;
    std::vector<LazItem> items;
};

const ItemListCase item_lists[] = {
    {6, 30, {{ItemType::Point14, 30, 3}}},
    {6, 33, {{ItemType::Point14, 30, 3}, {ItemType::Byte14, 3, 3}}},
    {7, 36, {{ItemType::Point14, 30, 3}, {ItemType::Rgb14, 6, 3}}},
    {8, 38, {{ItemType::Point14, 30, 3}, {ItemType::RgbNir14, 8, 3}}},
    {8, 41, {{ItemType::Point14, 30, 3}, {ItemType::RgbNir14, 8, 3}, {ItemType::Byte14, 3, 3}}},
    {9, 59, {{ItemType::Point14, 30, 3}, {ItemType::WavePacket14, 29, 3}}},
    {10, 67, {{ItemType::Point14, 30, 3}, {ItemType::RgbNir14, 8, 3}, {ItemType::WavePacket14, 29, 3}}},
    {10, 68, {{ItemType::Point14, 30, 3}, {ItemType::RgbNir14, 8, 3}, {ItemType::WavePacket14, 29, 3},
              {ItemType::Byte14, 1, 3}}},
};

TEST(LayeredItems, FormatsSixToTenGetTheListEncodersWrite) {
    for (const auto &c : item_lists) {
        const LazItems items = standard_items(c.format, c.recordLength, 1234);
        EXPECT_EQ(items.compressor, compressor::layered_chunked);
        EXPECT_EQ(items.chunkSize, 1234u);
        ASSERT_EQ(items.items.size(), c.items.size()) << "format " << c.format;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(items.items[i].type, c.items[i].type) << "format " << c.format << " item " << i;
            EXPECT_EQ(items.items[i].size, c.items[i].size) << "format " << c.format << " item " << i;
            EXPECT_EQ(items.items[i].version, c.items[i].version) << "format " << c.format << " item " << i;
        }
        EXPECT_NO_THROW(check_items_match_format(items, c.format, c.recordLength));

        // The VLR: version 3.5.0, options 0, no special EVLRs (-1, -1).
        const auto vlr = write_laz_vlr(items);
        ASSERT_EQ(vlr.size(), 34 + 6 * c.items.size());
        EXPECT_EQ(tessvane::load<std::uint16_t>(vlr.data()), 3u);
        EXPECT_EQ(vlr[4], 3u);
        EXPECT_EQ(vlr[5], 5u);
        EXPECT_EQ(tessvane::load<std::uint16_t>(vlr.data() + 6), 0u);
        EXPECT_EQ(tessvane::load<std::uint32_t>(vlr.data() + 8), 0u);
        EXPECT_EQ(tessvane::load<std::int64_t>(vlr.data() + 16), -1);
        EXPECT_EQ(tessvane::load<std::int64_t>(vlr.data() + 24), -1);
        const LazItems back = parse_laz_vlr(vlr.data(), vlr.size());
        EXPECT_EQ(write_laz_vlr(back), vlr);
    }
    EXPECT_THROW(standard_items(7, 35), LazError);
    EXPECT_THROW(standard_items(11, 40), LazError);
}

struct RefusalCase {
    const char *what;
    std::vector<LazItem> items;
    std::size_t recordLength;
    const char *message;
};

const RefusalCase refusals[] = {
    {"version 2", {{ItemType::Point14, 30, 2}}, 30, "encoded in versions 3 and 4, not the item POINT14"},
    {"RGB14 first", {{ItemType::Rgb14, 6, 3}, {ItemType::Point14, 30, 3}}, 36, "starts with a POINT14 item"},
    {"GPSTIME11 after POINT14", {{ItemType::Point14, 30, 3}, {ItemType::GpsTime11, 8, 3}}, 38,
     "cannot hold the item GPSTIME11"},
    {"RGB14 of 5 bytes", {{ItemType::Point14, 30, 3}, {ItemType::Rgb14, 5, 3}}, 35,
     "RGB14 (5 bytes, version 3) takes 6"},
    {"records longer than the items", {{ItemType::Point14, 30, 3}, {ItemType::Byte14, 2, 3}}, 36,
     "the LAZ items take 32 bytes, the records 36"},
};

TEST(LayeredItems, ListsThatAreNotEncodedAreRefused) {
    for (const auto &c : refusals) {
        LazItems items;
        items.compressor = compressor::layered_chunked;
        items.items = c.items;
        const std::vector<std::uint8_t> records(3 * c.recordLength, 1);
        std::vector<std::uint8_t> out;
        try {
            encode_chunk(items, records.data(), 3, c.recordLength, out);
            ADD_FAILURE() << c.what << ": encoded";
        } catch (const LazError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// The field's LAS 1.4 sample (format 8 and 3 extra bytes, item version 3,
// chunks of 50,000): each chunk decoded and encoded again is the chunk's
// own bytes.
TEST(LayeredSampleEncoded, EveryChunkIsWrittenAgainByteForByte) {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) GTEST_SKIP() << "no LAZ sample folder (laz beside LAS_SAMPLE_DIR)";
    const auto file = testsupport::read_bytes(*dir + "/las_with_several_extra_byte_bloc.laz");
    if (file.empty()) GTEST_SKIP() << "no las_with_several_extra_byte_bloc.laz in " << *dir;
    const LazFileLayout layout = read_laz_layout(memory_reader(file), file.size());
    const ChunkTable table = read_chunk_table(memory_reader(file), layout.dataEnd, layout.offsetToPointData,
                                              layout.pointCount, layout.items);
    ASSERT_EQ(table.chunks.size(), 14u);
    std::vector<std::uint8_t> records, chunk;
    for (std::size_t i = 0; i < table.chunks.size(); ++i) {
        const Chunk &c = table.chunks[i];
        records.resize(c.points * layout.recordLength);
        decode_chunk_at(layout, table, i, memory_reader(file), records.data());
        chunk.clear();
        encode_chunk(layout.items, records.data(), c.points, layout.recordLength, chunk);
        ASSERT_EQ(chunk.size(), c.bytes) << "chunk " << i;
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), file.begin() + static_cast<std::ptrdiff_t>(c.offset)))
            << "chunk " << i;
    }
}

}  // namespace
}  // namespace tessvane::laz
