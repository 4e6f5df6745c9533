// What a viewer sees of an octree's top levels: built from clouds shaped
// like real ones (the real samples, and a generated scan with terrain and
// vegetation, its returns highest first), the points of levels 0 to 2 must
// cover the ground the whole cloud covers and keep every band of elevation
// alike; the cube must be fitted to the cloud and no node may hold more than
// the bound.
#include "copc_test_support.h"
#include "laz/item_encoder.h"
#include "fixtures/las_fixture.h"
#include "base/le_bytes.h"
#include "copc/octree_builder.h"
#include "copc/record_convert.h"
#include "test_support.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <cstdio>
#include <string>

namespace tessvane::copc {
namespace {

using tessvane::load;

// Records of LAS 1.4 format 6-8 with the layout that describes them.
struct Cloud {
    lasfixture::Layout layout;
    std::vector<lasfixture::Point> points;
    std::vector<std::uint8_t> records;
};

Cloud generated_scan(std::size_t count) {
    Cloud c;
    c.layout.versionMinor = 4;
    c.layout.format = 6;
    c.layout.offset[0] = 500000;
    c.layout.offset[1] = 4000000;
    c.points = lasfixture::scan_points(count, 11, c.layout);
    const std::size_t length = lasfixture::record_length(c.layout);
    c.records.resize(c.points.size() * length);
    for (std::size_t i = 0; i < c.points.size(); ++i)
        lasfixture::fill_record(c.records.data() + i * length, c.layout, c.points[i], i);
    return c;
}

// An uncompressed sample file's records turned into format 6, 7 or 8.
std::optional<Cloud> sample(const std::optional<std::string> &dir, const std::string &name) {
    if (!dir || !testsupport::exists(*dir + "/" + name)) return std::nullopt;
    const std::vector<std::uint8_t> file = testsupport::read_bytes(*dir + "/" + name);
    const std::uint8_t *h = file.data();
    const unsigned format = h[104] & 0x3F;
    const std::size_t length = load<std::uint16_t>(h + 105);
    const std::uint64_t count = h[25] >= 4 ? load<std::uint64_t>(h + 247) : load<std::uint32_t>(h + 107);
    Cloud c;
    c.layout.versionMinor = 4;
    c.layout.format = int(las14_format_for(format));
    const std::size_t newLength = converted_record_length(format, length);
    c.layout.extraBytes = std::uint16_t(newLength - lasfixture::record_length(c.layout.format));
    for (int a = 0; a < 3; ++a) {
        c.layout.scale[a] = load<double>(h + 131 + 8 * a);
        c.layout.offset[a] = load<double>(h + 155 + 8 * a);
    }
    c.records.resize(count * newLength);
    convert_records(format, file.data() + load<std::uint32_t>(h + 96), length, count, c.records.data());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *r = c.records.data() + i * newLength;
        c.points.push_back({load<std::int32_t>(r), load<std::int32_t>(r + 4), load<std::int32_t>(r + 8)});
    }
    return c;
}

DecodedCopc build(const Cloud &c, const OctreeOptions &options, const testsupport::TempDir &dir) {
    const std::size_t length = lasfixture::record_length(c.layout);
    const laz::LazItems items = laz::standard_items(unsigned(c.layout.format), unsigned(length), laz::variable_chunk_size);
    const std::vector<std::uint8_t> header = lasfixture::make_header(c.layout, c.points.size(), c.points);
    Quantisation q;
    for (int a = 0; a < 3; ++a) {
        q.scale[a] = c.layout.scale[a];
        q.offset[a] = c.layout.offset[a];
    }
    const std::string path = dir / "out.copc.laz";
    {
        tessvane::platform::File out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        CopcWriter writer(out, make_copc_prefix(header.data(), {}, 0, items), items, length, q, dir / "spill", options);
        writer.add(c.records.data(), c.points.size());
        writer.finish();
    }
    return decode_copc(testsupport::read_bytes(path));
}

struct Spread {
    double halfsizeOverHalfExtent = 0;
    std::uint64_t largestNode = 0;
    double top = 0;           // share of the points of levels 0-2
    double covered = 0;       // share of the occupied ground cells levels 0-2 reach
    double keptByDecile[10];  // share of each tenth by elevation, lowest first, that levels 0-2 keep
};

// `ground` cells a side over the cloud's box in X and Y.
Spread measure(const Cloud &c, const DecodedCopc &copc, int ground) {
    const std::size_t length = lasfixture::record_length(c.layout);
    Spread s;
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = (&c.points[0].X)[a];
        for (const lasfixture::Point &p : c.points) {
            lo[a] = std::min(lo[a], (&p.X)[a]);
            hi[a] = std::max(hi[a], (&p.X)[a]);
        }
    }
    double halfExtent = 0;
    for (int a = 0; a < 3; ++a) halfExtent = std::max(halfExtent, (hi[a] - lo[a]) * c.layout.scale[a] / 2);
    s.halfsizeOverHalfExtent = copc.layout.info.halfsize / halfExtent;

