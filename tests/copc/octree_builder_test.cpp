// The octree writer read back through the hierarchy reader and the LAZ
// decoder: every point exactly once, each inside its node's cube, chunks
// where the hierarchy and the chunk table say; through memory and through
// spill files, one page and several, and the awkward clouds (one point,
// all in one place, on the faces of the nodes, scales that differ).
#include "copc_test_support.h"
#include "laz/item_encoder.h"
#include "base/le_bytes.h"
#include "fixtures/las_fixture.h"
#include "copc/octree_builder.h"
#include "test_support.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace tessvane::copc {
namespace {

using tessvane::load;

enum class Cloud { Random, OnePlace, Lattice };

struct Case {
    const char *name;
    int format;
    std::uint16_t extraBytes;
    std::size_t count;
    Cloud cloud;
    OctreeOptions options;
    double scale[3] = {0.01, 0.01, 0.01};
    bool exactCubes = true;  // every point inside its cube without any slack
    std::uint64_t minPages = 1;
    std::int32_t minDepth = 1;
};

OctreeOptions opts(std::uint64_t maxNodePoints, std::uint64_t memoryBytes = 128u << 20,
                   std::size_t maxPageEntries = 8192, std::uint32_t grid = 128) {
    OctreeOptions o;
    o.grid = grid;
    o.maxNodePoints = maxNodePoints;
    o.memoryBytes = memoryBytes;
    o.batchBytes = 64 << 10;
    o.maxPageEntries = maxPageEntries;
    return o;
}

std::vector<lasfixture::Point> cloud(const Case &c, const lasfixture::Layout &layout) {
    std::vector<lasfixture::Point> points;
    switch (c.cloud) {
    case Cloud::Random: return lasfixture::random_points(c.count, 7, layout);
    case Cloud::OnePlace: return std::vector<lasfixture::Point>(c.count, lasfixture::Point{1234, -5678, 90});
    case Cloud::Lattice:
        // Stored positions on a power-of-two lattice: where a cube laid on
        // round numbers would have its faces.
        for (std::size_t i = 0; i < c.count; ++i)
            points.push_back({std::int32_t(64 * (i % 16)), std::int32_t(64 * ((i / 16) % 16)),
                              std::int32_t(64 * ((i / 256) % 16))});
        return points;
    }
    return points;
}

// The records as a sorted list: a multiset to compare.
std::vector<std::string> split(const std::uint8_t *records, std::size_t count, std::size_t length) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.emplace_back(reinterpret_cast<const char *>(records + i * length), length);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CopcWriter, EveryPointOnceInsideItsNode) {
    const Case cases[] = {
        {"random f6 through spill files, many pages", 6, 0, 30000, Cloud::Random, opts(300, 64 << 10, 8),
         {0.01, 0.01, 0.01}, true, 2, 3},
        {"random f7 with extra bytes, in memory", 7, 3, 20000, Cloud::Random, opts(1000)},
        {"random f8, defaults", 8, 0, 5000, Cloud::Random, OctreeOptions{}},
        {"one point", 7, 0, 1, Cloud::Random, opts(1)},
        {"all in one place", 6, 2, 3000, Cloud::OnePlace, opts(100, 16 << 10)},
        {"on the faces of round cubes", 7, 0, 4096, Cloud::Lattice, opts(50, 32 << 10, 8192, 4), {0.01, 0.01, 0.01}, true, 1, 3},
        {"z scale a tenth of x and y", 6, 0, 8000, Cloud::Random, opts(200), {0.01, 0.01, 0.001}},
        {"scales of no common grid", 6, 0, 8000, Cloud::Random, opts(200), {0.01, 0.003, 0.007}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        lasfixture::Layout layout;
        layout.versionMinor = 4;
        layout.format = c.format;
        layout.extraBytes = c.extraBytes;
        for (int a = 0; a < 3; ++a) {
            layout.scale[a] = c.scale[a];
            layout.offset[a] = 1000.0 * (a + 1);
        }
        const std::vector<lasfixture::Point> points = cloud(c, layout);
        const std::size_t length = lasfixture::record_length(layout);
        std::vector<std::uint8_t> records(points.size() * length);
        for (std::size_t i = 0; i < points.size(); ++i)
            lasfixture::fill_record(records.data() + i * length, layout, points[i], i);
        const std::vector<std::uint8_t> header = lasfixture::make_header(layout, points.size(), points);
        const laz::LazItems items = laz::standard_items(unsigned(c.format), unsigned(length), laz::variable_chunk_size);
        Quantisation q;
        for (int a = 0; a < 3; ++a) {
            q.scale[a] = layout.scale[a];
            q.offset[a] = layout.offset[a];
        }
        const std::string path = dir / "out.copc.laz";
        const std::string spill = dir / "spill";
        {
            tessvane::platform::File out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
            CopcWriter writer(out, make_copc_prefix(header.data(), {}, 0, items), items, length, q, spill, c.options);
            for (std::size_t at = 0; at < points.size(); at += 777)
                writer.add(records.data() + at * length, std::min<std::size_t>(777, points.size() - at));
            const CopcSummary summary = writer.finish();
            EXPECT_EQ(summary.points, points.size());
            EXPECT_FALSE(std::filesystem::exists(spill));
        }
        const std::vector<std::uint8_t> file = testsupport::read_bytes(path);
        const DecodedCopc copc = decode_copc(file);
        EXPECT_EQ(copc.hierarchy.points, points.size());
        EXPECT_GE(copc.hierarchy.pages, c.minPages);
        EXPECT_GE(copc.hierarchy.depth, c.minDepth);

        // The multiset of records is the input's.
        std::vector<std::uint8_t> all;
        for (const DecodedNode &n : copc.nodes) all.insert(all.end(), n.records.begin(), n.records.end());
        EXPECT_TRUE(split(all.data(), all.size() / length, length) == split(records.data(), points.size(), length));

        // Inside each node's cube, computed as readers do.
        const double slack = c.exactCubes ? 0.0 : 1e-9 * copc.layout.info.halfsize;
        for (const DecodedNode &n : copc.nodes) {
            const NodeCube cube = node_cube(copc.layout.info, n.node.key);
            for (std::size_t i = 0; i < n.node.pointCount; ++i)
                for (int a = 0; a < 3; ++a) {
                    const double p = load<std::int32_t>(n.records.data() + i * length + 4 * a) * q.scale[a] + q.offset[a];
                    ASSERT_TRUE(p >= cube.min[a] - slack && p <= cube.min[a] + cube.side + slack)
                        << "node " << n.node.key.d << "-" << n.node.key.x << "-" << n.node.key.y << "-" << n.node.key.z;
                }
        }

        // The chunk table lists the same chunks as the hierarchy.
        const laz::ChunkTable table = laz::read_chunk_table(memory_reader(file), copc.laz.dataEnd,
                                                            copc.laz.offsetToPointData, points.size(), copc.laz.items);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> fromTable, fromHierarchy;
        for (const laz::Chunk &k : table.chunks) fromTable.push_back({k.offset, k.bytes});
        for (const CopcNode &n : copc.hierarchy.nodes) fromHierarchy.push_back({n.offset, n.byteSize});
        std::sort(fromHierarchy.begin(), fromHierarchy.end());
        EXPECT_EQ(fromTable, fromHierarchy);
    }
}

// Passes over spill files find the points' cells on every core: the file
// is the same whatever the number of threads. A cloud in random order with
// copies of points (same coordinates, other attributes), where the order
// the points are offered in decides which copy a cell keeps.
TEST(CopcWriter, SameBytesWhateverTheThreads) {
    testsupport::TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 7;
    std::vector<lasfixture::Point> points = lasfixture::random_points(20000, 11, layout);
    points.insert(points.end(), points.begin(), points.begin() + 5000);
    const std::size_t length = lasfixture::record_length(layout);
    std::vector<std::uint8_t> records(points.size() * length);
    for (std::size_t i = 0; i < points.size(); ++i) lasfixture::fill_record(records.data() + i * length, layout, points[i], i);
    const std::vector<std::uint8_t> header = lasfixture::make_header(layout, points.size(), points);
    const laz::LazItems items = laz::standard_items(7, unsigned(length), laz::variable_chunk_size);
    Quantisation q;
    for (int a = 0; a < 3; ++a) {
        q.scale[a] = layout.scale[a];
        q.offset[a] = layout.offset[a];
    }
    std::vector<std::vector<std::uint8_t>> files;
    const struct {
        unsigned threads;
        const char *file, *spill;
    } runs[] = {{1, "t1.copc.laz", "s1"}, {2, "t2.copc.laz", "s2"}, {5, "t5.copc.laz", "s5"}};
    for (const auto &run : runs) {
        OctreeOptions o = opts(300, 64 << 10);
        o.threads = run.threads;
        const std::string path = dir / run.file;
        {
            tessvane::platform::File out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
            CopcWriter writer(out, make_copc_prefix(header.data(), {}, 0, items), items, length, q,
                              dir / run.spill, o);
            writer.add(records.data(), points.size());
            EXPECT_GE(writer.finish().depth, 3);
        }
        files.push_back(testsupport::read_bytes(path));
    }
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_TRUE(files[0] == files[2]);
}

TEST(CopcWriter, NoPointsGivesAnEmptyRoot) {
    testsupport::TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    const auto header = lasfixture::make_header(layout, 0, {});
    const laz::LazItems items = laz::standard_items(6, 30, laz::variable_chunk_size);
    const std::string path = dir / "empty.copc.laz";
    {
        tessvane::platform::File out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        CopcWriter writer(out, make_copc_prefix(header.data(), {}, 0, items), items, 30, Quantisation{}, dir / "s");
        EXPECT_EQ(writer.finish().nodes, 0u);
    }
    const DecodedCopc copc = decode_copc(testsupport::read_bytes(path));
    EXPECT_EQ(copc.hierarchy.points, 0u);
    EXPECT_TRUE(copc.nodes.empty());
}

TEST(CopcWriter, SpillFolderGoesWithAWriterNeverFinished) {
    testsupport::TempDir dir;
    lasfixture::Layout layout;
    layout.versionMinor = 4;
    layout.format = 6;
    const auto header = lasfixture::make_header(layout, 0, {});
    const laz::LazItems items = laz::standard_items(6, 30, laz::variable_chunk_size);
    tessvane::platform::File out(::open((dir / "x.laz").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    {
        CopcWriter writer(out, make_copc_prefix(header.data(), {}, 0, items), items, 30, Quantisation{}, dir / "s");
        std::vector<std::uint8_t> record(30, 1);
        writer.add(record.data(), 1);
        EXPECT_TRUE(std::filesystem::exists(dir / "s"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "s"));
    // A folder already there is not taken (nor removed).
    std::filesystem::create_directory(dir / "taken");
    EXPECT_THROW(CopcWriter(out, make_copc_prefix(header.data(), {}, 0, items), items, 30, Quantisation{}, dir / "taken"),
                 CopcError);
    EXPECT_TRUE(std::filesystem::exists(dir / "taken"));
}

}  // namespace
}  // namespace tessvane::copc
