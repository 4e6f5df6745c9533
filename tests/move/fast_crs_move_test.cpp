// Reprojection the certified way against every point through PROJ
// (TESSVANE_EXACT_CRS=1), end to end: the same bytes out, or the same
// refusal, for clouds of many shapes and pairs of CRSs; and without the
// bound (TESSVANE_CRS_ZERO_BOUND=1, for tests) bytes that differ, so the
// points PROJ evaluates one by one are what keep them equal.
#include "crs/crs_transform.h"
#include "fixtures/las_fixture.h"
#include "run_move.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessvane;
using testsupport::TempDir;

// A box of coordinates in the source CRS's units.
struct Box {
    double xmin, xmax, ymin, ymax;
};

// Pseudo-random numbers in [0, 1), the same on every platform.
struct Draws {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    }
};

// `n` points drawn in `box` as scan lines (rows across the box, one after
// another up it, as an airborne scan lays them), stored at `scale` from
// offsets at the box's corner.
std::vector<std::uint8_t> cloud(const Box &box, double scale, std::size_t n, std::uint64_t seed = 1) {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    layout.scale[0] = layout.scale[1] = scale;
    layout.scale[2] = 0.01;
    layout.offset[0] = std::floor(box.xmin);
    layout.offset[1] = std::floor(box.ymin);
    Draws draws{seed};
    const std::size_t rows = std::max<std::size_t>(1, n / 500);
    std::vector<lasfixture::Point> points;
    for (std::size_t i = 0; i < n; ++i) {
        const double along = (static_cast<double>(i % 500) + draws.next()) / 500;
        const double up = (static_cast<double>(i / 500 % rows) + draws.next()) / static_cast<double>(rows);
        const double x = box.xmin + (box.xmax - box.xmin) * along, y = box.ymin + (box.ymax - box.ymin) * up;
        points.push_back({static_cast<std::int32_t>(std::llround((x - layout.offset[0]) / scale)),
                          static_cast<std::int32_t>(std::llround((y - layout.offset[1]) / scale)),
                          static_cast<std::int32_t>(10000 + 37 * (i % 1000))});
    }
    return lasfixture::make_las(layout, points);
}

// Points of `box` whose X or Y PROJ takes to within `closeness` of a unit
// of a half-way point between stored values at `outScale`, where the
// rounding turns, sought among `candidates` drawn in the box; then `n`
// points drawn as cloud() draws them, after them.
std::vector<std::uint8_t> near_halves(int from, int to, const Box &box, double scale, double outScale,
                                      double closeness, std::size_t candidates, std::size_t n) {
    crs::ProjContext ctx;
    const crs::CrsTransform transform(crs::crs_from_epsg(ctx, from), crs::crs_from_epsg(ctx, to));
    crs::CrsTransform::Worker worker = transform.worker();
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    layout.scale[0] = layout.scale[1] = scale;
    layout.offset[0] = std::floor(box.xmin);
    layout.offset[1] = std::floor(box.ymin);
    Draws draws{7};
    std::vector<lasfixture::Point> points;
    std::vector<double> x(candidates), y(candidates);
    std::vector<lasfixture::Point> drawn(candidates);
    for (std::size_t i = 0; i < candidates; ++i) {
        drawn[i] = {static_cast<std::int32_t>(std::llround((box.xmax - box.xmin) * draws.next() / scale)),
                    static_cast<std::int32_t>(std::llround((box.ymax - box.ymin) * draws.next() / scale)), 0};
        x[i] = scale * drawn[i].X + layout.offset[0];
        y[i] = scale * drawn[i].Y + layout.offset[1];
    }
    worker.transform(x.data(), y.data(), nullptr, candidates);
    for (std::size_t i = 0; i < candidates; ++i)
        for (const double c : {x[i], y[i]}) {
            const double units = c / outScale;
            if (std::fabs(units - std::floor(units) - 0.5) < closeness) {
                points.push_back(drawn[i]);
                break;
            }
        }
    const std::vector<std::uint8_t> rest = cloud(box, scale, n, 3);
    const std::size_t at = rest[96] | rest[97] << 8, length = rest[105] | rest[106] << 8;
    for (std::size_t i = 0; i < n; ++i) {
        lasfixture::Point p;
        std::memcpy(&p, rest.data() + at + i * length, 12);
        points.push_back(p);
    }
    return lasfixture::make_las(layout, points);
}

