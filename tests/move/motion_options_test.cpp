// The motions beyond the turn and shift, through the command: the EPSG
// guidance note's Helmert example in a LAS file, a motion undone by
// --invert on every point format, the same motion through LAZ, and the
// refusals of bad motion options before anything is read or written.
#include "expected_move.h"
#include "las_fixture.h"
#include "run_move.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using movetest::header_double;
using movetest::read_json;
using movetest::stored;
using movetest::tessvane_move;
using testsupport::TempDir;

constexpr std::size_t x_scale_field = 131, x_offset_field = 155;

// File coordinate of a record's axis.
double coordinate(const Bytes &file, std::uint64_t record, int axis) {
    return header_double(file, x_scale_field + 8 * axis) * stored(file, record, axis) +
           header_double(file, x_offset_field + 8 * axis);
}

TEST(HelmertExample, TheGuidanceNotesWorkedExampleInBothConventions) {
    // WGS 72 to WGS 84: tZ = +4.5 m, rZ = +0.554" (position vector; -0.554"
    // coordinate frame), dS = +0.219 ppm.
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, {{365766066, 25576855, 520138211}}));
    const struct {
        const char *convention;
        const char *rz;
    } cases[] = {{"position-vector", "0.554"}, {"coordinate-frame", "-0.554"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.convention);
        const std::string out = dir / (std::string(c.convention) + ".las");
        const auto r = tessvane_move({std::string("--helmert=0,0,4.5,0,0,") + c.rz + ",0.219",
                                      std::string("--helmert-convention=") + c.convention, "-o", out, dir / "a.las"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes moved = testsupport::read_bytes(out);
        // The note gives 3657660.78, 255778.43, 5201387.75; its own formula
        // gives X = 3657660.774, which is stored at 0.01 m as ...77.
        EXPECT_EQ(stored(moved, 0, 0), 365766077);
        EXPECT_EQ(stored(moved, 0, 1), 25577843);
        EXPECT_EQ(stored(moved, 0, 2), 520138775);
    }
}

TEST(Invert, AMotionUndoneComesBackWithinOneStoredUnitForEveryFormat) {
    const std::vector<std::string> motion = {"--rotate-3d=x:1.5,z:33,y:-2", "--pivot=500500,4000500,50",
                                             "--scale=1.0001", "--matrix=1,0,0,12.5,0,1,0,-7.25,0,0,1,3"};
    for (int format = 0; format <= 10; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = format > 5 ? 4 : 3;
        layout.format = format;
        layout.offset[0] = 500000;
        layout.offset[1] = 4000000;
        const Bytes input = lasfixture::make_las(layout, lasfixture::random_points(2000, format + 1, layout));
        testsupport::write_bytes(dir / "a.las", input);
        std::vector<std::string> there = motion;
        there.insert(there.end(), {"-o", dir / "b.las", dir / "a.las"});
        auto r = tessvane_move(there);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> back = motion;
        back.insert(back.end(), {"--invert", "-o", dir / "c.las", dir / "b.las"});
        r = tessvane_move(back);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes moved = testsupport::read_bytes(dir / "b.las");
        const Bytes returned = testsupport::read_bytes(dir / "c.las");
        ASSERT_EQ(returned.size(), input.size());
        bool movedAway = false;
        for (std::uint64_t i = 0; i < 2000; ++i)
            for (int axis = 0; axis < 3; ++axis) {
                const double unit = header_double(input, x_scale_field + 8 * axis);
                movedAway |= std::fabs(coordinate(moved, i, axis) - coordinate(input, i, axis)) > 1.0;
                ASSERT_LE(std::fabs(coordinate(returned, i, axis) - coordinate(input, i, axis)), unit * 1.0000001)
                    << "record " << i << " axis " << axis;
            }
        EXPECT_TRUE(movedAway);
    }
}

TEST(GeneralMotion, ThroughLazTheRecordsAreThoseOfTheLasMove) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 7;
    layout.offset[0] = 500000;
    layout.offset[1] = 4000000;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(3000, 9, layout)));
    const std::vector<std::string> motion = {"--rotate-3d=z:17.5,x:0.5", "--pivot=500400,4000600,20"};
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> args = motion;
        args.insert(args.end(), rest.begin(), rest.end());
        return tessvane_move(args);
    };
    ASSERT_EQ(with({"-o", dir / "las.las", dir / "a.las"}).status, 0);
    ASSERT_EQ(tessvane_move({"--chunk-size=1000", "-o", dir / "a.laz", dir / "a.las"}).status, 0);
    ASSERT_EQ(with({"-o", dir / "laz.laz", "--report", dir / "r.json", dir / "a.laz"}).status, 0);
    ASSERT_EQ(tessvane_move({"-o", dir / "back.las", dir / "laz.laz"}).status, 0);
    EXPECT_EQ(testsupport::read_bytes(dir / "back.las"), testsupport::read_bytes(dir / "las.las"));
    const auto report = read_json(dir / "r.json");
    ASSERT_EQ(report["motion"]["steps"].size(), 1u);
    EXPECT_EQ(report["motion"]["steps"][0]["step"], "rotate_3d");
    EXPECT_EQ(report["motion"]["matrix"].size(), 4u);
}

