// tessvane-move changing and naming coordinate reference systems, end to
// end: points reprojected on every form, each stored value PROJ's result
// rounded; the output's CRS records read back as the target, every other
// record and byte kept; files that cannot be moved as asked refused with
// nothing written.
#include "crs/crs_operations.h"
#include "crs/crs_read.h"
#include "crs/crs_transform.h"
#include "crs/crs_write.h"
#include "base/le_bytes.h"
#include "fixtures/las_fixture.h"
#include "format/quantisation.h"
#include "run_move.h"
#include "test_support.h"
#include "format/vlr_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tessvane;
using testsupport::TempDir;

constexpr std::size_t scale_at = 131;
constexpr std::uint16_t wkt_bit = 1u << 4;

template <typename T>
T field(const std::vector<std::uint8_t> &file, std::size_t at) {
    T v;
    std::memcpy(&v, file.data() + at, sizeof v);
    return v;
}

// The point count: LAS 1.4's 64-bit one where there is one.
std::size_t count_of(const std::vector<std::uint8_t> &las) {
    return las[25] == 4 ? static_cast<std::size_t>(field<std::uint64_t>(las, 247)) : field<std::uint32_t>(las, 107);
}

// The file's VLRs and EVLRs that are CRS records.
std::vector<crs::VlrRecord> crs_records(const std::vector<std::uint8_t> &file) {
    std::vector<crs::VlrRecord> out;
    const ReadAt read = read_from(file);
    auto keep = [&](const VlrPlace &v, bool extended) {
        if (!crs::is_crs_record(v.userId, v.recordId)) return;
        out.push_back({v.userId, v.recordId,
                       std::vector<std::uint8_t>(file.begin() + std::ptrdiff_t(v.payload_offset()),
                                                 file.begin() + std::ptrdiff_t(v.end())),
                       extended, {}});
    };
    const auto headerSize = field<std::uint16_t>(file, 94);
    for (const VlrPlace &v : walk_vlrs(read, headerSize, field<std::uint32_t>(file, 100), field<std::uint32_t>(file, 96)))
        keep(v, false);
    if (file[25] == 4 && field<std::uint32_t>(file, 243) != 0)
        for (const VlrPlace &v : walk_evlrs(read, field<std::uint64_t>(file, 235), field<std::uint32_t>(file, 243), file.size()))
            keep(v, true);
    return out;
}

crs::FileCrs crs_of(const std::vector<std::uint8_t> &file) {
    return crs::read_file_crs(crs_records(file), (field<std::uint16_t>(file, 6) & wkt_bit) != 0);
}

// A fixture with the CRS records of `epsg` (none for 0) put in after its VLRs.
std::vector<std::uint8_t> las_in_crs(const lasfixture::Layout &layout, const std::vector<lasfixture::Point> &points,
                                     int epsg) {
    std::vector<std::uint8_t> file = lasfixture::make_las(layout, points);
    if (epsg == 0) return file;
    const auto dataAt = field<std::uint32_t>(file, 96);
    RecordPrefix prefix(std::vector<std::uint8_t>(file.begin(), file.begin() + dataAt));
    crs::ProjContext ctx;
    const crs::CrsRecordsOut out = crs::crs_records_for(ctx, crs::crs_from_epsg(ctx, epsg), layout.versionMinor);
    for (const NewVlr &v : crs::as_new_vlrs(out)) prefix.add(v);
    std::vector<std::uint8_t> bytes = prefix.bytes();
    auto encoding = field<std::uint16_t>(bytes, 6);
    encoding = static_cast<std::uint16_t>(out.wktBit ? encoding | wkt_bit : encoding);
    std::memcpy(bytes.data() + 6, &encoding, 2);
    move_tail_offsets(bytes.data(), field<std::uint16_t>(bytes, 94), dataAt, bytes.size());
    bytes.insert(bytes.end(), file.begin() + dataAt, file.end());
    return bytes;
}

// Points of a UTM zone 17N block, stored at 0.01 m.
std::vector<lasfixture::Point> utm_points(std::size_t n) {
    std::vector<lasfixture::Point> points;
    for (std::size_t i = 0; i < n; ++i)
        points.push_back({static_cast<std::int32_t>(28981415 + 37 * i), static_cast<std::int32_t>(432097861 + 53 * i),
                          static_cast<std::int32_t>(17058 + 3 * i)});
    return points;
}

// The stored values PROJ's operation gives for the input's points,
// rounded half away from zero against the output's scale factors and
// offsets.
// `before` and `after` (when given) change each point's coordinates before
// and after PROJ's operation: the steps of a chain around a change of CRS.
using PointStep = void (*)(double c[3]);
std::vector<std::int32_t> expected_stored(const std::vector<std::uint8_t> &in, const std::vector<std::uint8_t> &out,
                                          const crs::CrsTransform &transform, PointStep before = nullptr,
                                          PointStep after = nullptr) {
    const auto inAt = field<std::uint32_t>(in, 96);
    const auto length = field<std::uint16_t>(in, 105);
    const std::size_t n = count_of(in);
    std::vector<std::int32_t> stored;
    crs::CrsTransform::Worker worker = transform.worker();
    for (std::size_t i = 0; i < n; ++i) {
        double c[3];
        for (int a = 0; a < 3; ++a)
            c[a] = field<double>(in, scale_at + 8 * a) * field<std::int32_t>(in, inAt + i * length + 4 * a) +
                   field<double>(in, scale_at + 24 + 8 * a);
        if (before) before(c);
        EXPECT_EQ(worker.transform(&c[0], &c[1], &c[2], 1), 1u);
        if (after) after(c);
        for (int a = 0; a < 3; ++a)
            stored.push_back(static_cast<std::int32_t>(
                std::llround((c[a] - field<double>(out, scale_at + 24 + 8 * a)) / field<double>(out, scale_at + 8 * a))));
    }
    return stored;
}