struct MoveRun {
    testsupport::CapturedRun run;
    std::vector<std::uint8_t> out;
    nlohmann::json reprojection;
};

// tessvane-move with `env` (NAME=VALUE, or empty) in its environment.
MoveRun move_with(const TempDir &dir, const std::string &env, std::vector<std::string> args, const std::string &name) {
    args.insert(args.begin(), TESSVANE_MOVE_EXE);
    args.insert(args.end(), {"-o", name + ".las", "--report", name + ".json"});
    if (!env.empty()) args.insert(args.begin(), {"/usr/bin/env", env});
    MoveRun r{testsupport::run_capturing(args, dir.path()), {}, {}};
    if (r.run.status == 0) {
        r.out = testsupport::read_bytes(dir / (name + ".las"));
        r.reprojection = movetest::read_json(dir / (name + ".json"))["files"][0]["reprojection"];
    }
    return r;
}

enum class Path { fast, exact, either };

struct Case {
    const char *name;
    std::vector<std::uint8_t> (*input)();
    std::vector<std::string> options;
    Path path;  // what the report must say of the certified run
    // Path::fast: at most this share of the points through PROJ one by one.
    double mostThroughProj = 0.05;
};

const Box utm17_tile{500000, 501000, 4400000, 4401000};

std::vector<std::uint8_t> utm17_tile_cloud() { return cloud(utm17_tile, 0.01, 60000); }
std::vector<std::uint8_t> utm17_zone() { return cloud({166000, 834000, 0, 9300000}, 0.01, 60000); }
std::vector<std::uint8_t> geographic_tile() { return cloud({-81.01, -80.99, 39.70, 39.72}, 1e-7, 60000); }
std::vector<std::uint8_t> new_zealand_tile() { return cloud({174.70, 174.80, -36.90, -36.80}, 1e-7, 60000); }
std::vector<std::uint8_t> oregon_feet() { return cloud({637000, 640000, 849000, 852000}, 0.01, 60000); }
std::vector<std::uint8_t> antarctic_cap() { return cloud({-1500000, 1500000, -1500000, 1500000}, 0.01, 60000); }
std::vector<std::uint8_t> greenland_block() { return cloud({220000, 230000, -2080000, -2070000}, 0.01, 60000); }
std::vector<std::uint8_t> geocentric_block() {
    return cloud({-2505523, -2504523, -3847867, -3846867}, 0.01, 20000);
}
std::vector<std::uint8_t> british_tile() { return cloud({-1.60, -1.50, 52.40, 52.50}, 1e-7, 60000); }
std::vector<std::uint8_t> beyond_the_poles() { return cloud({-10, 10, 80, 95}, 1e-7, 20000); }
std::vector<std::uint8_t> utm17_near_halves() {
    return near_halves(32617, 4326, utm17_tile, 0.01, 1e-9, 2e-3, 200000, 40000);
}
std::vector<std::uint8_t> feet_near_halves() {
    return near_halves(2992, 26910, {637000, 640000, 849000, 852000}, 0.01, 1e-4, 2e-3, 200000, 40000);
}

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"UTM 17N tile to geographic", utm17_tile_cloud, {"--from-crs=EPSG:32617", "--to-crs=EPSG:4326"}, Path::fast},
        {"geographic tile to UTM 17N", geographic_tile, {"--from-crs=EPSG:4326", "--to-crs=EPSG:32617"}, Path::fast},
        {"UTM 17N tile at 0.001 m to geographic at 1e-9 degrees", utm17_tile_cloud,
         {"--from-crs=EPSG:32617", "--to-crs=EPSG:4326", "--scale-factors=1e-9,1e-9,0.001"}, Path::fast},
        {"whole UTM 17N zone to geographic", utm17_zone, {"--from-crs=EPSG:32617", "--to-crs=EPSG:4326"},
         Path::either},
        {"Oregon Lambert feet to UTM 10N", oregon_feet, {"--from-crs=EPSG:2992", "--to-crs=EPSG:26910"}, Path::fast},
        {"Oregon Lambert feet to UTM 10N at 0.001 m", oregon_feet,
         {"--from-crs=EPSG:2992", "--to-crs=EPSG:26910", "--scale-factors=0.001,0.001,0.001"}, Path::fast},
        {"geographic to New Zealand Transverse Mercator", new_zealand_tile,
         {"--from-crs=EPSG:4326", "--to-crs=EPSG:2193", "--allow-ballpark"}, Path::either},
        {"geographic to Web Mercator", geographic_tile, {"--from-crs=EPSG:4326", "--to-crs=EPSG:3857"}, Path::fast},
        {"Antarctic polar stereographic cap to geographic", antarctic_cap,
         {"--from-crs=EPSG:3031", "--to-crs=EPSG:4326"}, Path::either},
        {"north polar stereographic to geographic", greenland_block, {"--from-crs=EPSG:3413", "--to-crs=EPSG:4326"},
         Path::fast},
        {"geocentric to ellipsoidal heights", geocentric_block, {"--from-crs=EPSG:4978", "--to-crs=EPSG:4979"},
         Path::exact},
        // PROJ's best reads a grid; its second a Helmert transformation.
        {"Helmert from OSGB 1936 to WGS 84", british_tile,
         {"--from-crs=EPSG:4277", "--to-crs=EPSG:4326", "--operation=1"}, Path::fast},
        {"OSGB 1936 to WGS 84 by a grid, if installed", british_tile, {"--from-crs=EPSG:4277", "--to-crs=EPSG:4326"},
         Path::exact},
        {"a turn before and a shift after the change of CRS", utm17_tile_cloud,
         {"--from-crs=EPSG:32617", "-r", "30", "-c", "500500,4400500", "--to-crs=EPSG:4326", "-t", "0.001,0.002,3"},
         Path::fast},
        {"a shift after the change of CRS into small local coordinates at 0.1 mm", oregon_feet,
         {"--from-crs=EPSG:2992", "--to-crs=EPSG:26910", "-t", "-490000,-4880000,0",
          "--scale-factors=0.0001,0.0001,0.01"},
         Path::fast},
        {"UTM 17N points near the rounding's turns", utm17_near_halves,
         {"--from-crs=EPSG:32617", "--to-crs=EPSG:4326", "--scale-factors=1e-9,1e-9,0.01"}, Path::fast, 0.15},
        {"Lambert feet points near the rounding's turns", feet_near_halves,
         {"--from-crs=EPSG:2992", "--to-crs=EPSG:26910", "--scale-factors=0.0001,0.0001,0.01"}, Path::fast, 0.15},
        {"points beyond the poles", beyond_the_poles, {"--from-crs=EPSG:4326", "--to-crs=EPSG:3857"}, Path::either},
    };
    return table;
}