TEST(MotionOptions, BadMotionsAreUsageErrorsAndNothingIsWritten) {
    TempDir dir;
    lasfixture::Layout layout;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(10, 1, layout)));
    testsupport::write_bytes(dir / "bad.csv", Bytes{'1', ',', '2', '\n'});
    const std::string line = "0,0,0,1,1,1\n1,1,1,2,2,2\n2,2,2,3,3,3\n";
    testsupport::write_bytes(dir / "line.csv", Bytes(line.begin(), line.end()));
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--matrix=1,2,3"}, "--matrix"},
        {{"--matrix=1,0,0,0,0,1,0,0,0,0,1,0,0,0,1,1"}, "--matrix"},
        {{"--matrix=1,0,0,0,2,0,0,0,0,0,1,0"}, "--matrix"},
        {{"--matrix=1,0,0,nan,0,1,0,0,0,0,1,0"}, "--matrix"},
        {{"--matrix=@" + (dir / "missing.txt")}, "missing.txt"},
        {{"--helmert=0,0,4.5,0,0,0.554,0.219"}, "--helmert-convention"},
        {{"--rotate-3d=w:10", "--pivot=0,0,0"}, "--rotate-3d"},
        {{"--rotate-3d=z:10"}, "--pivot"},
        {{"--fit=" + (dir / "bad.csv")}, "line 1"},
        {{"--fit=" + (dir / "line.csv")}, "--fit"},
        {{"--scale=2", "--pivot=0,0,0", "--matrix=1,0,0,0,0,1,0,0,0,0,0,0", "--invert"}, "--matrix"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", dir / "out.las", dir / "a.las"});
        const auto r = tessvane_move(args);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(testsupport::exists(dir / "out.las"));
    }
}

TEST(Fit, FitOnlyPrintsTheSolutionAndMaxResidualRefusesIt) {
    TempDir dir;
    const std::string rows = "from_x,from_y,from_z,to_x,to_y,to_z,name\n"
                             "500000,4000000,10,500010,4000020,11,A\n"
                             "500100,4000000,10,500110,4000020,11,B\n"
                             "500000,4000100,10,500010,4000120,11,C\n"
                             "500000,4000000,60,500010,4000020,61.05,D\n";
    testsupport::write_bytes(dir / "c.csv", Bytes(rows.begin(), rows.end()));
    auto r = tessvane_move({"--fit=" + (dir / "c.csv"), "--fit-model=rigid", "--fit-only"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *text : {"Fit (rigid) to 4 control points", "Matrix", "Residuals", "RMS", " D "})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    r = tessvane_move({"--fit=" + (dir / "c.csv"), "--fit-model=rigid", "--max-residual=0.01", "--fit-only"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--max-residual"), std::string::npos) << r.err;
}

}  // namespace
