// tessvane-move with LAZ on either side: the field's own LAZ files decoded to
// their LAS twins, round trips LAS -> LAZ -> LAS byte for byte for every
// point format 0-10, a move
// through LAZ giving the same records as the same move of LAS, damaged
// chunks refused, and the report's forms and sizes.
#include "expected_move.h"
#include "run_move.h"
#include "base/le_bytes.h"
#include "fixtures/las_fixture.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

using movetest::read_json;
using movetest::tessvane_move;

std::uint32_t offset_to_data(const Bytes &file) {
    std::uint32_t v;
    std::memcpy(&v, file.data() + 96, sizeof v);
    return v;
}

class LazSamples : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        const auto dir = testsupport::laz_sample_dir();
        if (!dir) GTEST_SKIP() << "no laz folder beside LAS_SAMPLE_DIR: the LAZ samples are not here";
        dir_ = *dir;
    }
    std::string dir_;
};

TEST_P(LazSamples, DecodeToTheirTwinsAndEncodeBackToTheSameRecords) {
    const std::string name = GetParam();
    const std::string twin = dir_ + "/" + (name.find("compressor-version") != std::string::npos ? "simple" : name) + ".las";
    TempDir dir;
    auto r = tessvane_move({"-o", dir / "out.las", dir_ + "/" + name + ".laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes decoded = testsupport::read_bytes(dir / "out.las");
    const Bytes expected = testsupport::read_bytes(twin);
    ASSERT_EQ(decoded.size(), expected.size());
    // Records and VLRs always; the whole file where the twin's header was
    // written by the same tool.
    EXPECT_TRUE(std::equal(decoded.begin() + offset_to_data(decoded), decoded.end(), expected.begin() + offset_to_data(expected)));
    if (name.rfind("autzen", 0) == 0) {
        EXPECT_EQ(decoded, expected);
    }

    r = tessvane_move({"-o", dir / "again.laz", twin});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tessvane_move({"-o", dir / "back.las", dir / "again.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "back.las"), expected);
}

INSTANTIATE_TEST_SUITE_P(WithTwins, LazSamples,
                         ::testing::Values("autzen_v1.2_f0", "autzen_v1.2_f1", "autzen_v1.2_f2", "autzen_v1.2_f3",
                                           "autzen_v1.3_f4", "autzen_v1.3_f5", "simple", "autzen_trim",
                                           "simple-laszip-compressor-version-1.2r0"),
                         [](const auto &info) {
                             std::string n = info.param;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

struct RoundTrip {
    int minor;
    int format;
    std::size_t points;
    std::uint32_t chunk;
};

void PrintTo(const RoundTrip &c, std::ostream *os) {
    *os << "LAS 1." << c.minor << " format " << c.format << ", " << c.points << " points, chunks of " << c.chunk;
}

// A VLR with a payload of `payload` bytes (of the generator's pattern) at `at`.
void write_vlr(std::uint8_t *at, std::uint16_t payload) {
    std::memset(at, 0, 54);
    std::memcpy(at + 2, "TessvaneTest", 12);
    at[18] = 7;
    std::memcpy(at + 20, &payload, 2);
    std::memcpy(at + 22, "a record before the points", 26);
}

class LazRoundTrips : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LazRoundTrips, LasToLazToLasIsByteExactAndAMoveThroughLazMatchesTheLasMove) {
    const RoundTrip c = GetParam();
    lasfixture::Layout layout;
    layout.versionMinor = c.minor;
    layout.format = c.format;
    layout.extraBytes = 3;
    layout.gapBytes = 54 + 10 + 7;  // a VLR of 10 bytes, then 7 bytes of no VLR
    layout.variableLengthRecords = 1;
    if (c.minor >= 4) {
        layout.evlrCount = 1;
        layout.evlrBytes = 40;
    }
    if (c.minor == 3) layout.waveformDataBytes = 300;  // waveform data packets after the records
    Bytes input = lasfixture::make_las(layout, lasfixture::random_points(c.points, 11, layout));
    write_vlr(input.data() + lasfixture::header_size(layout), 10);
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", input);
    const std::string chunk = std::to_string(c.chunk);
    auto r = tessvane_move({"--chunk-size", chunk, "-o", dir / "in.laz", dir / "in.las"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(testsupport::read_bytes(dir / "in.laz").size(), input.size() + 400);
    r = tessvane_move({"-o", dir / "back.las", dir / "in.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "back.las"), input);

    // The same motion: LAS -> LAS, LAS -> LAZ, LAZ -> LAZ, LAZ -> LAS.
    const std::vector<std::string> motion = {"-r", "17.5", "-c", "500500,4000500", "-t", "3.25,-1.5,0.75"};
    auto run = [&](const std::string &in, const std::string &out) {
        std::vector<std::string> args = motion;
        args.insert(args.end(), {"--chunk-size", chunk, "-o", dir / out, dir / in});
        const auto result = tessvane_move(args);
        EXPECT_EQ(result.status, 0) << out << ": " << result.err;
    };
    run("in.las", "moved.las");
    run("in.las", "moved.laz");
    run("in.laz", "moved-again.laz");
    run("in.laz", "moved-from-laz.las");
    const Bytes moved = testsupport::read_bytes(dir / "moved.las");
    EXPECT_EQ(moved, *movetest::expected_move(input, {17.5, 500500, 4000500, 3.25, -1.5, 0.75}));
    EXPECT_EQ(testsupport::read_bytes(dir / "moved-from-laz.las"), moved);
    EXPECT_EQ(testsupport::read_bytes(dir / "moved-again.laz"), testsupport::read_bytes(dir / "moved.laz"));
    r = tessvane_move({"-o", dir / "moved-decoded.las", dir / "moved.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "moved-decoded.las"), moved);
}

std::vector<RoundTrip> round_trips() {
    std::vector<RoundTrip> cases;
    for (int format = 0; format <= 10; ++format) cases.push_back({format <= 3 ? 2 : format <= 5 ? 3 : 4, format, 2500, 1000});
    cases.push_back({4, 1, 2500, 50000});  // one partial chunk, LAS 1.4 with an EVLR
    cases.push_back({2, 3, 1, 50000});     // one point
    cases.push_back({2, 3, 0, 50000});     // no point
    cases.push_back({2, 0, 3000, 1000});   // whole chunks only
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, LazRoundTrips, ::testing::ValuesIn(round_trips()), [](const auto &info) {
    return "v1_" + std::to_string(info.param.minor) + "_f" + std::to_string(info.param.format) + "_" +
           std::to_string(info.param.points) + "pts_chunk" + std::to_string(info.param.chunk);
});

bool is_laz(const std::string &path) {
    const Bytes file = testsupport::read_bytes(path);
    return file.size() > 104 && (file[104] & 0x80) != 0;
}

TEST(LazMove, FolderOutputsKeepTheirFormOrTakeToAndTheReportSaysWhich) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.format = 1;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(500, 1, layout)));
    ASSERT_EQ(tessvane_move({"-o", dir / "b.laz", dir / "a.las"}).status, 0);
    EXPECT_TRUE(is_laz(dir / "b.laz"));
    for (const char *folder : {"keep", "laz", "las"}) ::mkdir((dir / folder).c_str(), 0755);

    auto r = tessvane_move({"-t", "1,0,0", "-o", dir / "keep", dir / "a.las", dir / "b.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(is_laz(dir / "keep/a.las"));
    EXPECT_TRUE(is_laz(dir / "keep/b.laz"));

    r = tessvane_move({"--to=laz", "-t", "1,0,0", "-o", dir / "laz", "--report", dir / "r.json", dir / "a.las", dir / "b.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_laz(dir / "laz/a.laz"));
    EXPECT_TRUE(is_laz(dir / "laz/b.laz"));
    std::ifstream in(dir / "r.json");
    const auto report = nlohmann::json::parse(in);
    for (const auto &entry : report["files"]) {
        const bool fromLas = entry["index"] == 0;
        EXPECT_EQ(entry["input_form"], fromLas ? "las" : "laz");
        EXPECT_EQ(entry["output_form"], "laz");
        EXPECT_EQ(entry["input_bytes"], testsupport::read_bytes(entry["input"]).size());
        EXPECT_EQ(entry["output_bytes"], testsupport::read_bytes(entry["output"]).size());
    }

    r = tessvane_move({"--to=las", "-o", dir / "las", dir / "b.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "las/b.las"), testsupport::read_bytes(dir / "a.las"));

    // Names that clash once --to gives them their extension, and a name that contradicts --to.
    testsupport::write_bytes(dir / "b.las", testsupport::read_bytes(dir / "a.las"));
    r = tessvane_move({"--to=laz", "-o", dir / "laz", dir / "b.las", dir / "b.laz"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("would both be written to"), std::string::npos) << r.err;
    r = tessvane_move({"--to=laz", "-o", dir / "x.las", dir / "a.las"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--to=laz and the output name"), std::string::npos) << r.err;
}

// The generator's `points` points of LAS 1.4 format `format` as dir/a.las,
// made LAZ in chunks of 1000 by tessvane-move as dir/a.laz; its bytes.
Bytes fixture_laz(const TempDir &dir, int format, std::size_t points, std::uint64_t seed) {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = format;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(points, seed, layout)));
    EXPECT_EQ(tessvane_move({"--chunk-size", "1000", "-o", dir / "a.laz", dir / "a.las"}).status, 0);
    return testsupport::read_bytes(dir / "a.laz");
}

TEST(LazMove, WithNoMotionTheChunksAreCopiedAsTheyAreAndADamagedTableIsStillRefused) {
    TempDir dir;
    // The copy is the input, byte for byte: its VLRs where they were, its
    // chunks and chunk table as they were coded.
    const Bytes input = fixture_laz(dir, 7, 3000, 2);
    auto r = tessvane_move({"-o", dir / "copy.laz", "--report", dir / "r.json", dir / "a.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "copy.laz"), input);
    EXPECT_EQ(read_json(dir / "r.json")["files"][0]["pass"], "chunk_copy");

    r = tessvane_move({"-t", "1,0,0", "-o", dir / "moved.laz", "--report", dir / "m.json", dir / "a.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_json(dir / "m.json")["files"][0]["pass"], "compressed_records");

    // A chunk table pointer past the end of the file.
    Bytes bad = input;
    const std::size_t at = offset_to_data(bad);
    for (std::size_t i = 0; i < 8; ++i) bad[at + i] = 0x7F;
    testsupport::write_bytes(dir / "bad.laz", bad);
    r = tessvane_move({"-o", dir / "out.laz", dir / "bad.laz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(testsupport::exists(dir / "out.laz"));
}

TEST(LazMove, ADamagedChunkRefusesTheFileNamingTheChunk) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.format = 3;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(5000, 1, layout)));
    ASSERT_EQ(tessvane_move({"--chunk-size", "1000", "-o", dir / "a.laz", dir / "a.las"}).status, 0);
    Bytes laz = testsupport::read_bytes(dir / "a.laz");
    // Garbage in the middle of the third chunk's coded stream.
    const std::size_t middle = offset_to_data(laz) + 8 + (laz.size() - offset_to_data(laz)) / 2;
    for (std::size_t i = 0; i < 64; ++i) laz[middle + i] ^= 0x5A;
    testsupport::write_bytes(dir / "bad.laz", laz);
    const auto r = tessvane_move({"-t", "1,1,1", "-o", dir / "out.las", dir / "bad.laz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tessvane-move: " + (dir / "bad.laz") + ": chunk "), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::exists(dir / "out.las"));
}

// A header that counts one point fewer than were written: layered chunks
// count their own points, so the last chunk shows the lie and the file is
// refused rather than moved a point short.
TEST(LazMove, AHeaderCountingFewerPointsThanTheChunksHoldIsRefused) {
    TempDir dir;
    Bytes laz = fixture_laz(dir, 6, 2500, 3);
    std::uint64_t count;
    std::memcpy(&count, laz.data() + lasfixture::pointCountField, sizeof count);
    ASSERT_EQ(count, 2500u);
    --count;
    std::memcpy(laz.data() + lasfixture::pointCountField, &count, sizeof count);
    testsupport::write_bytes(dir / "short.laz", laz);
    const auto r = tessvane_move({"-t", "1,1,1", "-o", dir / "out.laz", dir / "short.laz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("chunk 3 of 3 at offset"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("it holds 500 points, its header's count leaves it 499"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::exists(dir / "out.laz"));
}

// LAZ to LAZ by a whole-unit translation keeps each chunk's coded bytes and
// moves only its raw first point, with no chunk decoded: the output is the
// full path's byte for byte (TESSVANE_FULL_LAZ_PATH=1 forces that one), and
// the report names the path each file took: "translated" (no chunk
// decoded), "translated_decoded" (chunks decoded for the box: the header's
// box is not on the stored values' grid, or a chunk's first point lies
// outside it) or "full". With --verify every chunk is decoded and, where
// the fast path kept coded bytes, they are the same bytes: "translated_decoded".
struct TranslatedCase {
    const char *what;
    int minor, format;
    std::size_t points;
    const char *chunks;  // --chunk-size of the LAZ input, or "copc": variable chunks, by way of a COPC file
    std::string translation;
    const char *path;  // what the report says without the variable
    bool offGridBox = false;  // the input's header box nudged off the stored values' grid
    bool understatedBox = false;  // its minimum X on the grid, past the first chunk's first point
};

void PrintTo(const TranslatedCase &c, std::ostream *os) { *os << c.what; }

class TranslatedLaz : public ::testing::TestWithParam<TranslatedCase> {};

TEST_P(TranslatedLaz, IsTheFullPathsBytes) {
    const TranslatedCase &c = GetParam();
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = c.minor;
    layout.format = c.format;
    const bool waveform = c.format == 4 || c.format == 5 || c.format >= 9;
    if (c.minor >= 3 && waveform) layout.waveformDataBytes = 300;  // kept after the chunk table
    if (c.minor == 4) {
        layout.evlrCount = 1;
        layout.evlrBytes = 40;
    }
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(c.points, 9, layout)));
    if (std::string(c.chunks) == "copc") {
        ASSERT_EQ(tessvane_move({"-o", dir / "a.copc.laz", dir / "a.las"}).status, 0);
        ASSERT_EQ(tessvane_move({"--to=laz", "-o", dir / "a.laz", dir / "a.copc.laz"}).status, 0);
    } else {
        ASSERT_EQ(tessvane_move({"--chunk-size", c.chunks, "-o", dir / "a.laz", dir / "a.las"}).status, 0);
    }
    if (c.offGridBox) {
        Bytes laz = testsupport::read_bytes(dir / "a.laz");
        double maxX;
        std::memcpy(&maxX, laz.data() + 179, sizeof maxX);
        maxX = std::nextafter(maxX, INFINITY);
        std::memcpy(laz.data() + 179, &maxX, sizeof maxX);
        testsupport::write_bytes(dir / "a.laz", laz);
    }
    if (c.understatedBox) {
        Bytes laz = testsupport::read_bytes(dir / "a.laz");
        std::int32_t firstX;
        std::memcpy(&firstX, laz.data() + offset_to_data(laz) + 8, sizeof firstX);
        double scale, offset;
        std::memcpy(&scale, laz.data() + 131, sizeof scale);
        std::memcpy(&offset, laz.data() + 155, sizeof offset);
        const double minX = scale * (firstX + 1) + offset;
        std::memcpy(laz.data() + 187, &minX, sizeof minX);
        testsupport::write_bytes(dir / "a.laz", laz);
    }
    auto r = tessvane_move({"-t", c.translation, "--report", dir / "fast.json", "-o", dir / "fast.laz", dir / "a.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
    r = tessvane_move({"-t", c.translation, "--report", dir / "full.json", "-o", dir / "full.laz", dir / "a.laz"});
    ::unsetenv("TESSVANE_FULL_LAZ_PATH");
    ASSERT_EQ(r.status, 0) << r.err;
    r = tessvane_move({"--verify", "-t", c.translation, "--report", dir / "verified.json", "-o", dir / "verified.laz",
                       dir / "a.laz"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes full = testsupport::read_bytes(dir / "full.laz");
    EXPECT_TRUE(testsupport::read_bytes(dir / "fast.laz") == full);
    EXPECT_TRUE(testsupport::read_bytes(dir / "verified.laz") == full);
    EXPECT_EQ(read_json(dir / "fast.json")["files"][0]["laz_path"], c.path);
    EXPECT_EQ(read_json(dir / "full.json")["files"][0]["laz_path"], "full");
    const std::string path = c.path;
    const auto verified = read_json(dir / "verified.json")["files"][0];
    EXPECT_EQ(verified["laz_path"], path == "translated" ? "translated_decoded" : path);
    EXPECT_EQ(verified["verified"], true);
}

std::vector<TranslatedCase> translated_cases() {
    std::vector<TranslatedCase> cases = {
        {"format 1, Z too: POINT10 v2 codes Z against 0", 2, 1, 2500, "1000", "1,1,1", "full"},
        {"format 1, Z in chunks of one point", 2, 1, 7, "1", "1,1,1", "translated"},
        {"format 6, chunks of two", 4, 6, 7, "2", "1,-1,2", "translated"},
        {"format 3, one partial chunk of 50000: copied by the kernel", 2, 3, 20000, "50000", "-250,1000,0", "translated"},
        {"format 0, whole chunks only", 2, 0, 3000, "1000", "10,20,0", "translated"},
        {"format 0, one point", 2, 0, 1, "50000", "10,20,30", "translated"},
        {"format 7, one point", 4, 7, 1, "50000", "10,20,30", "translated"},
        {"format 1, no point", 2, 1, 0, "50000", "10,20,0", "translated"},
        {"format 6, no point", 4, 6, 0, "50000", "10,20,30", "translated"},
        {"format 6, variable chunks", 4, 6, 3000, "copc", "0.01,-0.02,300", "translated"},
        {"format 8, variable chunks", 4, 8, 3000, "copc", "-1000,1000,7.5", "translated"},
        {"format 6, half a unit: by layers", 4, 6, 2500, "1000", "0.005,0,0", "layers"},
        {"format 6, a hair under half a unit: by layers", 4, 6, 2500, "1000", "0.00499999,0,0", "layers"},
        {"format 1, half a unit", 2, 1, 2500, "1000", "0.005,0,0", "full"},
        {"format 6, under half a unit: a shift of 0", 4, 6, 2500, "1000", "0.0049,0,0", "translated"},
        {"format 6, a hair under one unit: a shift of 1", 4, 6, 2500, "1000", "0.0099999,0,0", "translated"},
        {"format 7, out of 32 bits: new offsets, still whole units", 4, 7, 2500, "1000", "30000000,0,0", "translated"},
        {"format 1, a header box off the grid", 2, 1, 2500, "1000", "12.34,-5.67,0", "translated_decoded", true},
        {"format 10, a header box off the grid", 4, 10, 2500, "1000", "-1000,1000,7.5", "translated_decoded", true},
        {"format 1, a header box past a first point", 2, 1, 2500, "1000", "12.34,-5.67,0", "translated_decoded", false,
         true},
        {"format 7, a header box past a first point", 4, 7, 2500, "1000", "0.01,-0.02,300", "translated_decoded", false,
         true},
    };
    // Every point format, LAS 1.3 and 1.4 with their waveform data and EVLRs.
    static const char *const names[] = {"format 0", "format 1", "format 2", "format 3", "format 4", "format 5",
                                        "format 6", "format 7", "format 8", "format 9", "format 10"};
    for (int format = 0; format <= 10; ++format)
        cases.push_back({names[format], format <= 3 ? 2 : format <= 5 ? 3 : 4, format, 2500, "1000",
                         format <= 5 ? "12.34,-5.67,0" : "0.01,-0.02,300", "translated"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WholeUnits, TranslatedLaz, ::testing::ValuesIn(translated_cases()), [](const auto &info) {
    std::string n = info.param.what;
    std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
    return n;
});

// A chunk whose frame (first record, point count, layer sizes) is damaged
// is refused by the translation that decodes no chunk as the full path
// refuses it, in the same words.
TEST(LazMove, ADamagedChunkFrameIsRefusedAsTheFullPathRefusesIt) {
    TempDir dir;
    const Bytes input = fixture_laz(dir, 7, 2500, 4);
    // The first chunk: its 36-byte record, its point count, then the sizes
    // of its layers (X and Y first, Z second).
    const std::size_t chunk = offset_to_data(input) + 8, count = chunk + 36, xy = count + 4, z = xy + 4;
    struct Damage {
        std::size_t at;
        std::uint32_t value;
        const char *says;
    };
    const Damage damages[] = {
        {count, 1001, "it holds 1001 points, its header's count leaves it 1000"},
        {xy, 0x7FFFFFFF, "the chunk's layers take"},
        {z, 2, "layer holds 2 bytes, too few for a coded stream"},
        {xy, 0, "layer is empty, yet the chunk holds 1000 points"},
    };
    for (const Damage &d : damages) {
        Bytes bad = input;
        std::memcpy(bad.data() + d.at, &d.value, sizeof d.value);
        testsupport::write_bytes(dir / "bad.laz", bad);
        const auto fast = tessvane_move({"-t", "1,1,1", "-o", dir / "out.laz", dir / "bad.laz"});
        ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
        const auto full = tessvane_move({"-t", "1,1,1", "-o", dir / "out.laz", dir / "bad.laz"});
        ::unsetenv("TESSVANE_FULL_LAZ_PATH");
        EXPECT_EQ(fast.status, 1) << d.says;
        EXPECT_EQ(full.status, 1) << d.says;
        EXPECT_EQ(fast.err, full.err);
        EXPECT_NE(fast.err.find("chunk 1 of 3 at offset " + std::to_string(chunk) + ": "), std::string::npos) << fast.err;
        EXPECT_NE(fast.err.find(d.says), std::string::npos) << fast.err;
        EXPECT_FALSE(testsupport::exists(dir / "out.laz"));
    }
}


// LAZ to LAZ of formats 6-10 by any other motion codes anew only each
// chunk's coordinate layers (and wave packets) and keeps the others' bytes:
// the output is the full path's byte for byte, and the report says
// "layers". A damaged chunk is refused with the full path's words.
struct LayeredCase {
    const char *what;
    int format;
    std::uint16_t extraBytes;
    std::size_t points;
    std::string chunkSize;
    std::vector<std::string> motion;
    bool trailing;  // waveform data and EVLRs after the points
};

// The move of `input` with `motion` by both paths: their outputs must be
// the same bytes; returns the report of the default one.
nlohmann::json both_paths_agree(const TempDir &dir, const std::string &input, const std::vector<std::string> &motion,
                                const std::string &what) {
    auto args = [&](const char *name) {
        std::vector<std::string> a = motion;
        for (const std::string &s : {std::string("--report"), dir / (std::string(name) + ".json"), std::string("-o"),
                                     dir / (std::string(name) + ".laz"), input})
            a.push_back(s);
        return a;
    };
    auto r = tessvane_move(args("layers"));
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
    r = tessvane_move(args("full"));
    ::unsetenv("TESSVANE_FULL_LAZ_PATH");
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_TRUE(testsupport::read_bytes(dir / "layers.laz") == testsupport::read_bytes(dir / "full.laz")) << what;
    EXPECT_EQ(read_json(dir / "full.json")["files"][0]["laz_path"], "full") << what;
    return read_json(dir / "layers.json")["files"][0];
}

TEST(LazMove, LayeredChunksAreTheFullPathsBytes) {
    const std::vector<std::string> turn{"-r", "30", "-c", "500,400", "-t", "1.234,-5,0"};
    const LayeredCase cases[] = {
        {"format 6, a turn", 6, 0, 2500, "1000", turn, false},
        {"format 7, extra bytes, chunks of 1", 7, 5, 9, "1", turn, false},
        {"format 8, chunks of 2, a 3D turn", 8, 0, 11, "2", {"--rotate-3d", "x:10,z:-20", "--pivot", "1,2,3"}, false},
        {"format 9, waveform data and EVLRs, a matrix", 9, 2, 1500, "1000",
         {"--matrix", "0.8,-0.6,0,10,0.6,0.8,0,-3,0,0,1,2.5,0,0,0,1"}, true},
        {"format 10, one point", 10, 0, 1, "50000", turn, true},
        {"format 10, no point", 10, 0, 0, "50000", turn, false},
        {"format 6, chunks of 50000", 6, 0, 60001, "50000", turn, false},
        {"format 7, offsets chosen again: out of 32 bits at the input's", 7, 0, 3000, "1000",
         {"-r", "15", "-c", "0,0", "-t", "30000000.005,0,0"}, false},
    };
    for (const LayeredCase &c : cases) {
        TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = 4;
        layout.format = c.format;
        layout.extraBytes = c.extraBytes;
        if (c.trailing) {
            layout.waveformDataBytes = 5000;
            layout.evlrCount = 2;
            layout.evlrBytes = 77;
        }
        testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(c.points, 4, layout)));
        ASSERT_EQ(tessvane_move({"--chunk-size", c.chunkSize, "-o", dir / "a.laz", dir / "a.las"}).status, 0) << c.what;
        EXPECT_EQ(both_paths_agree(dir, dir / "a.laz", c.motion, c.what)["laz_path"], "layers") << c.what;
    }
}

// Files the reference compressor wrote keep their untouched layers as it
// coded them, which is how the full path codes them again.
TEST(LazMove, LayeredChunksOfAReferenceFileAreTheFullPathsBytes) {
    const auto dir = testsupport::laz_sample_dir();
    if (!dir) GTEST_SKIP() << "no laz folder beside LAS_SAMPLE_DIR: the LAZ samples are not here";
    TempDir work;
    const auto report = both_paths_agree(work, *dir + "/las_with_several_extra_byte_bloc.laz",
                                         {"-r", "-12.5", "-c", "0,0", "-t", "0.5,0.25,-1"}, "reference file");
    EXPECT_EQ(report["laz_path"], "layers");
}

// Variable chunks: a COPC input's, moved to plain LAZ.
TEST(LazMove, LayeredVariableChunksAreTheFullPathsBytes) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 7;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(20000, 8, layout)));
    ASSERT_EQ(tessvane_move({"-o", dir / "a.copc.laz", dir / "a.las"}).status, 0);
    EXPECT_EQ(both_paths_agree(dir, dir / "a.copc.laz", {"-r", "5", "-c", "0,0"}, "COPC input")["laz_path"], "layers");
}

TEST(LazMove, ALayeredChunkWithALyingLayerSizeIsRefusedAsTheFullPathRefusesIt) {
    TempDir dir;
    const Bytes laz = fixture_laz(dir, 6, 3000, 2);
    // The first chunk: its first record, its point count, then its layer
    // sizes; the GPS time layer (the ninth, untouched by the move) claims
    // more bytes than the chunk holds, or the file stops in the second chunk.
    const std::size_t sizes = offset_to_data(laz) + 8 + 30 + 4;
    Bytes lying = laz;
    tessvane::store<std::uint32_t>(lying.data() + sizes + 4 * 8, 1000000u);
    Bytes cut(laz.begin(), laz.begin() + static_cast<std::ptrdiff_t>(offset_to_data(laz) + 8 + 40000));
    for (const auto &[name, bytes] : {std::pair{"lying.laz", lying}, std::pair{"cut.laz", cut}}) {
        testsupport::write_bytes(dir / name, bytes);
        const std::vector<std::string> motion{"-r", "30", "-c", "0,0", "-o", dir / "out.laz", dir / name};
        const auto layers = tessvane_move(motion);
        ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
        const auto full = tessvane_move(motion);
        ::unsetenv("TESSVANE_FULL_LAZ_PATH");
        EXPECT_EQ(layers.status, 1) << name;
        EXPECT_EQ(layers.status, full.status) << name;
        EXPECT_EQ(layers.err, full.err) << name;
        EXPECT_FALSE(testsupport::exists(dir / "out.laz")) << name;
    }
}

// Damaged LAZ inputs moved LAZ to LAZ: what can be checked without
// decoding (the header's count against the chunk table and the chunks'
// frames, the LAZ VLR's fields) is refused on every path; chunks in a form
// other than the codec's (the pointwise compressor, a wave packet labelled
// version 2, a VLR with options) are coded anew rather than copied; damage
// inside coded points is refused by every path that decodes them, and by
// --verify on the paths that keep them coded.
struct DamagedLaz {
    const char *what;
    int minor, format;
    std::size_t points;
    const char *chunks;                  // --chunk-size of the input, or "copc": variable chunks
    std::function<void(Bytes &)> damage;  // of the input's bytes
    std::vector<std::string> args;       // motion and options
    bool full;                           // with TESSVANE_FULL_LAZ_PATH=1
    const char *refusal;                 // words of the refusal; null: moved
    const char *pass = nullptr;          // moved: the report's pass and laz_path
    const char *lazPath = nullptr;
    bool verified = false;               // moved: the report's verified
    bool sameRecords = false;            // moved: the output decodes to the input's LAS file
};

void PrintTo(const DamagedLaz &c, std::ostream *os) { *os << c.what; }

// Where the LAZ VLR's payload starts.
std::size_t laz_vlr_payload(const Bytes &file) {
    const std::string key = "laszip encoded";
    const auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    return static_cast<std::size_t>(at - file.begin()) - 2 + 54;
}

// The first chunk's offset and the chunk table's.
std::size_t first_chunk(const Bytes &file) { return offset_to_data(file) + 8; }
std::size_t chunk_table(const Bytes &file) {
    std::int64_t at;
    std::memcpy(&at, file.data() + offset_to_data(file), sizeof at);
    return static_cast<std::size_t>(at);
}

void set_count(Bytes &file, std::uint64_t count) {
    const std::uint32_t legacy = file[25] >= 4 && file[104] % 64 >= 6 ? 0u : static_cast<std::uint32_t>(count);
    std::memcpy(file.data() + 107, &legacy, sizeof legacy);
    if (file[25] >= 4) std::memcpy(file.data() + lasfixture::pointCountField, &count, sizeof count);
}

// The item of `type` in the LAZ VLR: its version set to `version`.
void set_item_version(Bytes &file, std::uint16_t type, std::uint16_t version) {
    const std::size_t payload = laz_vlr_payload(file);
    std::uint16_t items;
    std::memcpy(&items, file.data() + payload + 32, sizeof items);
    for (std::size_t i = 0; i < items; ++i) {
        std::uint8_t *entry = file.data() + payload + 34 + 6 * i;
        std::uint16_t t;
        std::memcpy(&t, entry, sizeof t);
        if (t == type) std::memcpy(entry + 4, &version, sizeof version);
    }
}

// A pointwise file (compressor 1): the one chunk of a file of one chunk,
// without the chunk table and its offset.
void make_pointwise(Bytes &file) {
    const std::size_t data = offset_to_data(file), table = chunk_table(file);
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(data));
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(data + 8), file.begin() + static_cast<std::ptrdiff_t>(table));
    const std::uint16_t pointwise = 1;
    std::memcpy(out.data() + laz_vlr_payload(out), &pointwise, sizeof pointwise);
    file = std::move(out);
}

std::vector<DamagedLaz> damaged_cases() {
    // A byte in the middle of chunk `chunk` of three of about the same size.
    const auto flip_in_chunk = [](std::size_t chunk) {
        return [=](Bytes &f) {
            const std::size_t start = first_chunk(f), size = (chunk_table(f) - start) / 3;
            f[start + size * (chunk - 1) + size / 2] ^= 0x5A;
        };
    };
    const auto vlr_field = [](std::size_t field, std::vector<std::uint8_t> bytes) {
        return [=](Bytes &f) {
            const std::size_t payload = laz_vlr_payload(f);
            for (std::size_t i = 0; i < bytes.size(); ++i) f[payload + field + i] = bytes[i];
        };
    };
    const std::vector<std::string> none, verify{"--verify"}, shift{"-t", "10,20,0"}, turn{"-r", "30", "-c", "0,0"};
    const auto with = [](std::vector<std::string> a, const char *b) {
        a.push_back(b);
        return a;
    };
    return {
        // Counts the chunk table contradicts.
        {"no point counted, three chunks listed", 2, 1, 3000, "1000", [](Bytes &f) { set_count(f, 0); }, none, false,
         "its header counts no points but its chunk table lists 3 chunks"},
        {"no point counted, variable chunks of points", 4, 6, 3000, "copc", [](Bytes &f) { set_count(f, 0); }, none,
         false, "its header counts no points but its chunk table lists"},
        {"two counts in a LAS 1.4 header", 4, 1, 3000, "1000",
         [](Bytes &f) {
             const std::uint32_t legacy = 6000;
             std::memcpy(f.data() + 107, &legacy, sizeof legacy);
         },
         none, false, "its header counts 3000 points, and 6000 in its legacy count"},
        {"one point fewer counted, layered", 4, 6, 2500, "1000", [](Bytes &f) { set_count(f, 2499); }, none, false,
         "it holds 500 points, its header's count leaves it 499"},
        {"one point more counted, layered", 4, 7, 2500, "1000", [](Bytes &f) { set_count(f, 2501); }, none, false,
         "it holds 500 points, its header's count leaves it 501"},
        {"a chunk size of 1001 for chunks of 1000, layered", 4, 6, 3000, "1000", vlr_field(12, {0xE9, 0x03}), none,
         false, "it holds 1000 points, its header's count leaves it 1001"},
        {"a chunk size of 1001 for chunks of 1000, verified", 2, 1, 3000, "1000", vlr_field(12, {0xE9, 0x03}), verify,
         false, "chunk 1 of 3 at offset"},
        // Damage inside coded points.
        {"a flip in a chunk's points, copied", 2, 3, 3000, "1000", flip_in_chunk(2), none, false, nullptr,
         "chunk_copy", nullptr, false},
        {"a flip in a chunk's points, verified", 2, 3, 3000, "1000", flip_in_chunk(2), verify, false,
         "chunk 2 of 3 at offset"},
        {"a flip in a chunk's points, full path", 2, 3, 3000, "1000", flip_in_chunk(2), none, true,
         "chunk 2 of 3 at offset"},
        {"a flip in a chunk's points, translated", 2, 0, 3000, "1000", flip_in_chunk(3), shift, false, nullptr,
         "compressed_records", "translated", false},
        {"a flip in a chunk's points, translated, verified", 2, 0, 3000, "1000", flip_in_chunk(3),
         with(shift, "--verify"), false, "chunk 3 of 3 at offset"},
        {"a flip in a layered chunk, verified", 4, 6, 3000, "1000", flip_in_chunk(1), verify, false,
         "chunk 1 of 3 at offset"},
        {"a flip in a layered chunk, by layers, verified", 4, 6, 3000, "1000", flip_in_chunk(2),
         with(turn, "--verify"), false, "chunk 2 of 3 at offset"},
        // The LAZ VLR's fields.
        {"VLR version 0", 2, 1, 3000, "1000", vlr_field(4, {0}), none, false, "names compressor version 0."},
        {"VLR special EVLRs -2", 2, 1, 3000, "1000", vlr_field(16, {0xFE}), none, false, "special EVLRs at offset"},
        {"VLR options set: coded anew", 2, 1, 3000, "1000", vlr_field(11, {0x01}), none, false, nullptr,
         "compressed_records", "full", true, true},
        {"POINT10 labelled version 1: coded anew, and refused", 2, 1, 3000, "1000",
         [](Bytes &f) { set_item_version(f, 6, 1); }, none, false, "chunk 1 of 3 at offset"},
        // Forms other readers refuse.
        {"the pointwise compressor 1: coded anew", 2, 3, 3000, "50000", make_pointwise, none, false, nullptr,
         "compressed_records", "full", true, true},
        {"format 4, a wave packet labelled version 2: coded anew", 3, 4, 2500, "1000",
         [](Bytes &f) { set_item_version(f, 9, 2); }, none, false, nullptr, "compressed_records", "full", true, true},
        {"format 5, a wave packet labelled version 2: coded anew", 3, 5, 2500, "1000",
         [](Bytes &f) { set_item_version(f, 9, 2); }, none, false, nullptr, "compressed_records", "full", true, true},
    };
}

class DamagedLazMoves : public ::testing::TestWithParam<DamagedLaz> {};

TEST_P(DamagedLazMoves, AreRefusedOrCodedAnewNeverCopiedDamaged) {
    const DamagedLaz &c = GetParam();
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = c.minor;
    layout.format = c.format;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(c.points, 5, layout)));
    if (std::string(c.chunks) == "copc") {
        ASSERT_EQ(tessvane_move({"-o", dir / "a.copc.laz", dir / "a.las"}).status, 0);
        ASSERT_EQ(tessvane_move({"--to=laz", "-o", dir / "a.laz", dir / "a.copc.laz"}).status, 0);
    } else {
        ASSERT_EQ(tessvane_move({"--chunk-size", c.chunks, "-o", dir / "a.laz", dir / "a.las"}).status, 0);
    }
    Bytes laz = testsupport::read_bytes(dir / "a.laz");
    c.damage(laz);
    testsupport::write_bytes(dir / "bad.laz", laz);

    std::vector<std::string> args = c.args;
    for (const std::string &a : {std::string("--report"), dir / "r.json", std::string("-o"), dir / "out.laz", dir / "bad.laz"})
        args.push_back(a);
    if (c.full) ::setenv("TESSVANE_FULL_LAZ_PATH", "1", 1);
    const auto r = tessvane_move(args);
    ::unsetenv("TESSVANE_FULL_LAZ_PATH");
    if (c.refusal != nullptr) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::exists(dir / "out.laz"));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = read_json(dir / "r.json")["files"][0];
    EXPECT_EQ(report["pass"], c.pass);
    if (c.lazPath != nullptr) {
        EXPECT_EQ(report["laz_path"], c.lazPath);
    }
    EXPECT_EQ(report["verified"], c.verified);
    if (std::string(c.pass) == "chunk_copy") {
        EXPECT_EQ(testsupport::read_bytes(dir / "out.laz"), laz);
    }
    if (c.sameRecords) {
        ASSERT_EQ(tessvane_move({"-o", dir / "out.las", dir / "out.laz"}).status, 0);
        const Bytes las = testsupport::read_bytes(dir / "a.las"), out = testsupport::read_bytes(dir / "out.las");
        EXPECT_TRUE(std::equal(las.begin() + offset_to_data(las), las.end(), out.begin() + offset_to_data(out),
                               out.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedLazMoves, ::testing::ValuesIn(damaged_cases()), [](const auto &info) {
    std::string n = info.param.what;
    std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
    return n;
});

}  // namespace