TEST(FastCrsMove, CertifiedPathWritesTheExactPathsBytes) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::write_bytes(dir / "in.las", c.input());
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), "in.las");
        const MoveRun exact = move_with(dir, "TESSVANE_EXACT_CRS=1", args, "exact");
        const MoveRun fast = move_with(dir, "", args, "fast");
        ASSERT_EQ(fast.run.status, exact.run.status) << fast.run.err << exact.run.err;
        if (exact.run.status != 0) {
            // Refused alike, naming the same record.
            EXPECT_EQ(fast.run.err, exact.run.err);
            continue;
        }
        EXPECT_TRUE(fast.out == exact.out);
        EXPECT_EQ(exact.reprojection["path"], "exact");
        const std::size_t points = fast.out[247] | fast.out[248] << 8 | fast.out[249] << 16;
        EXPECT_EQ(exact.reprojection["exact_points"], points);
        if (c.path == Path::exact) {
            EXPECT_EQ(fast.reprojection["path"], "exact");
        }
        if (c.path == Path::fast) {
            // Most points from the lattice, not through PROJ.
            EXPECT_EQ(fast.reprojection["path"], "fast");
            EXPECT_LE(fast.reprojection["exact_points"].get<double>(), c.mostThroughProj * static_cast<double>(points));
        }
        std::printf("%-60s %-5s %zu of %zu points through PROJ\n", c.name,
                    fast.reprojection["path"].get<std::string>().c_str(),
                    fast.reprojection["exact_points"].get<std::size_t>(), points);
    }
}