std::vector<std::int32_t> stored_of(const std::vector<std::uint8_t> &las) {
    const auto at = field<std::uint32_t>(las, 96);
    const auto length = field<std::uint16_t>(las, 105);
    std::vector<std::int32_t> stored;
    for (std::size_t i = 0; i < count_of(las); ++i)
        for (int a = 0; a < 3; ++a) stored.push_back(field<std::int32_t>(las, at + i * length + 4 * a));
    return stored;
}

// Every record's bytes past X, Y and Z, one after another.
std::string attributes_of(const std::vector<std::uint8_t> &las) {
    const auto at = field<std::uint32_t>(las, 96);
    const auto length = field<std::uint16_t>(las, 105);
    std::string out;
    for (std::size_t i = 0; i < count_of(las); ++i)
        out.append(reinterpret_cast<const char *>(las.data() + at + i * length + 12), length - 12u);
    return out;
}

TEST(CrsMove, BritishNationalGridWorkedExample) {
    // The EPSG guidance note's Transverse Mercator example: OSGB 1936
    // latitude 50°30'N, longitude 0°30'E is E 577274.99, N 69740.50.
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    layout.scale[0] = layout.scale[1] = 1e-7;
    testsupport::write_bytes(dir / "in.las", lasfixture::make_las(layout, {{5000000, 505000000, 0}}));
    const auto run = movetest::tessvane_move({"in.las", "--from-crs=EPSG:4277", "--to-crs=EPSG:27700",
                                              "--scale-factors=0.01,0.01,0.01", "-o", "out.las"},
                                             dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "out.las");
    const std::vector<std::int32_t> stored = stored_of(out);
    // PROJ's result within 0.01 m, then rounded to the 0.01 m stored unit.
    EXPECT_NEAR(field<double>(out, scale_at) * stored[0] + field<double>(out, scale_at + 24), 577274.99, 0.0151);
    EXPECT_NEAR(field<double>(out, scale_at + 8) * stored[1] + field<double>(out, scale_at + 32), 69740.50, 0.0151);
    EXPECT_EQ(crs_of(out).crs->epsg, 27700);
}

// LAS 1.2 and 1.4 inputs in UTM zone 17N reprojected to geographic WGS 84:
// every stored value PROJ's rounded, every other byte of every record kept,
// the CRS records of the target alone (GeoTIFF keys for 1.2, WKT for 1.4),
// the scale factors of degrees.
TEST(CrsMove, ReprojectsEveryFormAndWritesTheTargetsRecords) {
    struct Case {
        int minor, format;
        const char *output;
    } cases[] = {{2, 3, "out.las"}, {4, 6, "out.las"}, {2, 1, "out.laz"}, {4, 7, "out.laz"}, {4, 8, "out.copc.laz"}};
    crs::ProjContext ctx;
    const crs::CrsTransform transform(crs::crs_from_epsg(ctx, 32617), crs::crs_from_epsg(ctx, 4326));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.minor) + "/" + std::to_string(c.format) + " " + c.output);
        TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = c.minor;
        layout.format = c.format;
        const std::vector<std::uint8_t> in = las_in_crs(layout, utm_points(500), 32617);
        testsupport::write_bytes(dir / "in.las", in);
        const auto run =
            movetest::tessvane_move({"in.las", "--to-crs=EPSG:4326", "-o", c.output, "--report", "r.json"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("reprojected to EPSG:4326"), std::string::npos) << run.err;
        const nlohmann::json entry = movetest::read_json(dir / "r.json")["files"][0];
        EXPECT_EQ(entry["crs"]["epsg"], 32617);
        EXPECT_EQ(entry["output_crs"]["epsg"], 4326);
        EXPECT_EQ(entry["output_scales"], nlohmann::json::array({1e-7, 1e-7, 0.01}));

        std::vector<std::uint8_t> out = testsupport::read_bytes(dir / c.output);
        const crs::FileCrs written = crs_of(out);
        ASSERT_TRUE(written.crs.has_value()) << written.problem;
        EXPECT_EQ(written.crs->epsg, 4326);
        EXPECT_EQ(written.source, out[25] == 4 ? "wkt" : "geotiff");
        for (const crs::VlrRecord &r : crs_records(out))
            EXPECT_EQ(r.recordId == 2112, out[25] == 4) << r.recordId;
        if (std::string(c.output) == "out.copc.laz") continue;  // octree order: the COPC tests compare records
        if (std::string(c.output) == "out.laz") {
            ASSERT_EQ(movetest::tessvane_move({"out.laz", "-o", "back.las"}, dir.path()).status, 0);
            out = testsupport::read_bytes(dir / "back.las");
        }
        EXPECT_EQ(stored_of(out), expected_stored(in, out, transform));
        EXPECT_EQ(attributes_of(out), attributes_of(in));
        EXPECT_EQ(field<double>(out, scale_at), 1e-7);
        EXPECT_EQ(field<double>(out, scale_at + 16), 0.01);
    }
}

