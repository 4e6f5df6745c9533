// The motions beyond the turn and shift, through the command: the EPSG
// guidance note's Helmert example in a LAS file, a motion undone by
// --invert on every point format, the same motion through LAZ, and the
// refusals of bad motion options before anything is read or written; the
// rotation every fit model reports, and a fit refused by --max-residual.
#include "expected_move.h"
#include "fixtures/las_fixture.h"
#include "run_move.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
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
    lasfixture::Layout layout;
    testsupport::write_bytes(dir / "a.las", lasfixture::make_las(layout, lasfixture::random_points(10, 1, layout)));
    const std::string fit = "--fit=" + (dir / "c.csv");
    auto r = tessvane_move({fit, "--fit-model=rigid", "--fit-only"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *text : {"Fit (rigid) to 4 control points", "Matrix", "Residuals", "RMS", " D "})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // A fit beyond --max-residual is a refusal of the control points, not
    // a usage error; a command line that is unusable as well is one.
    const struct {
        std::vector<std::string> rest;
        int status;
    } cases[] = {
        {{"--fit-only"}, 1},
        {{"-o", dir / "out.las", dir / "a.las"}, 1},
        {{"-o", dir / "out.las"}, 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {fit, "--fit-model=rigid", "--max-residual=0.01"};
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        SCOPED_TRACE(c.rest.back());
        r = tessvane_move(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(testsupport::exists(dir / "out.las"));
        if (c.status != 1) continue;
        EXPECT_EQ(r.err.rfind("tessvane-move: --fit: the residual of D (0.0", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("is larger than --max-residual=0.01\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--help"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The numbers after `label` on the line of the fit report that holds it,
// or none when no line holds it.
std::vector<double> reported(const std::string &report, const std::string &label) {
    const std::size_t at = report.find(label);
    if (at == std::string::npos) return {};
    std::istringstream line(report.substr(at + label.size(), report.find('\n', at) - at - label.size()));
    std::vector<double> numbers;
    for (double v; line >> v;) numbers.push_back(v);
    return numbers;
}

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 product(const Matrix3 &a, const Matrix3 &b) {
    Matrix3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
    return p;
}

Matrix3 transposed(const Matrix3 &a) {
    Matrix3 t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
}

// Counter-clockwise seen from the positive axis, as --rotate-3d turns.
Matrix3 turn(int axis, double degrees) {
    const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Matrix3 m{};
    m[axis][axis] = 1;
    m[i][i] = c, m[i][j] = -s, m[j][i] = s, m[j][j] = c;
    return m;
}

Matrix3 diagonal(double a, double b, double c) { return {{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}; }

TEST(Fit, EveryModelReportsTheRotationOfTheMotion) {
    // Control points: the corners of a block at UTM coordinates and its
    // middle, moved by L about the block's corner and shifted. An affine
    // motion is reported by its polar decomposition L = R·S (R a rotation,
    // S symmetric): with L built as a turn of 12° about z after a pure shear
    // S (stretches along axes turned 30° about x), R is that turn.
    const Matrix3 turned = turn(2, 12);
    const Matrix3 shear = product(product(turn(0, 30), diagonal(1.02, 0.99, 1.0)), transposed(turn(0, 30)));
    const struct {
        const char *name;
        Matrix3 linear;
        const char *model;
        double scale;                // rigid and similarity
        std::vector<double> principal;  // affine
    } cases[] = {
        {"turned", turned, "rigid", 1, {}},
        {"turned", turned, "similarity", 1, {}},
        {"turned", turned, "affine", 0, {1, 1, 1}},
        {"turned and scaled", product(turned, diagonal(1.0003, 1.0003, 1.0003)), "similarity", 1.0003, {}},
        {"turned and scaled", product(turned, diagonal(1.0003, 1.0003, 1.0003)), "affine", 0, {1.0003, 1.0003, 1.0003}},
        {"sheared and turned", product(turned, shear), "affine", 0, {1.02, 1.0, 0.99}},
    };
    TempDir dir;
    const std::array<double, 3> corner{500000, 4000000, 100}, shift{12.5, -3.25, 0.5};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.model);
        std::string rows;
        for (int k = 0; k < 9; ++k) {
            const std::array<double, 3> d =
                k < 8 ? std::array<double, 3>{k & 1 ? 120.0 : 0.0, k & 2 ? 80.0 : 0.0, k & 4 ? 30.0 : 0.0}
                      : std::array<double, 3>{60, 40, 15};
            std::array<double, 3> to{};
            for (int i = 0; i < 3; ++i)
                to[i] = corner[i] + shift[i] + c.linear[i][0] * d[0] + c.linear[i][1] * d[1] + c.linear[i][2] * d[2];
            char row[200];
            std::snprintf(row, sizeof row, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,P%d\n", corner[0] + d[0],
                          corner[1] + d[1], corner[2] + d[2], to[0], to[1], to[2], k);
            rows += row;
        }
        testsupport::write_bytes(dir / "c.csv", Bytes(rows.begin(), rows.end()));
        const auto r = tessvane_move({"--fit=" + (dir / "c.csv"), std::string("--fit-model=") + c.model, "--fit-only"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> angles = reported(r.out, "rotation about x, then y, then z:");
        ASSERT_EQ(angles.size(), 3u) << r.out;
        EXPECT_NEAR(angles[0], 0, 1e-7) << r.out;
        EXPECT_NEAR(angles[1], 0, 1e-7) << r.out;
        EXPECT_NEAR(angles[2], 12, 1e-7) << r.out;
        if (c.principal.empty()) {
            const std::vector<double> scale = reported(r.out, "  scale ");
            ASSERT_EQ(scale.size(), 1u) << r.out;
            EXPECT_NEAR(scale[0], c.scale, 1e-9);
            continue;
        }
        // No one scale for an affine motion: its stretch, and the stretch's principal scales.
        EXPECT_EQ(reported(r.out, "  scale ").size(), 0u) << r.out;
        const std::vector<double> principal = reported(r.out, "stretch principal scales");
        ASSERT_EQ(principal.size(), 3u) << r.out;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(principal[i], c.principal[i], 1e-9) << r.out;
        const Matrix3 stretch = product(transposed(turned), c.linear);
        const std::size_t at = r.out.find("  stretch\n");
        ASSERT_NE(at, std::string::npos) << r.out;
        std::istringstream rowsPrinted(r.out.substr(at + 10));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double v = NAN;
                rowsPrinted >> v;
                EXPECT_NEAR(v, stretch[i][j], 1e-9) << i << "," << j << "\n" << r.out;
            }
    }
}

}  // namespace