// Without the bound the interpolated values are taken as they are: points
// near the rounding's turns then round the other way, and the bytes differ.
TEST(FastCrsMove, WithoutTheBoundTheBytesDiffer) {
    for (const auto &input : {utm17_near_halves, feet_near_halves}) {
        TempDir dir;
        testsupport::write_bytes(dir / "in.las", input());
        const std::vector<std::string> args =
            input == utm17_near_halves
                ? std::vector<std::string>{"in.las", "--from-crs=EPSG:32617", "--to-crs=EPSG:4326",
                                           "--scale-factors=1e-9,1e-9,0.01"}
                : std::vector<std::string>{"in.las", "--from-crs=EPSG:2992", "--to-crs=EPSG:26910",
                                           "--scale-factors=0.0001,0.0001,0.01"};
        const MoveRun exact = move_with(dir, "TESSVANE_EXACT_CRS=1", args, "exact");
        const MoveRun unbounded = move_with(dir, "TESSVANE_CRS_ZERO_BOUND=1", args, "unbounded");
        ASSERT_EQ(exact.run.status, 0) << exact.run.err;
        ASSERT_EQ(unbounded.run.status, 0) << unbounded.run.err;
        EXPECT_EQ(unbounded.reprojection["exact_points"], 0);
        EXPECT_FALSE(unbounded.out == exact.out);
    }
}

// Real clouds, where the sample folder is given.
TEST(FastCrsMove, SampleFilesGiveTheExactPathsBytes) {
    const auto samples = testsupport::sample_dir();
    if (!samples) GTEST_SKIP() << "LAS_SAMPLE_DIR names no folder of sample files";
    struct Sample {
        const char *file;
        std::vector<std::string> options;
    } const files[] = {{"simple.las", {"--from-crs=EPSG:2992", "--to-crs=EPSG:26910"}},
                       {"1.2-with-color.las", {"--from-crs=EPSG:2992", "--to-crs=EPSG:4326", "--operation=1"}},
                       {"test_utm17.las", {"--to-crs=EPSG:4326"}}};
    for (const Sample &s : files) {
        SCOPED_TRACE(s.file);
        const std::string path = *samples + "/" + s.file;
        if (!testsupport::exists(path)) {
            std::printf("%s is not in the sample folder: left out\n", s.file);
            continue;
        }
        TempDir dir;
        std::vector<std::string> args = s.options;
        args.insert(args.begin(), path);
        const MoveRun exact = move_with(dir, "TESSVANE_EXACT_CRS=1", args, "exact");
        const MoveRun fast = move_with(dir, "", args, "fast");
        ASSERT_EQ(exact.run.status, 0) << exact.run.err;
        ASSERT_EQ(fast.run.status, 0) << fast.run.err;
        EXPECT_TRUE(fast.out == exact.out);
    }
}

}  // namespace