// A wave packet vector is a direction in the file's coordinates: it follows
// the map's local linear part (checked here by a central difference of PROJ's
// own over a metre), and the return point location and everything else
// stay as they were.
TEST(CrsMove, WavePacketVectorsFollowTheMap) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 9;
    const std::vector<std::uint8_t> in = las_in_crs(layout, utm_points(200), 32617);
    testsupport::write_bytes(dir / "in.las", in);
    const auto run = movetest::tessvane_move({"in.las", "--to-crs=EPSG:4326", "-o", "out.las"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "out.las");
    crs::ProjContext ctx;
    crs::CrsTransform::Worker worker =
        crs::CrsTransform(crs::crs_from_epsg(ctx, 32617), crs::crs_from_epsg(ctx, 4326)).worker();
    const std::size_t at = field<std::uint32_t>(in, 96), length = field<std::uint16_t>(in, 105);
    const std::size_t vector = lasfixture::waveform_vector_offset(9);
    for (std::size_t i = 0; i < 200; ++i) {
        const std::size_t r = at + i * length;
        double p[3];
        for (int a = 0; a < 3; ++a) p[a] = 0.01 * field<std::int32_t>(in, r + 4 * a);
        const float v[3] = {field<float>(in, r + vector), field<float>(in, r + vector + 4), field<float>(in, r + vector + 8)};
        const double size = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
        double ahead[3], behind[3];
        for (int a = 0; a < 3; ++a) {
            ahead[a] = p[a] + v[a] / size * 0.5;
            behind[a] = p[a] - v[a] / size * 0.5;
        }
        ASSERT_EQ(worker.transform(&ahead[0], &ahead[1], nullptr, 1), 1u);
        ASSERT_EQ(worker.transform(&behind[0], &behind[1], nullptr, 1), 1u);
        const std::size_t o = field<std::uint32_t>(out, 96) + i * length;
        // Within a few parts in ten million of the vector's length: a float's
        // precision and the two differences' own errors.
        const double expected[2] = {(ahead[0] - behind[0]) * size, (ahead[1] - behind[1]) * size};
        const double tolerance = 3e-7 * std::hypot(expected[0], expected[1]);
        for (int a = 0; a < 2; ++a)
            EXPECT_NEAR(field<float>(out, o + vector + 4 * a), expected[a], tolerance) << i << " " << a;
        EXPECT_EQ(field<float>(out, o + vector + 8), v[2]);  // heights are not mapped: Z(t) kept
        // The bytes before the vector (attributes, wave packet descriptor, return point location) kept.
        EXPECT_EQ(std::memcmp(out.data() + o + 12, in.data() + r + 12, vector - 12), 0) << i;
    }
}

// --set-crs names the CRS without moving a point: the records are the
// input's byte for byte; the old CRS records go, VLRs and EVLRs alike,
// every other record stays, and the waveform data is still found.
TEST(CrsMove, SetCrsReplacesOnlyTheCrsRecords) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 9;
    layout.waveformDataBytes = 300;
    layout.evlrCount = 2;
    layout.evlrBytes = 40;
    std::vector<std::uint8_t> in = las_in_crs(layout, utm_points(50), 32617);
    // The fixture's EVLR 1000 made an (unreadable) WKT record: it must go too.
    std::uint64_t wkt = 0;
    for (const VlrPlace &v : walk_evlrs(read_from(in), field<std::uint64_t>(in, 235), field<std::uint32_t>(in, 243), in.size()))
        if (v.recordId == 1000) wkt = v.offset;
    ASSERT_NE(wkt, 0u);
    std::memset(in.data() + wkt + 2, 0, 16);
    std::memcpy(in.data() + wkt + 2, "LASF_Projection", 15);
    const std::uint16_t wktId = 2112;
    std::memcpy(in.data() + wkt + 18, &wktId, 2);
    testsupport::write_bytes(dir / "in.las", in);
    for (const char *output : {"out.las", "out.laz"}) {
        SCOPED_TRACE(output);
        const auto run = movetest::tessvane_move({"in.las", "--set-crs=EPSG:2994", "-o", output}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::uint8_t> out = testsupport::read_bytes(dir / output);
        const crs::FileCrs written = crs_of(out);
        ASSERT_TRUE(written.crs.has_value()) << written.problem;
        EXPECT_EQ(written.crs->epsg, 2994);
        EXPECT_EQ(crs_records(out).size(), 1u);
        EXPECT_NE(field<std::uint16_t>(out, 6) & wkt_bit, 0);
        if (std::string(output) == "out.laz") {
            ASSERT_EQ(movetest::tessvane_move({"out.laz", "-o", "back.las"}, dir.path()).status, 0);
            out = testsupport::read_bytes(dir / "back.las");
        }
        const auto inAt = field<std::uint32_t>(in, 96), outAt = field<std::uint32_t>(out, 96);
        const std::size_t recordBytes = std::size_t{50} * field<std::uint16_t>(in, 105);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + outAt, out.begin() + outAt + recordBytes),
                  std::vector<std::uint8_t>(in.begin() + inAt, in.begin() + inAt + recordBytes));
        // The waveform record where the header says, the fixture's other EVLR kept.
        const auto wave = field<std::uint64_t>(out, 227);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + wave, out.begin() + wave + 60),
                  std::vector<std::uint8_t>(in.begin() + field<std::uint64_t>(in, 227),
                                            in.begin() + field<std::uint64_t>(in, 227) + 60));
        std::vector<std::string> evlrs;
        for (const VlrPlace &v : walk_evlrs(read_from(out), field<std::uint64_t>(out, 235), field<std::uint32_t>(out, 243),
                                           out.size()))
            evlrs.push_back(v.userId + "/" + std::to_string(v.recordId));
        EXPECT_EQ(evlrs, (std::vector<std::string>{"LASF_Spec/65535", "TessvaneFixture/1001"}));
    }
}

