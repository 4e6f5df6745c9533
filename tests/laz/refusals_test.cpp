// Damaged, truncated and inconsistent LAZ input: each refused with a
// LazError saying what is wrong, naming the chunk where there is one.
#include "laz/chunk_decoder.h"
#include "laz/chunk_encoder.h"
#include "laz/chunk_table.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "laz/laszip_vlr.h"
#include "laz/laz_error.h"
#include "laz/laz_file.h"
#include "laz_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessvane::laz {
namespace {

// Runs `body`, expecting a LazError whose message contains `words`.
void expect_refusal(const std::function<void()> &body, const std::string &words, const std::string &label) {
    try {
        body();
        ADD_FAILURE() << label << ": accepted, expected a refusal saying \"" << words << "\"";
    } catch (const LazError &e) {
        EXPECT_NE(std::string(e.what()).find(words), std::string::npos)
            << label << ": \"" << e.what() << "\" does not say \"" << words << "\"";
    }
}

// ------------------------------------------------------------------ the VLR

std::vector<std::uint8_t> format3_vlr() { return write_laz_vlr(standard_items(3, 34)); }

struct VlrCase {
    const char *label;
    std::function<void(std::vector<std::uint8_t> &)> damage;
    const char *message;
};

void set_u16(std::vector<std::uint8_t> &p, std::size_t at, std::uint16_t v) {
    tessvane::store<std::uint16_t>(p.data() + at, v);
}

// Items start at byte 34, six bytes each: type, size, version.
const VlrCase vlr_cases[] = {
    {"unknown item type", [](auto &p) { set_u16(p, 34 + 6, 15); }, "unknown item type 15 as item 2"},
    {"item type no one writes", [](auto &p) { set_u16(p, 34 + 6, 3); },
     "item 2 (LONG), an item type no compressor writes"},
    {"POINT10 of 19 bytes", [](auto &p) { set_u16(p, 34 + 2, 19); }, "item 1 (POINT10) a size of 19 bytes, not 20"},
    {"BYTE of no bytes", [](auto &p) { set_u16(p, 34 + 6, 0); set_u16(p, 34 + 8, 0); },
     "a size of 0 bytes, not at least 1"},
    {"POINT10 version 3", [](auto &p) { set_u16(p, 34 + 4, 3); }, "item 1 (POINT10) in version 3"},
    {"WAVEPACKET13 version 3", [](auto &p) { set_u16(p, 34 + 12, 9); set_u16(p, 34 + 14, 29); set_u16(p, 34 + 16, 3); },
     "(WAVEPACKET13) in version 3"},
    {"no compression", [](auto &p) { set_u16(p, 0, 0); }, "compressor 0"},
    {"unknown compressor", [](auto &p) { set_u16(p, 0, 4); }, "unknown compressor 4"},
    {"unknown coder", [](auto &p) { set_u16(p, 2, 1); }, "unknown coder 1"},
    {"count beyond the payload", [](auto &p) { set_u16(p, 32, 4); },
     "lists 4 items, which take 58 bytes, but holds 52"},
    {"no items", [](auto &p) { set_u16(p, 32, 0); p.resize(34); }, "lists no items"},
    {"cut short", [](auto &p) { p.resize(20); }, "holds 20 bytes, fewer than the 34"},
    {"LAS 1.4 item among older", [](auto &p) { set_u16(p, 34 + 12, 11); }, "mixes LAS 1.4 items with older ones"},
    {"layered compressor, older items", [](auto &p) { set_u16(p, 0, 3); }, "layered compressor for items"},
    {"version 0", [](auto &p) { p[4] = 0; }, "names compressor version 0.2r0, which no compressor wrote"},
    {"version 5", [](auto &p) { p[4] = 5; }, "names compressor version 5.2r0"},
    {"special EVLR count -2", [](auto &p) { p[16] = 0xFE; }, "gives -2 special EVLRs at offset -1"},
    {"special EVLR offset without a count", [](auto &p) { std::fill(p.begin() + 24, p.begin() + 32, 0); },
     "gives -1 special EVLRs at offset 0"},
};

TEST(LazVlr, RefusesWhatItCannotDecode) {
    for (const auto &c : vlr_cases) {
        auto payload = format3_vlr();
        c.damage(payload);
        expect_refusal([&] { parse_laz_vlr(payload.data(), payload.size()); }, c.message, c.label);
    }
    LazItems las14;
    las14.compressor = compressor::pointwise_chunked;
    las14.items = {{ItemType::Point14, 30, 3}, {ItemType::RgbNir14, 8, 3}};
    const auto payload = write_laz_vlr(las14);
    expect_refusal([&] { parse_laz_vlr(payload.data(), payload.size()); }, "only compressed in layers",
                   "LAS 1.4 items, chunked compressor");
}

TEST(LazVlr, ReadsBackWhatIsWritten) {
    LazItems items = standard_items(5, 70, 1234);
    items.versionMajor = 3;
    items.versionMinor = 4;
    items.versionRevision = 3;
    items.options = 0x10;
    items.specialEvlrCount = 2;
    items.specialEvlrOffset = 99999;
    const auto payload = write_laz_vlr(items);
    EXPECT_EQ(payload.size(), 34u + 6u * 5u);
    const LazItems back = parse_laz_vlr(payload.data(), payload.size());
    EXPECT_EQ(back.compressor, items.compressor);
    EXPECT_EQ(back.versionMajor, 3);
    EXPECT_EQ(back.versionMinor, 4);
    EXPECT_EQ(back.versionRevision, 3);
    EXPECT_EQ(back.options, 0x10u);
    EXPECT_EQ(back.chunkSize, 1234u);
    EXPECT_EQ(back.specialEvlrCount, 2);
    EXPECT_EQ(back.specialEvlrOffset, 99999);
    ASSERT_EQ(back.items.size(), 5u);
    EXPECT_EQ(back.items[4].type, ItemType::Byte);
    EXPECT_EQ(back.items[4].size, 7);
    EXPECT_EQ(back.point_size(), 70u);
    EXPECT_EQ(item_type_name(12), "RGBNIR14");
    EXPECT_EQ(item_type_name(40), "item type 40");
}

TEST(LazItemsForFormat, AcceptEachFormatsItemsAndRefuseOthers) {
    static constexpr unsigned base[6] = {20, 28, 26, 34, 57, 63};
    for (unsigned format = 0; format <= 5; ++format)
        for (const unsigned length : {base[format], base[format] + 3}) {
            EXPECT_NO_THROW(check_items_match_format(standard_items(format, length), format, length)) << format;
        }
    LazItems las14;
    las14.compressor = compressor::layered_chunked;
    las14.items = {{ItemType::Point14, 30, 3}, {ItemType::RgbNir14, 8, 3}, {ItemType::Byte14, 3, 3}};
    EXPECT_NO_THROW(check_items_match_format(las14, 8, 41));

    struct Case {
        LazItems items;
        unsigned format, length;
        const char *message;
    };
    const Case cases[] = {
        {standard_items(1, 28), 3, 34,
         "do not make up point format 3 records of 34 bytes, which take POINT10(20), GPSTIME11(8), RGB12(6)"},
        {standard_items(1, 28), 1, 30, "records of 30 bytes"},
        {standard_items(1, 31), 1, 30, "BYTE(3)"},
        {standard_items(0, 20), 0, 19, "record length 19 is shorter than the 20 bytes of point format 0"},
        {standard_items(0, 20), 11, 20, "point format 11 has no LAZ item list"},
        {las14, 7, 41, "do not make up point format 7"},
    };
    for (const auto &c : cases)
        expect_refusal([&] { check_items_match_format(c.items, c.format, c.length); }, c.message, c.message);
}

// -------------------------------------------------------- the chunk table

constexpr std::uint64_t data_start = 300;
constexpr std::size_t record_length = 28;

// Format 1 point data in three chunks of 100 points, after `data_start` bytes.
struct SmallFile {
    LazItems items = standard_items(1, record_length, 100);
    std::vector<std::uint8_t> records = synthetic_records(1, record_length, 300, 5);
    std::vector<std::uint8_t> file;
    std::uint64_t tableOffset = 0;

