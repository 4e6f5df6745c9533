// tessvane-move run end to end in temporary folders: its command line and
// exit statuses, real LAS 1.3/1.4 files and the project's own files of every
// version and point format compared byte for byte with the motion worked out
// here, new offsets, batches with bad inputs, --resume and the report.
#include "expected_move.h"
#include "run_move.h"
#include "fixtures/las_fixture.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <pty.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

using movetest::read_json;
using movetest::tessvane_move;

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A small LAS file of the project's generator.
Bytes fixture(int minor, int format, std::size_t points, std::uint64_t seed = 1) {
    lasfixture::Layout layout;
    layout.versionMinor = minor;
    layout.format = format;
    return lasfixture::make_las(layout, lasfixture::random_points(points, seed, layout));
}

TEST(MoveCommandLine, UsageErrorsExitTwoNamingTheProblemAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    std::vector<Case> cases = {
        {{"-r", "12abc", "-c", "0,0", "-o", "out.las", "in.las"}, "--rotate needs a number of degrees, not '12abc'"},
        {{"-r", "nan", "-c", "0,0", "-o", "out.las", "in.las"}, "--rotate needs a number"},
        {{"-r", "inf", "-c", "0,0", "-o", "out.las", "in.las"}, "--rotate needs a number"},
        {{"-r", " 5", "-c", "0,0", "-o", "out.las", "in.las"}, "--rotate needs a number"},
        {{"-r", "1e999", "-c", "0,0", "-o", "out.las", "in.las"}, "--rotate needs a number"},
        {{"-t", "1,2", "-o", "out.las", "in.las"}, "--translate needs three numbers DX,DY,DZ, not '1,2'"},
        {{"-t", "1,,3", "-o", "out.las", "in.las"}, "--translate needs three numbers"},
        {{"-t", "1,2,3,", "-o", "out.las", "in.las"}, "--translate needs three numbers"},
        {{"-t", "1,2,3,4", "-o", "out.las", "in.las"}, "--translate needs three numbers"},
        {{"-r", "10", "-c", "5", "-o", "out.las", "in.las"}, "--centre needs two numbers X,Y, not '5'"},
        {{"-r", "10", "-o", "out.las", "in.las"}, "a rotation needs its centre: give --centre=X,Y"},
        {{"-t", "1,2,3", "in.las"}, "no output given"},
        {{"-t", "1,2,3", "-o", "out.las"}, "no input file given"},
        {{"-t", "1,2,3", "-o", "out.las", "in.las", "in2.las"}, "with several inputs, --output must name an existing folder"},
        {{"-t", "1,2,3", "-o", ".", "in.las", "sub/in.las"}, "the inputs in.las and sub/in.las would both be written to ./in.las"},
        {{"-j", "0", "-o", "out.las", "in.las"}, "--jobs needs a whole number from 1 to 128, not '0'"},
        {{"-j", "2x", "-o", "out.las", "in.las"}, "--jobs needs a whole number"},
        {{"--frobnicate", "-o", "out.las", "in.las"}, "unknown option '--frobnicate'"},
        {{"-o", "out.las", "in.las", "--report"}, "option '--report' needs a value"},
    };
    // Every number option, and every number of a list, refuses what is no
    // number by the one strict reading: '@' stands for the text.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } numberOptions[] = {
        {{"--rotate=@", "--centre=0,0"}, "--rotate needs a number of degrees, not '@'"},
        {{"--rotate=10", "--centre=@,0"}, "--centre needs two numbers X,Y, not '@,0'"},
        {{"--translate=1,@,3"}, "--translate needs three numbers DX,DY,DZ, not '1,@,3'"},
        {{"--matrix=1,0,0,0,0,1,0,0,0,0,1,@"}, "--matrix: matrix: "},
        {{"--helmert=0,0,0,0,0,0,@", "--helmert-convention=position-vector"}, "--helmert: Helmert S: "},
        {{"--rotate-3d=z:@", "--pivot=0,0,0"}, "--rotate-3d: rotation angle: "},
        {{"--scale=@", "--pivot=0,0,0"}, "--scale: --scale: "},
        {{"--scale=2", "--pivot=0,@,0"}, "--pivot: pivot: "},
        {{"--max-residual=@"}, "--max-residual needs a distance of 0 or more, not '@'"},
        {{"--to-crs=EPSG:4326", "--epoch=@"}, "--epoch needs a decimal year such as 2023.5, not '@'"},
        {{"--to-crs=EPSG:4326", "--scale-factors=0.01,@,0.01"},
         "--scale-factors needs three positive numbers SX,SY,SZ or keep, not '0.01,@,0.01'"},
        {{"--to-crs=EPSG:4326", "--operation=@"}, "--operation: an operation is chosen by its index"},
        {{"--jobs=@"}, "--jobs needs a whole number from 1 to 128, not '@'"},
        {{"--chunk-size=@"}, "--chunk-size needs a whole number of points from 1 to 10000000, not '@'"},
        {{"--slice=@/4"}, "--slice needs K/N with 0 <= K < N, not '@/4'"},
    };
    const auto put = [](std::string text, const std::string &number) {
        const std::size_t at = text.find('@');
        return at == std::string::npos ? text : text.replace(at, 1, number);
    };
    for (const auto &option : numberOptions)
        for (const std::string number : {" 5", "5 ", "0x1p3", "nan", "inf", ""}) {
            Case c{{}, put(option.says, number)};
            for (const std::string &arg : option.args) c.args.push_back(put(arg, number));
            c.args.insert(c.args.end(), {"-o", "out.las", "in.las"});
            cases.push_back(c);
        }
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", fixture(2, 1, 10));
    ::mkdir((dir / "sub").c_str(), 0755);
    testsupport::write_bytes(dir / "sub/in.las", fixture(2, 1, 10));
    for (const Case &c : cases) {
        std::string written;
        for (const std::string &arg : c.args) written += " '" + arg + "'";
        SCOPED_TRACE(written);
        const auto r = tessvane_move(c.args, dir.path());
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("tessvane-move: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nTry 'tessvane-move --help' for more information.\n"), std::string::npos) << r.err;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.las", "sub"})) << c.says;
    }
}