// --epoch goes into the WKT of a dynamic target, and reads back with it.
TEST(CrsMove, EpochIsWrittenWithADynamicTarget) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    testsupport::write_bytes(dir / "in.las", lasfixture::make_las(layout, utm_points(3)));
    for (const bool withEpoch : {true, false}) {
        std::vector<std::string> args = {"in.las", "--set-crs=EPSG:7912", "-o", "out.las"};
        if (withEpoch) args.push_back("--epoch=2021.5");
        const auto run = movetest::tessvane_move(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const crs::FileCrs written = crs_of(testsupport::read_bytes(dir / "out.las"));
        ASSERT_TRUE(written.crs.has_value()) << written.problem;
        EXPECT_TRUE(written.crs->dynamic);
        EXPECT_EQ(written.crs->epoch, withEpoch ? std::optional<double>(2021.5) : std::nullopt);
    }
}

// Files that cannot be moved as asked: refused (exit 1) with the reason,
// and no output.
TEST(CrsMove, RefusalsLeaveNothing) {
    struct Case {
        const char *name;
        int epsg;  // of the input's records, 0 none
        int minor, format;
        std::vector<lasfixture::Point> points;
        std::vector<std::string> options;
        const char *says;
    } cases[] = {
        {"no CRS", 0, 2, 3, utm_points(3), {"--to-crs=EPSG:4326"}, "declares no CRS"},
        {"GeoTIFF keys cannot say it", 32617, 2, 3, utm_points(3),
         {"--set-crs=+proj=tmerc +lat_0=0 +lon_0=3 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m +type=crs"},
         "cannot be written as GeoTIFF keys"},
        {"outside the projection", 4326, 4, 6, {{0, 500000000, 0}, {0, 910000000, 0}}, {"--to-crs=EPSG:3857"}, "record 1 lies where"},
        {"missing grid", 2992, 4, 6, {{63700000, 84900000, 0}}, {"--to-crs=EPSG:32610"}, "needs the grid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = c.minor;
        layout.format = c.format;
        if (c.epsg == 4326) layout.scale[0] = layout.scale[1] = 1e-7;
        testsupport::write_bytes(dir / "in.las", las_in_crs(layout, c.points, c.epsg));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.las", "-o", "out.las"});
        const auto run = movetest::tessvane_move(args, dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.las"});
    }
}

// --drop-untransformable: the points PROJ cannot transform are left out,
// the others moved as without them; the counts (total and by return) say
// what is left, and the report how many went.
TEST(CrsMove, DropUntransformableLeavesOutThosePointsOnly) {
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    layout.scale[0] = layout.scale[1] = 1e-7;
    std::vector<lasfixture::Point> points;
    for (int i = 0; i < 300; ++i) points.push_back({100000000 + 1000 * i, 500000000 + 700 * i, 10 * i});
    points.insert(points.begin() + 17, {100000000, 910000000, 0});  // latitude 91
    points.insert(points.begin() + 200, {100000000, -950000000, 0});
    const std::vector<std::uint8_t> in = lasfixture::make_las(layout, points);
    // The input without those two records, its count brought down.
    std::vector<std::uint8_t> without = in;
    const std::size_t at = field<std::uint32_t>(in, 96), length = field<std::uint16_t>(in, 105);
    for (const std::size_t gone : {std::size_t{200}, std::size_t{17}})
        without.erase(without.begin() + std::ptrdiff_t(at + gone * length),
                      without.begin() + std::ptrdiff_t(at + (gone + 1) * length));
    const std::uint64_t kept = points.size() - 2;
    std::memcpy(without.data() + 247, &kept, 8);
    std::uint64_t byReturn[15] = {};
    for (std::size_t i = 0; i < kept; ++i) {
        const unsigned r = without[at + i * length + 14] & 0x0F;
        if (r >= 1) ++byReturn[r - 1];
    }
    crs::ProjContext ctx;
    const crs::CrsTransform transform(crs::crs_from_epsg(ctx, 4326), crs::crs_from_epsg(ctx, 3857));
    for (const char *output : {"out.las", "out.laz"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        testsupport::write_bytes(dir / "in.las", in);
        const auto run = movetest::tessvane_move({"in.las", "--from-crs=EPSG:4326", "--to-crs=EPSG:3857",
                                                  "--drop-untransformable", "-o", output, "--report", "r.json"},
                                                 dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("2 points it could not transform left out"), std::string::npos) << run.err;
        EXPECT_EQ(movetest::read_json(dir / "r.json")["files"][0]["reprojection"]["dropped"], 2);

        std::vector<std::uint8_t> out = testsupport::read_bytes(dir / output);
        if (std::string(output) == "out.laz") {
            ASSERT_EQ(movetest::tessvane_move({"out.laz", "-o", "back.las"}, dir.path()).status, 0);
            out = testsupport::read_bytes(dir / "back.las");
        }
        ASSERT_EQ(count_of(out), kept);
        // The offsets are chosen from the points kept, not from the input's
        // box, which reaches the poles.
        const std::vector<std::int32_t> stored = stored_of(out);
        for (int axis = 0; axis < 2; ++axis) {
            double low = INFINITY, high = -INFINITY;
            for (std::size_t i = axis; i < stored.size(); i += 3) {
                const double c = field<double>(out, scale_at + 8 * axis) * stored[i] + field<double>(out, scale_at + 24 + 8 * axis);
                low = std::min(low, c);
                high = std::max(high, c);
            }
            EXPECT_EQ(field<double>(out, scale_at + 24 + 8 * axis),
                      choose_offset(low, high, field<double>(out, scale_at + 8 * axis)).value_or(NAN))
                << axis;
        }
        EXPECT_EQ(stored_of(out), expected_stored(without, out, transform));
        EXPECT_TRUE(attributes_of(out) == attributes_of(without));
        // The counts by return are those of the records kept.
        for (int r = 0; r < 15; ++r) EXPECT_EQ(field<std::uint64_t>(out, 255 + 8 * r), byReturn[r]) << r;
    }
}

// Points of a block near 44.05 N, 123.07 W in geocentric WGS 84 (EPSG:4978), stored at 0.01 m.
std::vector<lasfixture::Point> geocentric_points(std::size_t n) {
    std::vector<lasfixture::Point> points;
    for (std::size_t i = 0; i < n; ++i)
        points.push_back({static_cast<std::int32_t>(-250552285 + 41 * i), static_cast<std::int32_t>(-384786678 + 29 * i),
                          static_cast<std::int32_t>(441216975 + 17 * i)});
    return points;
}

// What becomes of Z, and of the output's grid, when the CRSs' heights,
// units and frames differ: each case once gave a wrong cloud with exit 0.
TEST(CrsMove, HeightsUnitsAndFramesAreNeverCarriedOverSilently) {
    struct Case {
        const char *name;
        int epsg;  // of the input's records
        std::vector<lasfixture::Point> points;
        std::vector<std::string> options;
        int status;
        const char *says;      // in the notice or the refusal
        const char *heights;   // the report's, when moved
        const char *source, *target;  // the operation the stored values are checked against, when moved
    };
    const std::vector<Case> cases = {
        {"feet heights become metres with X and Y", 2992, {{63700000, 84900000, 40626}, {63701234, 84905678, 52051}},
         {"--to-crs=EPSG:26910"}, 0, "Z converted from foot to metres", "unit-converted", "EPSG:2992", "EPSG:26910"},
        {"a compound target needs the source's heights", 32617, utm_points(3), {"--to-crs=EPSG:32617+5773"}, 1,
         "--from-vertical-crs", nullptr, nullptr, nullptr},
        {"--heights=keep relabels only", 32617, utm_points(3), {"--to-crs=EPSG:32617+5773", "--heights=keep"}, 0,
         "only relabelled", "kept", nullptr, nullptr},
        {"ellipsoidal source heights onto the geoid", 32617, utm_points(3),
         {"--to-crs=EPSG:32617+5773", "--from-vertical-crs=ellipsoidal"}, 0, "reprojected", "transformed",
         nullptr, nullptr},
        {"geocentric into 2D geographic: ellipsoidal heights", 4978, geocentric_points(50), {"--to-crs=EPSG:4326"}, 0,
         "ellipsoidal heights in metres", "transformed", "EPSG:4978", "EPSG:4979"},
        {"geocentric into UTM", 4978, geocentric_points(50), {"--to-crs=EPSG:32610"}, 0, "ellipsoidal heights",
         "transformed", nullptr, nullptr},
        {"keep into degrees", 32617, utm_points(3), {"--to-crs=EPSG:4326", "--scale-factors=keep"}, 1,
         "--scale-factors=keep would store angles", nullptr, nullptr, nullptr},
        {"kept feet steps are too coarse in metres", 2992, {{63700000, 84900000, 40626}},
         {"--to-crs=EPSG:26910", "--scale-factors=keep"}, 1, "coarser than the input's", nullptr, nullptr, nullptr},
        {"coarse steps given as numbers are taken, and said", 32617, utm_points(3),
         {"--to-crs=EPSG:4326", "--scale-factors=0.01,0.01,0.01"}, 0, "round points by up to", "kept", nullptr,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = 4;
        layout.format = 6;
        if (c.epsg == 2992) layout.scale[0] = layout.scale[1] = layout.scale[2] = 0.01;
        const std::vector<std::uint8_t> in = las_in_crs(layout, c.points, c.epsg);
        testsupport::write_bytes(dir / "in.las", in);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.las", "-o", "out.las", "--report", "r.json"});
        const auto run = movetest::tessvane_move(args, dir.path());
        ASSERT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir / "out.las"));
            continue;
        }
        const nlohmann::json entry = movetest::read_json(dir / "r.json")["files"][0];
        EXPECT_EQ(entry["reprojection"]["heights"], c.heights);
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "out.las");
        if (c.source != nullptr) {
            crs::ProjContext ctx;
            const crs::CrsTransform transform(crs::crs_from_user(c.source), crs::crs_from_user(c.target));
            if (c.epsg == 2992) {
                // X and Y by the 2D operation, Z in metres: the feet times 0.3048.
                const std::vector<std::int32_t> stored = stored_of(out);
                const std::vector<std::int32_t> expected = expected_stored(in, out, transform, nullptr, [](double p[3]) {
                    p[2] *= 0.3048;
                });
                EXPECT_EQ(stored, expected);
            } else {
                EXPECT_EQ(stored_of(out), expected_stored(in, out, transform));
            }
        }
        if (c.options.size() == 2 && c.options[1] == "--from-vertical-crs=ellipsoidal") {
            // Heights above the geoid in Ohio: some 33 m above the ellipsoid's.
            const std::vector<std::int32_t> before = stored_of(in), after = stored_of(out);
            for (std::size_t i = 2; i < after.size(); i += 3) EXPECT_NEAR((after[i] - before[i]) * 0.01, 33.5, 2.5) << i;
        }
        if (c.epsg == 4978) {
            // Latitude 44.05, not 0; in UTM 10N a northing near 4,878 km.
            const std::vector<std::int32_t> stored = stored_of(out);
            const double y = field<double>(out, scale_at + 8) * stored[1] + field<double>(out, scale_at + 32);
            if (std::string(c.options[0]) == "--to-crs=EPSG:4326") EXPECT_NEAR(y, 44.05, 0.01);
            else EXPECT_NEAR(y, 4878030, 3000);
            const double z = field<double>(out, scale_at + 16) * stored[2] + field<double>(out, scale_at + 40);
            EXPECT_NEAR(z, 120, 1);
        }
    }
}