    // Square cells, `ground` along the longer side.
    const double cell = 2 * halfExtent / ground;
    const auto cellOf = [&](std::int32_t x, std::int32_t y) {
        const auto at = [&](int a, std::int32_t v) {
            return std::min<std::int64_t>(ground - 1, std::int64_t((v - lo[a]) * c.layout.scale[a] / cell));
        };
        return at(0, x) * ground + at(1, y);
    };
    std::set<std::int64_t> occupied, reached;
    for (const lasfixture::Point &p : c.points) occupied.insert(cellOf(p.X, p.Y));

    std::vector<std::int32_t> heights;
    for (const lasfixture::Point &p : c.points) heights.push_back(p.Z);
    std::sort(heights.begin(), heights.end());
    const auto decileOf = [&](std::int32_t z) {
        return std::min<std::size_t>(9, std::size_t(std::upper_bound(heights.begin(), heights.end(), z) - heights.begin() - 1) *
                                            10 / heights.size());
    };
    std::uint64_t inDecile[10] = {}, keptInDecile[10] = {};
    for (const std::int32_t z : heights) ++inDecile[decileOf(z)];
    std::uint64_t topPoints = 0;
    for (const DecodedNode &n : copc.nodes) {
        s.largestNode = std::max<std::uint64_t>(s.largestNode, n.node.pointCount);
        if (n.node.key.d > 2) continue;
        for (std::size_t i = 0; i < n.node.pointCount; ++i) {
            const std::uint8_t *r = n.records.data() + i * length;
            reached.insert(cellOf(load<std::int32_t>(r), load<std::int32_t>(r + 4)));
            ++keptInDecile[decileOf(load<std::int32_t>(r + 8))];
            ++topPoints;
        }
    }
    s.top = double(topPoints) / double(c.points.size());
    s.covered = double(reached.size()) / double(occupied.size());
    for (int d = 0; d < 10; ++d) s.keptByDecile[d] = inDecile[d] ? double(keptInDecile[d]) / double(inDecile[d]) : 0;
    return s;
}

struct Case {
    const char *name;
    std::optional<Cloud> cloud;
    std::uint32_t grid;
    std::uint64_t maxNodePoints;
    int ground;  // cells along the longer side of the ground grid: 4 x grid, the sample cells of level 2
};

TEST(CopcOctreeSpread, TopLevelsLookLikeTheWholeCloud) {
    const Case cases[] = {
        {"generated scan, 200000 points", generated_scan(200000), 32, 1500, 128},
        {"autzen_trim.las (laz samples)", sample(testsupport::laz_sample_dir(), "autzen_trim.las"), 32, 2000, 128},
        {"autzen_v1.4_f7.las (las14 samples)", sample(testsupport::las14_sample_dir(), "autzen_v1.4_f7.las"), 16, 500, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.cloud) {
            std::printf("skipped %s: no such sample beside LAS_SAMPLE_DIR\n", c.name);
            continue;
        }
        testsupport::TempDir dir;
        OctreeOptions options;
        options.grid = c.grid;
        options.maxNodePoints = c.maxNodePoints;
        const DecodedCopc copc = build(*c.cloud, options, dir);
        const Spread s = measure(*c.cloud, copc, c.ground);
        std::ostringstream seen;
        seen << "levels 0-2 hold " << s.top << " of the points, reach " << s.covered
             << " of the ground cells; kept by decile, lowest first:";
        for (const double k : s.keptByDecile) seen << ' ' << k;
        seen << "; half size / half extent " << s.halfsizeOverHalfExtent << ", largest node " << s.largestNode;
        SCOPED_TRACE(seen.str());

        EXPECT_NEAR(s.halfsizeOverHalfExtent, 1.0, 0.05);
        EXPECT_LE(s.largestNode, c.maxNodePoints);
        EXPECT_GE(s.covered, 0.87);
        // Each band of elevation kept alike: the highest tenth at most twice
        // the middle ones, none of the middle ones at less than half the mean.
        const double middle = (s.keptByDecile[3] + s.keptByDecile[4] + s.keptByDecile[5] + s.keptByDecile[6]) / 4;
        EXPECT_LE(s.keptByDecile[9], 2 * middle);
        for (int d = 3; d <= 6; ++d) EXPECT_GE(s.keptByDecile[d], s.top / 2) << "decile " << d;
        // A sample, not the whole cloud.
        EXPECT_LT(s.top, 0.5);
    }
}

}  // namespace
}  // namespace tessvane::copc