TEST(MoveCommandLine, HelpAndVersionGoToStandardOutput) {
    auto r = tessvane_move({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tessvane-move [OPTION]... INPUT...\n", 0), 0u);
    for (const char *option : {"--output=PATH", "--rotate=DEGREES", "--centre=X,Y", "--translate=DX,DY,DZ",
                               "--keep-offsets", "--resume", "--jobs=N", "--report=FILE", "--progress",
                               "--no-progress", "--quiet", "--help", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    r = tessvane_move({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tessvane-move ", 0), 0u);
}

// The real LAS 1.3 and 1.4 samples, each turned about its centre and shifted.
class Las14Samples : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        const auto dir = testsupport::las14_sample_dir();
        if (!dir) GTEST_SKIP() << "no las14 folder beside LAS_SAMPLE_DIR: the LAS 1.3/1.4 samples are not here";
        path_ = *dir + "/" + GetParam();
        input_ = testsupport::read_bytes(path_);
    }
    std::string path_;
    Bytes input_;
};

TEST_P(Las14Samples, NoMotionWritesAnExactCopy) {
    TempDir dir;
    const auto r = tessvane_move({"-o", dir / "copy.las", path_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testsupport::read_bytes(dir / "copy.las"), input_);
}

TEST_P(Las14Samples, MovedRecordByRecordEverythingElseKept) {
    TempDir dir;
    movetest::VerticalTurn m;
    m.angle = 33;
    m.cx = (movetest::header_double(input_, 187) + movetest::header_double(input_, 179)) / 2;
    m.cy = (movetest::header_double(input_, 203) + movetest::header_double(input_, 195)) / 2;
    m.tx = 10.5;
    m.ty = -20.25;
    m.tz = 1.75;
    const auto r = tessvane_move({"-r", "33", "-c", number(m.cx) + "," + number(m.cy), "-t", "10.5,-20.25,1.75", "-o",
                                  dir / "moved.las", path_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto expected = movetest::expected_move(input_, m);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(testsupport::read_bytes(dir / "moved.las"), *expected);
}

INSTANTIATE_TEST_SUITE_P(EveryVersionAndFormat, Las14Samples,
                         ::testing::Values("autzen_v1.3_f0.las", "autzen_v1.3_f4.las", "autzen_v1.3_f5.las",
                                           "autzen_v1.4_f1.las", "autzen_v1.4_f6.las", "autzen_v1.4_f7.las",
                                           "autzen_v1.4_f8.las", "autzen_v1.4_f9.las", "autzen_v1.4_f10.las",
                                           "extrabytes.las", "test1_4.las", "wontcompress3.las"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// The project's own files: every version with every point format, extra
// bytes, bytes between header and records, a larger header, waveform data
// after the records, extended VLRs, non-zero wave packet vectors.
struct GeneratedCase {
    int minor;
    int format;
};

void PrintTo(const GeneratedCase &c, std::ostream *os) { *os << "LAS 1." << c.minor << " format " << c.format; }

class GeneratedFiles : public ::testing::TestWithParam<GeneratedCase> {};

lasfixture::Layout generated_layout(const GeneratedCase &c) {
    lasfixture::Layout layout;
    layout.versionMinor = c.minor;
    layout.format = c.format;
    layout.extraBytes = 5;
    layout.gapBytes = 54;
    layout.variableLengthRecords = 1;
    layout.headerPadding = 6;
    if (c.minor >= 3) layout.waveformDataBytes = 300;
    if (c.minor >= 4) {
        layout.evlrCount = 2;
        layout.evlrBytes = 100;
    }
    return layout;
}

TEST_P(GeneratedFiles, NoMotionWritesAnExactCopy) {
    const lasfixture::Layout layout = generated_layout(GetParam());
    const Bytes input = lasfixture::make_las(layout, lasfixture::random_points(1500, 7, layout));
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", input);
    const auto r = tessvane_move({"-o", dir / "copy.las", dir / "in.las"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testsupport::read_bytes(dir / "copy.las"), input);
}

TEST_P(GeneratedFiles, MovedByteForByteWithEverythingAroundTheRecordsKept) {
    const GeneratedCase c = GetParam();
    const lasfixture::Layout layout = generated_layout(c);
    const Bytes input = lasfixture::make_las(layout, lasfixture::random_points(1500, 7, layout));
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", input);
    const movetest::VerticalTurn m{-71.5, 500400.25, 4000600.5, -3.5, 12.25, -0.5};
    const auto r = tessvane_move({"--rotate=-71.5", "--centre=500400.25,4000600.5", "--translate=-3.5,12.25,-0.5",
                                  "--output", dir / "out.las", dir / "in.las"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto expected = movetest::expected_move(input, m);
    ASSERT_TRUE(expected.has_value());
    const Bytes output = testsupport::read_bytes(dir / "out.las");
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output, *expected);
    if (lasfixture::waveform_vector_offset(c.format) != 0) {
        // The vectors really turned: the first record's is not what it was.
        const std::size_t at = lasfixture::point_data_offset(layout) + lasfixture::waveform_vector_offset(c.format);
        EXPECT_FALSE(std::equal(input.begin() + at, input.begin() + at + 8, output.begin() + at));
    }
}

std::vector<GeneratedCase> every_version_and_format() {
    std::vector<GeneratedCase> cases;
    for (int minor = 0; minor <= 4; ++minor)
        for (int format = 0; format <= 10; ++format)
            if (minor >= 3 || format <= 3) cases.push_back({minor, format});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryVersionAndFormat, GeneratedFiles, ::testing::ValuesIn(every_version_and_format()),
                         [](const auto &info) {
                             return "v1_" + std::to_string(info.param.minor) + "_format" + std::to_string(info.param.format);
                         });

TEST(MoveWaveVectors, TurnWithTheRotationAndIgnoreTheTranslation) {
    lasfixture::Layout layout;
    layout.versionMinor = 3;
    layout.format = 4;
    Bytes input = lasfixture::make_las(layout, lasfixture::random_points(1, 3, layout));
    const std::size_t at = lasfixture::point_data_offset(layout) + 45;
    const float x = 1.0f, y = 0.0f, z = 0.25f;
    std::memcpy(input.data() + at, &x, 4);
    std::memcpy(input.data() + at + 4, &y, 4);
    std::memcpy(input.data() + at + 8, &z, 4);
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", input);
    // A quarter turn clockwise: east becomes south.
    const auto r = tessvane_move({"-r", "90", "-c", "500000,4000000", "-t", "100,100,100", "-o", dir / "out.las", dir / "in.las"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes output = testsupport::read_bytes(dir / "out.las");
    float v[3];
    std::memcpy(v, output.data() + at, 12);
    EXPECT_NEAR(v[0], 0.0f, 1e-9);
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_EQ(v[2], 0.25f);
}

// A file whose coordinates, 500 km east at millimetre scale with offset 0,
// are moved 3,000 km further: stored values past 2^31.
Bytes far_moving_file() {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    layout.scale[0] = layout.scale[1] = layout.scale[2] = 0.001;
    return lasfixture::make_las(layout, lasfixture::random_points(2000, 5, layout));
}

TEST(MoveOffsets, ChosenAnewWhenMovedCoordinatesLeaveTheOldOnesWithANotice) {
    const Bytes input = far_moving_file();
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", input);
    const auto r = tessvane_move({"-t", "3000000.0005,0,0", "-o", dir / "out.las", dir / "in.las"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tessvane-move: " + (dir / "in.las") +
                         ": offsets changed so that the moved coordinates fit: X 0 -> 3500000\n");
    const Bytes output = testsupport::read_bytes(dir / "out.las");
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(movetest::header_double(output, 155), 3500000.0);
    EXPECT_EQ(movetest::header_double(output, 163), 0.0);
    EXPECT_EQ(movetest::header_double(output, 171), 0.0);
    // Every coordinate is where the motion puts it, to the stored precision,
    // rounded against the new offset exactly as against the old one.
    double lo = INFINITY, hi = -INFINITY;
    for (std::uint64_t i = 0; i < movetest::record_count(input); ++i) {
        const double moved = 0.001 * movetest::stored(input, i, 0) + 0.0 + 3000000.0005;
        const std::int32_t expected = static_cast<std::int32_t>(std::llround((moved - 3500000.0) / 0.001));
        ASSERT_EQ(movetest::stored(output, i, 0), expected) << i;
        ASSERT_EQ(movetest::stored(output, i, 1), movetest::stored(input, i, 1));
        ASSERT_EQ(movetest::stored(output, i, 2), movetest::stored(input, i, 2));
        lo = std::min(lo, 0.001 * expected + 3500000.0);
        hi = std::max(hi, 0.001 * expected + 3500000.0);
    }
    EXPECT_EQ(movetest::header_double(output, 187), lo);
    EXPECT_EQ(movetest::header_double(output, 179), hi);

    const auto quiet = tessvane_move({"-q", "-t", "3000000.0005,0,0", "-o", dir / "quiet.las", dir / "in.las"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(testsupport::read_bytes(dir / "quiet.las"), output);
}

TEST(MoveOffsets, KeepOffsetsRefusesTheFileNamingRecordAndAxis) {
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", far_moving_file());
    const auto r = tessvane_move({"--keep-offsets", "-t", "0,3000000,0", "-o", dir / "out.las", dir / "in.las"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessvane-move: " + (dir / "in.las") +
                         ": the moved Y coordinate of record 0 cannot be stored as a 32-bit integer against its "
                         "offset (--keep-offsets keeps it)\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.las"});
}

TEST(MoveBatch, ADamagedInputIsRefusedTheOthersMovedAndTheReportSaysWhy) {
    TempDir dir;
    ::mkdir((dir / "in").c_str(), 0755);
    ::mkdir((dir / "out").c_str(), 0755);
    std::vector<std::string> args = {"-j", "2", "-t", "1,2,3", "-o", dir / "out", "--report", dir / "report.json"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = dir / ("in/tile" + std::to_string(i) + ".las");
        Bytes file = fixture(i % 2 == 0 ? 2 : 4, i % 2 == 0 ? 1 : 6, 100 + i, i);
        if (i == 3) file.resize(file.size() - 7);  // cut short
        testsupport::write_bytes(name, file);
        args.push_back(name);
    }
    args.push_back(dir / "in/missing.las");
    const auto r = tessvane_move(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tessvane-move: " + (dir / "in/tile3.las") + ": truncated: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tessvane-move: " + (dir / "in/missing.las") + ": cannot open it: No such file or directory"),
              std::string::npos)
        << r.err;
    for (int i = 0; i < 6; ++i)
        if (i != 3) {
            const std::string name = "tile" + std::to_string(i) + ".las";
            const auto expected = movetest::expected_move(testsupport::read_bytes(dir / ("in/" + name)), {0, 0, 0, 1, 2, 3});
            EXPECT_EQ(testsupport::read_bytes(dir / ("out/" + name)), *expected) << name;
        }
    EXPECT_FALSE(testsupport::exists(dir / "out/tile3.las"));

    const nlohmann::json report = read_json(dir / "report.json");
    EXPECT_EQ(report["tool"], "tessvane-move");
    EXPECT_EQ(report["motion"]["translate"], nlohmann::json::array({1.0, 2.0, 3.0}));
    ASSERT_EQ(report["files"].size(), 7u);
    for (const auto &entry : report["files"]) {
        const std::size_t index = entry["index"];
        EXPECT_EQ(entry["input"], args[8 + index]);
        if (index == 3) {
            EXPECT_EQ(entry["status"], "refused");
            EXPECT_EQ(entry["reason"].get<std::string>().rfind("truncated: ", 0), 0u);
            EXPECT_TRUE(entry["output_bounds"].is_null());
        } else if (index == 6) {
            EXPECT_EQ(entry["status"], "refused");
            EXPECT_TRUE(entry["version"].is_null());
        } else {
            EXPECT_EQ(entry["status"], "moved");
            EXPECT_TRUE(entry["reason"].is_null());
            EXPECT_EQ(entry["output"], dir / ("out/tile" + std::to_string(index) + ".las"));
            EXPECT_EQ(entry["version"], index % 2 == 0 ? "1.2" : "1.4");
            EXPECT_EQ(entry["point_format"], index % 2 == 0 ? 1 : 6);
            EXPECT_EQ(entry["record_length"], index % 2 == 0 ? 28 : 30);
            EXPECT_EQ(entry["point_count"], 100 + index);
            const Bytes in = testsupport::read_bytes(dir / ("in/tile" + std::to_string(index) + ".las"));
            const Bytes out = testsupport::read_bytes(dir / ("out/tile" + std::to_string(index) + ".las"));
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(entry["input_bounds"]["min"][axis], movetest::header_double(in, 187 + 16 * axis));
                EXPECT_EQ(entry["input_bounds"]["max"][axis], movetest::header_double(in, 179 + 16 * axis));
                EXPECT_EQ(entry["output_bounds"]["min"][axis], movetest::header_double(out, 187 + 16 * axis));
                EXPECT_EQ(entry["output_bounds"]["max"][axis], movetest::header_double(out, 179 + 16 * axis));
                EXPECT_EQ(entry["input_offsets"][axis], movetest::header_double(in, 155 + 8 * axis));
                EXPECT_EQ(entry["output_offsets"][axis], movetest::header_double(out, 155 + 8 * axis));
            }
            EXPECT_GE(entry["seconds"].get<double>(), 0.0);
        }
    }
    const auto &totals = report["totals"];
    EXPECT_EQ(totals["inputs"], 7);
    EXPECT_EQ(totals["moved"], 5);
    EXPECT_EQ(totals["refused"], 2);
    EXPECT_EQ(totals["failed"], 0);
    EXPECT_EQ(totals["skipped"], 0);
    EXPECT_EQ(totals["points"], 100 + 101 + 102 + 104 + 105);
}

TEST(MoveBatch, ResumeSkipsInputsWhoseOutputExists) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    testsupport::write_bytes(dir / "a.las", fixture(2, 0, 50, 1));
    testsupport::write_bytes(dir / "b.las", fixture(2, 0, 50, 2));
    const Bytes old = fixture(2, 0, 20, 9);  // a whole LAS file of an earlier run
    testsupport::write_bytes(dir / "out/a.las", old);
    const auto r = tessvane_move({"--resume", "-t", "0,0,1", "-o", dir / "out", "--report", dir / "r.json",
                                  dir / "a.las", dir / "b.las"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::read_bytes(dir / "out/a.las"), old);
    EXPECT_EQ(testsupport::read_bytes(dir / "out/b.las"),
              *movetest::expected_move(testsupport::read_bytes(dir / "b.las"), {0, 0, 0, 0, 0, 1}));
    const nlohmann::json report = read_json(dir / "r.json");
    EXPECT_EQ(report["totals"]["skipped"], 1);
    EXPECT_EQ(report["totals"]["moved"], 1);
    for (const auto &entry : report["files"])
        EXPECT_EQ(entry["status"], entry["index"] == 0 ? "skipped" : "moved");
}

TEST(MoveBatch, ResumeMovesAgainAnOutputThatIsNotWhole) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    const Bytes input = fixture(4, 6, 50, 1);
    testsupport::write_bytes(dir / "a.las", input);
    const Bytes expected = *movetest::expected_move(input, {0, 0, 0, 0, 0, 1});
    // Cut short, empty: what a machine that went down may leave under the name.
    for (const Bytes &left : {Bytes(expected.begin(), expected.end() - 30), Bytes{}}) {
        testsupport::write_bytes(dir / "out/a.las", left);
        const auto r = tessvane_move({"--resume", "-t", "0,0,1", "-o", dir / "out", dir / "a.las"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::read_bytes(dir / "out/a.las"), expected);
    }
}

TEST(MoveBatch, AnOutputThatIsItsOwnInputIsRefusedUnderAnyName) {
    TempDir dir;
    const Bytes original = fixture(2, 3, 20);
    testsupport::write_bytes(dir / "in.las", original);
    ::symlink((dir / "in.las").c_str(), (dir / "link.las").c_str());
    const std::vector<std::vector<std::string>> spellings = {
        {"-o", dir / "in.las", dir / "in.las"},
        {"-o", dir / "link.las", dir / "in.las"},
        {"-o", dir / "./in.las", dir / "link.las"},
        {"-o", dir.path(), dir / "in.las"},  // the folder the input is in
        {"--resume", "-o", dir / "in.las", dir / "in.las"},  // an output that exists, but is the input
    };
    for (auto args : spellings) {
        args.insert(args.begin(), {"-t", "1,1,1"});
        const auto r = tessvane_move(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find(" is the input itself"), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::read_bytes(dir / "in.las"), original);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.las", "link.las"}));
    }
}

TEST(MoveReport, NamesThatAreNotUtf8StillGiveValidJson) {
    TempDir dir;
    const std::string odd = dir / "caf\xe9-\xff.las";
    testsupport::write_bytes(odd, fixture(2, 1, 5));
    const auto r = tessvane_move({"-t", "1,0,0", "-o", dir / "out.las", "--report", dir / "r.json", odd});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = read_json(dir / "r.json");  // throws on invalid JSON
    const auto &entry = report["files"][0];
    EXPECT_EQ(entry["input"], dir / "caf\xef\xbf\xbd-\xef\xbf\xbd.las");
    std::string hex;
    for (const unsigned char ch : odd) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", ch);
        hex += two;
    }
    EXPECT_EQ(entry["input_hex"], hex);
    EXPECT_FALSE(entry.contains("output_hex"));
}

TEST(MoveFaults, AFailedWriteFailsThatFileAndLeavesNothingBehind) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.format = 1;
    ASSERT_TRUE(lasfixture::write_random_las(dir / "big.las", layout, 100000, 3));
    testsupport::write_bytes(dir / "small.las", fixture(2, 1, 10));
    ::mkdir((dir / "out").c_str(), 0755);
    // 1024 blocks of 512 bytes: room for the small file, not the big one.
    const auto r = testsupport::run_capturing(
        {"/bin/sh", "-c",
         "ulimit -f 1024; exec \"$0\" -t 1,1,1 -o \"$1\" \"$2\" \"$3\"", TESSVANE_MOVE_EXE, dir / "out",
         dir / "big.las", dir / "small.las"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tessvane-move: " + (dir / "big.las") + ": writing the output failed: File too large\n");
    EXPECT_EQ(testsupport::read_bytes(dir / "out/small.las"),
              *movetest::expected_move(testsupport::read_bytes(dir / "small.las"), {0, 0, 0, 1, 1, 1}));
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "out")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"small.las"}) << "no output and no temporary file of big.las";
}

TEST(MoveFaults, ASignalDuringABatchLeavesOnlyWholeOutputsAndNoTemporaryFile) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    std::vector<std::string> args = {TESSVANE_MOVE_EXE, "-j", "2", "-t", "1,1,1", "-o", dir / "out"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = dir / ("tile" + std::to_string(i) + ".las");
        ASSERT_TRUE(lasfixture::write_random_las(name, layout, 600000, i));
        args.push_back(name);
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        const int pid = testsupport::start_process(args, "");
        ::usleep(60000);
        ::kill(pid, signal);
        const int status = testsupport::wait_process(pid);
        EXPECT_TRUE(status == 1000 + signal || status == 0) << status;
        for (const auto &entry : std::filesystem::directory_iterator(dir / "out")) {
            const std::string name = entry.path().filename();
            ASSERT_NE(name[0], '.') << "a temporary file was left: " << name;
            EXPECT_EQ(testsupport::read_bytes(entry.path()),
                      *movetest::expected_move(testsupport::read_bytes(dir / name), {0, 0, 0, 1, 1, 1}))
                << name;
            std::filesystem::remove(entry.path());
        }
    }
}

// Everything a program writes to a pseudo-terminal it runs on, until it ends.
testsupport::CapturedRun run_on_terminal(const std::vector<std::string> &argv) {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(terminal);
    return {testsupport::wait_process(pid), "", seen};
}

TEST(MoveProgress, DrawnOnATerminalByDefault) {
    TempDir dir;
    testsupport::write_bytes(dir / "a.las", fixture(4, 6, 2000));
    testsupport::write_bytes(dir / "b.las", fixture(4, 6, 3000));
    ::mkdir((dir / "out").c_str(), 0755);
    const auto r = run_on_terminal({TESSVANE_MOVE_EXE, "-t", "1,1,1", "-o", dir / "out", dir / "a.las", dir / "b.las"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\r2/2 files, 5000 points, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" M points/s, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" left\x1b[K"), std::string::npos) << r.err;
    const auto off = run_on_terminal({TESSVANE_MOVE_EXE, "--no-progress", "-t", "1,1,1", "-o", dir / "out", dir / "a.las"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "");
}

// The time left is reckoned in bytes of input on both sides: a LAZ input
// counts its chunks as they are read, not the larger records they hold, so
// a set of LAS and LAZ ends with all of its bytes done and nothing left.
TEST(MoveProgress, TimeLeftOfALazSetRunsOutWithTheFiles) {
    TempDir dir;
    testsupport::write_bytes(dir / "a.las", fixture(4, 6, 3000));
    testsupport::write_bytes(dir / "b.las", fixture(2, 3, 4000));
    ASSERT_EQ(tessvane_move({"--chunk-size", "1000", "-o", dir / "a.laz", dir / "a.las"}).status, 0);
    ASSERT_EQ(tessvane_move({"-o", dir / "b.laz", dir / "b.las"}).status, 0);
    ::mkdir((dir / "out").c_str(), 0755);
    for (const auto &set : {std::vector<std::string>{"a.laz", "b.laz"}, std::vector<std::string>{"a.laz", "b.las"}}) {
        std::vector<std::string> args = {"--progress", "--jobs=2", "-t", "1,1,1", "-o", dir / "out"};
        for (const std::string &name : set) args.push_back(dir / name);
        const auto r = tessvane_move(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t last = r.err.rfind('\r');
        ASSERT_NE(last, std::string::npos) << r.err;
        const std::string line = r.err.substr(last);
        EXPECT_EQ(line.rfind("\r2/2 files, 7000 points, ", 0), 0u) << line;
        EXPECT_NE(line.find(" 0:00 left\x1b[K\n"), std::string::npos) << line;
    }
}

TEST(MoveProgress, ShownWhenAskedAndNeverOnAPipeByDefault) {
    TempDir dir;
    testsupport::write_bytes(dir / "a.las", fixture(2, 1, 1000));
    const auto quietRun = tessvane_move({"-t", "1,1,1", "-o", dir / "a-out.las", dir / "a.las"});
    EXPECT_EQ(quietRun.err, "");
    const auto shown = tessvane_move({"--progress", "-t", "1,1,1", "-o", dir / "b-out.las", dir / "a.las"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.err.find("\r1/1 files, 1000 points, "), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.back(), '\n');
}

}  // namespace