// --to-crs is a step like the motion's: a matrix before it applies in the
// source's coordinates, one rounding at the end; a change through a
// geocentric frame and back carries a Helmert between.
TEST(CrsMove, MotionsAndReprojectionsRunInOnePassInTheOrderWritten) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    const std::vector<std::uint8_t> in = las_in_crs(layout, utm_points(400), 32617);
    testsupport::write_bytes(dir / "in.las", in);

    // A 0.5 m shift east and a turn of 30 degrees about the block's corner, then to WGS 84.
    const auto run = movetest::tessvane_move({"in.las", "--matrix=1,0,0,-289814.15,0,1,0,-4320978.61,0,0,1,0",
                                              "--matrix=0.8660254037844387,-0.5,0,289814.65,0.5,0.8660254037844387,0,4320978.61,0,0,1,0",
                                              "--to-crs=EPSG:4326", "-o", "chain.las", "--report", "r.json"},
                                             dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> chain = testsupport::read_bytes(dir / "chain.las");
    crs::ProjContext ctx;
    const crs::CrsTransform toGeographic(crs::crs_from_epsg(ctx, 32617), crs::crs_from_epsg(ctx, 4326));
    const auto turned = [](double c[3]) {
        const long double x = c[0], y = c[1];
        // The two matrices as one: a turn about (289814.15, 4320978.61), then 0.5 m east.
        const long double a = 0.8660254037844387L, b = 0.5L;
        c[0] = static_cast<double>(a * (x - 289814.15L) - b * (y - 4320978.61L) + 289814.65L);
        c[1] = static_cast<double>(b * (x - 289814.15L) + a * (y - 4320978.61L) + 4320978.61L);
    };
    const std::vector<std::int32_t> expected = expected_stored(in, chain, toGeographic, turned);
    const std::vector<std::int32_t> stored = stored_of(chain);
    ASSERT_EQ(stored.size(), expected.size());
    // PROJ's result of the moved point, rounded once: at most one stored unit
    // from the extended-precision reference where a value lies on a half.
    for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_LE(std::abs(stored[i] - expected[i]), 1) << i;
    EXPECT_EQ(attributes_of(chain), attributes_of(in));
    const nlohmann::json report = movetest::read_json(dir / "r.json");
    const nlohmann::json &steps = report["motion"]["steps"];
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2]["step"], "to_crs");
    EXPECT_EQ(steps[2]["crs"]["epsg"], 4326);
    EXPECT_TRUE(report["motion"]["matrix"].is_null());
    EXPECT_EQ(report["files"][0]["reprojection"]["steps"][0]["after_motion_steps"], 2);

    // Into geocentric, a Helmert of 1 m along Z there, back to geographic 3D:
    // the same points 1 m further from the centre along the Z axis.
    lasfixture::Layout geographic = layout;
    geographic.scale[0] = geographic.scale[1] = 1e-7;
    geographic.scale[2] = 0.001;
    testsupport::write_bytes(dir / "geo.las",
                             las_in_crs(geographic, {{-834200000, 390120000, 170000}, {-834210000, 390130000, 171000}}, 4979));
    const auto through = movetest::tessvane_move({"geo.las", "--to-crs=EPSG:4978", "--helmert=0,0,1,0,0,0,0",
                                                  "--helmert-convention=position-vector", "--to-crs=EPSG:4979", "-o",
                                                  "back.las"},
                                                 dir.path());
    ASSERT_EQ(through.status, 0) << through.err;
    const std::vector<std::uint8_t> back = testsupport::read_bytes(dir / "back.las");
    const crs::CrsTransform there(crs::crs_from_epsg(ctx, 4979), crs::crs_from_epsg(ctx, 4978));
    const crs::CrsTransform home(crs::crs_from_epsg(ctx, 4978), crs::crs_from_epsg(ctx, 4979));
    crs::CrsTransform::Worker toCentre = there.worker(), fromCentre = home.worker();
    const std::vector<std::int32_t> backStored = stored_of(back), inStored = stored_of(testsupport::read_bytes(dir / "geo.las"));
    for (std::size_t p = 0; p < 2; ++p) {
        double c[3];
        for (int a = 0; a < 3; ++a) c[a] = field<double>(back, scale_at + 8 * a) * 0 + geographic.scale[a] * inStored[3 * p + a];
        toCentre.transform(&c[0], &c[1], &c[2], 1);
        c[2] += 1;
        fromCentre.transform(&c[0], &c[1], &c[2], 1);
        for (int a = 0; a < 3; ++a) {
            const double got = field<double>(back, scale_at + 8 * a) * backStored[3 * p + a] + field<double>(back, scale_at + 24 + 8 * a);
            EXPECT_NEAR(got, c[a], field<double>(back, scale_at + 8 * a)) << p << " " << a;
        }
    }
}