    SmallFile() {
        file.assign(data_start, 0);
        const auto data = encode_point_data(items, records.data(), 300, record_length, data_start);
        file.insert(file.end(), data.begin(), data.end());
        tableOffset = static_cast<std::uint64_t>(tessvane::load<std::int64_t>(file.data() + data_start));
    }
    ChunkTable table(std::uint64_t points = 300) const {
        return read_chunk_table(memory_reader(file), file.size(), data_start, points, items);
    }
    // The sizes the table lists.
    std::vector<ChunkSizes> sizes() const {
        std::vector<ChunkSizes> out;
        for (const auto &c : table().chunks)
            out.push_back({static_cast<std::uint32_t>(c.points), static_cast<std::uint32_t>(c.bytes)});
        return out;
    }
    void replace_table(const std::vector<std::uint8_t> &table) {
        file.resize(tableOffset);
        file.insert(file.end(), table.begin(), table.end());
    }
    LazFileLayout layout() const {
        LazFileLayout l;
        l.offsetToPointData = data_start;
        l.pointFormat = 1;
        l.recordLength = record_length;
        l.pointCount = 300;
        l.dataEnd = file.size();
        l.items = items;
        return l;
    }
};

TEST(ChunkTable, ReadsTheChunksOfAGoodFile) {
    const SmallFile f;
    const ChunkTable table = f.table();
    EXPECT_EQ(table.tableOffset, f.tableOffset);
    ASSERT_EQ(table.chunks.size(), 3u);
    EXPECT_EQ(table.chunks[0].offset, data_start + 8);
    EXPECT_EQ(table.chunks[2].offset + table.chunks[2].bytes, f.tableOffset);
    EXPECT_EQ(table.chunks[2].firstPoint, 200u);
    EXPECT_EQ(table.chunks[2].points, 100u);
}

TEST(ChunkTable, RefusesTablesThatDoNotFitThePointData) {
    struct Case {
        const char *label;
        std::function<void(SmallFile &)> damage;
        std::uint64_t points;
        const char *message;
    };
    auto setOffset = [](SmallFile &f, std::int64_t v) { tessvane::store<std::int64_t>(f.file.data() + data_start, v); };
    auto setCount = [](SmallFile &f, std::uint32_t v) {
        tessvane::store<std::uint32_t>(f.file.data() + f.tableOffset + 4, v);
    };
    const Case cases[] = {
        {"offset past the end", [&](SmallFile &f) { setOffset(f, static_cast<std::int64_t>(f.file.size()) + 100); },
         300, "lies outside the point data"},
        {"offset before the chunks", [&](SmallFile &f) { setOffset(f, 12); }, 300,
         "chunk table offset 12 lies outside"},
        {"offset -1, garbage at the end", [&](SmallFile &f) { setOffset(f, -1); }, 300, "lies outside the point data"},
        {"offset pointing at itself", [&](SmallFile &f) { setOffset(f, data_start); }, 300,
         "the chunk table is missing"},
        {"version 1", [](SmallFile &f) { f.file[f.tableOffset] = 1; }, 300, "version 1, not 0"},
        {"more chunks than bytes", [&](SmallFile &f) { setCount(f, 0xFFFFFFFFu); }, 300,
         "lists 4294967295 chunks, more than the"},
        {"points for more chunks", [](SmallFile &) {}, 1000, "lists 3 chunks; 1000 points in chunks of 100 take 10"},
        {"entries cut short", [](SmallFile &f) { f.file.resize(f.tableOffset + 9); }, 300,
         "the chunk table is truncated"},
        {"a chunk past the table",
         [](SmallFile &f) {
             auto sizes = f.sizes();
             sizes[1].bytes += 1000;
             f.replace_table(encode_chunk_table(sizes, false));
         },
         300, "chunk 2 of 3 has"},
        {"point data too short", [](SmallFile &f) { f.file.resize(data_start + 5); }, 300,
         "too short for the chunk table offset"},
    };
    for (const auto &c : cases) {
        SmallFile f;
        c.damage(f);
        expect_refusal([&] { f.table(c.points); }, c.message, c.label);
    }
}

TEST(ChunkTable, RefusesVariableChunksThatDoNotAddUp) {
    SmallFile f;
    auto sizes = f.sizes();
    f.items.chunkSize = variable_chunk_size;
    for (auto &s : sizes) s.points = 100;
    sizes[2].points = 99;
    f.replace_table(encode_chunk_table(sizes, true));
    expect_refusal([&] { f.table(); }, "its header counts 300 points but its chunk table lists 299", "short by one");
    sizes[1].points = 0;
    sizes[2].points = 200;
    f.replace_table(encode_chunk_table(sizes, true));
    expect_refusal([&] { f.table(); }, "chunk 2 of 3 holds no points", "empty chunk");
    sizes[1].points = 101;
    sizes[2].points = 100;
    f.replace_table(encode_chunk_table(sizes, true));
    expect_refusal([&] { f.table(); }, "its header counts 300 points but its chunk table lists 301", "one too many");
}

// ------------------------------------------------------------ the chunks

TEST(ChunkDecoder, RefusesDamagedChunksNamingThem) {
    const SmallFile f;
    const LazFileLayout layout = f.layout();
    std::vector<std::uint8_t> records(300 * record_length);
    struct Case {
        const char *label;
        std::function<void(ChunkTable &)> damage;
        const char *message;
    };
    const Case cases[] = {
        {"truncated", [](ChunkTable &t) { t.chunks[1].bytes -= 20; }, "chunk 2 of 3 at offset"},
        {"truncated, what", [](ChunkTable &t) { t.chunks[1].bytes -= 20; }, "the chunk is truncated or damaged: point"},
        {"shorter than a point", [](ChunkTable &t) { t.chunks[2].bytes = 10; }, "chunk 3 of 3 at offset"},
        {"shorter than a point, what", [](ChunkTable &t) { t.chunks[2].bytes = 10; },
         "holds 10 bytes, fewer than its first point's 28"},
        {"no coded points", [](ChunkTable &t) { t.chunks[0].bytes = record_length + 2; }, "ends after its first point"},
        {"past the data", [](ChunkTable &t) { t.chunks[2].bytes = 1u << 30; }, "chunk 3 of 3 at offset"},
    };
    for (const auto &c : cases) {
        ChunkTable table = f.table();
        c.damage(table);
        std::size_t index = 0;
        while (index < 3 && table.chunks[index].bytes == f.table().chunks[index].bytes) ++index;
        expect_refusal([&] { decode_chunk_at(layout, table, index, memory_reader(f.file), records.data()); }, c.message,
                       c.label);
    }
    // Items that do not make up the records.
    const ChunkTable table = f.table();
    const Chunk &first = table.chunks[0];
    expect_refusal(
        [&] { decode_chunk(f.items, f.file.data() + first.offset, first.bytes, 100, records.data(), 30); },
        "the LAZ items take 28 bytes, the records 30", "record length");
}

// Damage anywhere in a chunk ends in a refusal or in wrong records, never
// in a crash or a read outside the chunk.
TEST(ChunkDecoder, SurvivesDamageAnywhere) {
    for (const unsigned format : {1u, 3u, 5u}) {
        static constexpr std::size_t lengths[6] = {20, 28, 26, 34, 57, 63};
        const std::size_t length = lengths[format] + 2;
        const LazItems items = standard_items(format, static_cast<unsigned>(length));
        const auto records = synthetic_records(format, length, 400, format);
        std::vector<std::uint8_t> chunk;
        encode_chunk(items, records.data(), 400, length, chunk);
        std::vector<std::uint8_t> out(400 * length);
        TestRandom rnd(format);
        for (int trial = 0; trial < 60; ++trial) {
            auto damaged = chunk;
            const std::size_t at = length + rnd.below(static_cast<std::uint32_t>(damaged.size() - length));
            damaged[at] = static_cast<std::uint8_t>(trial % 2 ? ~damaged[at] : rnd.below(256));
            if (trial % 3 == 0) damaged.resize(at + 1);
            try {
                decode_chunk(items, damaged.data(), damaged.size(), 400, out.data(), length);
            } catch (const LazError &) {
            }
        }
    }
}

}  // namespace
}  // namespace tessvane::laz