// NTF to RGF93 around Paris: PROJ's best needs fr_ign_gr3df97a.tif, which
// Debian's proj-data lacks, and the next reads ntf_r93.gsb, which it has.
// The refusal names both; --list-operations shows PROJ's list for the
// file's area and writes nothing; --operation by index, by code and by
// pipeline moves every point as that operation gives it, and the notice
// and report name what was used.
TEST(CrsMove, ListTheOperationsThenChooseOne) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    layout.scale[0] = layout.scale[1] = 1e-7;
    std::vector<lasfixture::Point> points;
    for (int i = 0; i < 200; ++i) points.push_back({23500000 + 1700 * i, 488500000 + 900 * i, 3 * i});
    const std::vector<std::uint8_t> in = las_in_crs(layout, points, 4275);
    testsupport::write_bytes(dir / "in.las", in);

    const auto refusedRun = movetest::tessvane_move({"in.las", "--to-crs=EPSG:4171", "-o", "out.las"}, dir.path());
    EXPECT_EQ(refusedRun.status, 1) << refusedRun.err;
    EXPECT_NE(refusedRun.err.find("needs the grid fr_ign_gr3df97a.tif"), std::string::npos) << refusedRun.err;
    EXPECT_NE(refusedRun.err.find("with --operation=N (see --list-operations): [1] Inverse of RGF93 v1 to NTF (2) "
                                  "(accuracy 1 m); [2] Ballpark"),
              std::string::npos)
        << refusedRun.err;

    // The area of the points, widened to whole degrees as a move widens it.
    const crs::LonLatBox area{2, 48, 3, 49};
    crs::ProjContext ctx;
    const crs::CrsDefinition ntf = crs::crs_from_epsg(ctx, 4275), rgf93 = crs::crs_from_epsg(ctx, 4171);
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "CRS of the file" : "--from-crs");
        std::vector<std::string> args = {"--list-operations", "--to-crs=EPSG:4171"};
        args.push_back(fromFile ? "in.las" : "--from-crs=EPSG:4275");
        const auto listing = movetest::tessvane_move(args, dir.path());
        ASSERT_EQ(listing.status, 0) << listing.err;
        EXPECT_EQ(listing.out, crs::format_operations(crs::list_operations(
                                   ntf, rgf93, fromFile ? std::optional<crs::LonLatBox>(area) : std::nullopt)));
        EXPECT_NE(listing.out.find("[1] Inverse of RGF93 v1 to NTF (2)  EPSG:15958  accuracy 1 m  grids: "
                                   "fr_ign_ntf_r93.tif (installed)\n"),
                  std::string::npos)
            << listing.out;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.las"});
    }

    crs::TransformOptions chosen;
    chosen.area = area;
    chosen.operation = crs::operation_choice("1");
    const crs::CrsTransform transform(ntf, rgf93, chosen);
    const std::string pipeline = transform.pipeline();
    for (const std::string &choice : {std::string("1"), std::string("EPSG:15958"), pipeline}) {
        SCOPED_TRACE(choice);
        const auto run = movetest::tessvane_move(
            {"in.las", "--to-crs=EPSG:4171", "--operation=" + choice, "-o", "out.las", "--report", "r.json"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::uint8_t> out = testsupport::read_bytes(dir / "out.las");
        EXPECT_EQ(stored_of(out), expected_stored(in, out, transform));
        EXPECT_EQ(crs_of(out).crs->epsg, 4171);
        const nlohmann::json reprojection = movetest::read_json(dir / "r.json")["files"][0]["reprojection"];
        const bool byPipeline = choice == pipeline;
        EXPECT_EQ(reprojection["operation"], byPipeline ? pipeline : "Inverse of RGF93 v1 to NTF (2)");
        EXPECT_EQ(reprojection["accuracy_m"], byPipeline ? nlohmann::json(nullptr) : nlohmann::json(1.0));
        EXPECT_NE(run.err.find(byPipeline ? pipeline : "Inverse of RGF93 v1 to NTF (2)"), std::string::npos) << run.err;
    }

    // A chosen operation whose grid is missing is refused naming the grid.
    const auto missing =
        movetest::tessvane_move({"in.las", "--to-crs=EPSG:4171", "--operation=0", "-o", "zero.las"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("needs the grid fr_ign_gr3df97a.tif"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "zero.las"));
}

TEST(CrsMove, UsageErrors) {
    const struct {
        std::vector<std::string> options;
        std::string says;  // empty: any message
    } cases[] = {
        {{"--to-crs=EPSG:4326", "--set-crs=EPSG:4326"}, ""},
        {{"--from-crs=EPSG:4326"}, ""},
        {{"--to-crs=EPSG:99999999"}, ""},
        {{"--to-crs=EPSG:4326", "--scale-factors=0,1,1"}, ""},
        {{"--to-crs=EPSG:4326", "--epoch=soon"}, ""},
        {{"--to-crs=EPSG:4326", "-t", "1,0,0", "--invert"}, "--invert cannot undo a change of CRS"},
        {{"--scale-factors=keep"}, ""},
        {{"--heights=keep"}, "--heights goes with --to-crs"},
        {{"--to-crs=EPSG:4326", "--heights=maybe"}, ""},
        {{"--to-crs=EPSG:4326", "--from-vertical-crs=EPSG:4326"}, "--from-vertical-crs needs a vertical CRS"},
        {{"--to-crs=EPSG:4979", "--from-vertical-crs=EPSG:5703", "--heights=keep"}, ""},
        {{"--drop-untransformable"}, ""},
        {{"--operation=1"}, ""},
        {{"--to-crs=EPSG:4326", "--operation=best"}, ""},
        {{"--list-operations"}, ""},
        {{"--list-operations", "--from-crs=EPSG:4326"}, ""},
        {{"--to-crs=EPSG:4978", "--to-crs=EPSG:4326", "--operation=1"}, "--operation chooses the operation of one"},
        // PROJ would read a bare number as the name of some other CRS.
        {{"--to-crs=4326"}, "--to-crs: the CRS \"4326\" is a bare number: write EPSG:4326"},
        {{"--to-crs=EPSG:4326", "--from-crs=32617"}, "--from-crs: the CRS \"32617\" is a bare number: write EPSG:32617"},
        {{"--set-crs= 2992 "}, "--set-crs: the CRS \" 2992 \" is a bare number: write EPSG:2992"},
    };
    TempDir dir;
    testsupport::write_bytes(dir / "in.las", lasfixture::make_las(lasfixture::Layout{}, utm_points(2)));
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.las", "-o", "out.las"});
        const auto run = movetest::tessvane_move(args, dir.path());
        EXPECT_EQ(run.status, 2) << c.options[0] << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.las"});
    }
}

}  // namespace

namespace {

// tessvane-move with PROJ's database out of reach: what needs PROJ fails.
testsupport::CapturedRun move_without_proj_database(const std::vector<std::string> &args, const std::string &cwd) {
    std::vector<std::string> argv = {"/usr/bin/env", "PROJ_DATA=/nonexistent", "PROJ_LIB=/nonexistent",
                                     TESSVANE_MOVE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run_capturing(argv, cwd);
}

}  // namespace

// A move that does not need the file's CRS (a motion) never asks PROJ's database to identify it: it runs with
// the database out of reach and reports what the records state, the EPSG
// codes of GeoTIFF keys, the name and code of a WKT record. A move that
// does need it (--to-crs alone) still reads it through PROJ, names and all.
TEST(CrsMove, MovesThatDoNotNeedTheCrsReportWhatTheRecordsStateWithoutProj) {
    struct Case {
        int minor;
        int epsg;
        const char *records;
        nlohmann::json name;
    } cases[] = {{2, 32617, "geotiff", nullptr},
                 {4, 32617, "wkt", "WGS 84 / UTM zone 17N"},
                 {2, 4326, "geotiff", nullptr},
                 {4, 2992, "wkt", "NAD83 / Oregon GIC Lambert (ft)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE("LAS 1." + std::to_string(c.minor) + " EPSG:" + std::to_string(c.epsg));
        TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = c.minor;
        layout.format = c.minor == 4 ? 6 : 1;
        testsupport::write_bytes(dir / "in.las", las_in_crs(layout, utm_points(200), c.epsg));
        for (const char *output : {"o.las", "o.laz", "o.copc.laz"}) {
            if (c.minor == 2 && std::string(output) == "o.copc.laz") continue;  // keys become WKT: PROJ writes it
            SCOPED_TRACE(output);
            const auto run = move_without_proj_database({"-t", "1,2,3", "-o", output, "--report", "r.json", "in.las"},
                                                        dir.path());
            ASSERT_EQ(run.status, 0) << run.err;
            const nlohmann::json crs = movetest::read_json(dir / "r.json")["files"][0]["crs"];
            EXPECT_EQ(crs["epsg"], c.epsg);
            EXPECT_EQ(crs["name"], c.name);
            EXPECT_EQ(crs["horizontal"]["epsg"], c.epsg);
            EXPECT_EQ(crs["vertical"], nullptr);
            EXPECT_EQ(crs["records"], c.records);
            EXPECT_EQ(crs["problem"], nullptr);
            // From the output in turn: the COPC and LAZ paths read the records the same way.
            const auto again = move_without_proj_database({"-o", std::string("again-") + output, output}, dir.path());
            EXPECT_EQ(again.status, 0) << again.err;
        }
    }
    // With PROJ: the full reading, names from PROJ's database.
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 2;
    layout.format = 1;
    testsupport::write_bytes(dir / "in.las", las_in_crs(layout, utm_points(200), 32617));
    ASSERT_EQ(movetest::tessvane_move({"--to-crs=EPSG:4326", "-o", "o.las", "--report", "r.json", "in.las"}, dir.path())
                  .status,
              0);
    const nlohmann::json crs = movetest::read_json(dir / "r.json")["files"][0]["crs"];
    EXPECT_EQ(crs["name"], "WGS 84 / UTM zone 17N");
    EXPECT_EQ(crs["epsg"], 32617);
}

// PROJ and libcurl (and the libraries they bring) are loaded by the first
// move that needs them, not by every run: a motion of a file with CRS
// records never maps PROJ, a move between local files never maps libcurl.
// The dynamic loader's own trace says which libraries a run loaded.
TEST(CrsMove, ProjAndCurlAreLoadedOnlyByMovesThatNeedThem) {
    TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    testsupport::write_bytes(dir / "in.las", las_in_crs(layout, utm_points(200), 32617));
    const auto traced = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/env", "LD_DEBUG=files", "TESSVANE_STORAGE_RETRY_MS=1", TESSVANE_MOVE_EXE});
        return testsupport::run_capturing(args, dir.path());
    };
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-t", "1,2,3", "-o", "t.las", "in.las"},
          {"-r", "30", "-c", "290000,4320000", "-o", "r.laz", "in.las"},
          {"-t", "1,2,3", "-o", "c.copc.laz", "in.las"},
          {"--version"}}) {
        SCOPED_TRACE(args.back());
        const auto run = traced(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err.find("libproj"), std::string::npos);
        EXPECT_EQ(run.err.find("libcurl"), std::string::npos);
    }
    const auto reprojection = traced({"--to-crs=EPSG:4326", "-o", "g.las", "in.las"});
    EXPECT_EQ(reprojection.status, 0);
    EXPECT_NE(reprojection.err.find("libproj"), std::string::npos);  // which brings libcurl of its own
    // An input behind HTTP (no server listens there: refused after the retries).
    const auto remote = traced({"-t", "1,2,3", "-o", "h.las", "http://127.0.0.1:1/in.las"});
    EXPECT_EQ(remote.status, 1);
    EXPECT_NE(remote.err.find("libcurl"), std::string::npos);
    EXPECT_EQ(remote.err.find("libproj"), std::string::npos);
}
