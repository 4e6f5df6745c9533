// The hierarchy reader: the field's sample COPC files, and hand-made byte
// images whose hierarchy lies in one way or another, each refused with a
// message that says how.
#include "copc_test_support.h"
#include "copc/hierarchy.h"
#include "base/le_bytes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tessvane::copc {
namespace {

using tessvane::load;
using tessvane::store;

TEST(CopcInfo, FieldsRoundTripAtTheirOffsets) {
    CopcInfo info;
    info.centerX = 1.5;
    info.centerY = -2.25;
    info.centerZ = 3;
    info.halfsize = 512;
    info.spacing = 8;
    info.rootHierOffset = 0x0102030405060708ull;
    info.rootHierSize = 64;
    info.gpstimeMinimum = 10;
    info.gpstimeMaximum = 20;
    info.reserved[10] = 7;
    std::uint8_t bytes[info_size] = {};
    write_info(bytes, info);
    EXPECT_EQ(load<double>(bytes + 24), 512.0);
    EXPECT_EQ(load<std::uint64_t>(bytes + 40), 0x0102030405060708ull);
    EXPECT_EQ(load<double>(bytes + 64), 20.0);
    EXPECT_EQ(load<std::uint64_t>(bytes + 152), 7u);
    const CopcInfo back = read_info(bytes);
    EXPECT_EQ(back.centerY, -2.25);
    EXPECT_EQ(back.rootHierSize, 64u);
    EXPECT_EQ(back.reserved, info.reserved);
}

TEST(CopcSamples, HierarchiesAddUpAndEveryNodeDecodes) {
    const auto dir = testsupport::copc_sample_dir();
    if (!dir) GTEST_SKIP() << "no sample COPC folder beside LAS_SAMPLE_DIR";
    struct Sample {
        const char *name;
        std::uint64_t points, nodes;
    };
    for (const Sample &s : {Sample{"1.2-with-color.copc.laz", 1065, 65}, Sample{"autzen_clip_4326.copc.laz", 28, 1},
                            Sample{"autzen_clip_native.copc.laz", 43, 1}}) {
        SCOPED_TRACE(s.name);
        const std::vector<std::uint8_t> file = testsupport::read_bytes(*dir + "/" + s.name);
        EXPECT_TRUE(is_copc(memory_reader(file), file.size()));
        EXPECT_TRUE(has_copc_prefix(file.data(), file.size()));
        const DecodedCopc copc = decode_copc(file);
        EXPECT_EQ(copc.hierarchy.points, s.points);
        EXPECT_EQ(copc.layout.pointCount, s.points);
        EXPECT_EQ(copc.hierarchy.nodes.size(), s.nodes);
    }
}

// A file image: header, VLRs, 8 bytes of chunk table offset then 100 bytes
// of "chunks" (never decoded here), the hierarchy EVLR with its pages.
// Entries name chunks by their offset from the first chunk byte, and child
// pages by their index in `pages` (filled in when laid out).
struct Image {
    std::vector<std::vector<HierarchyEntry>> pages;
    std::uint64_t headerPoints = 10;
    bool info = true;
    bool infoFirst = true;
    bool evlr = true;
    std::function<void(std::vector<std::uint8_t> &, CopcInfo &)> damage;
};

Image image_of(std::vector<std::vector<HierarchyEntry>> pages) {
    Image image;
    image.pages = std::move(pages);
    return image;
}

constexpr std::size_t chunkArea = 100;

HierarchyEntry node(VoxelKey k, std::uint64_t at, std::int32_t size, std::int32_t points) {
    return {k, at, size, points};
}
HierarchyEntry page(VoxelKey k, std::uint64_t index) { return {k, index, 0, child_page_count}; }

std::vector<std::uint8_t> vlr(const char *user, std::uint16_t id, std::size_t payload) {
    std::vector<std::uint8_t> v(54 + payload, 0);
    std::memcpy(v.data() + 2, user, std::strlen(user));
    store(v.data() + 18, id);
    store(v.data() + 20, std::uint16_t(payload));
    return v;
}

std::vector<std::uint8_t> make_image(const Image &image) {
    std::vector<std::uint8_t> file(375, 0);
    file[24] = 1;
    file[25] = 4;
    store(file.data() + 94, std::uint16_t(375));
    const auto info = vlr(copc_user_id, info_record_id, info_size);
    const auto other = vlr("other", 7, 10);
    std::size_t infoAt = 0;
    std::uint32_t vlrs = 0;
    if (image.info && image.infoFirst) {
        infoAt = file.size() + 54;
        file.insert(file.end(), info.begin(), info.end());
        ++vlrs;
    }
    file.insert(file.end(), other.begin(), other.end());
    ++vlrs;
    if (image.info && !image.infoFirst) {
        infoAt = file.size() + 54;
        file.insert(file.end(), info.begin(), info.end());
        ++vlrs;
    }
    store(file.data() + 96, std::uint32_t(file.size()));
    store(file.data() + 100, vlrs);
    store(file.data() + 247, image.headerPoints);
    const std::uint64_t chunks = file.size() + 8;
    file.resize(chunks + chunkArea, 0);
    const std::uint64_t evlrAt = file.size();
    std::vector<std::uint64_t> pageAt;
    std::uint64_t at = evlrAt + 60;
    for (const auto &p : image.pages) {
        pageAt.push_back(at);
        at += p.size() * entry_size;
    }
    std::vector<std::uint8_t> payload;
    for (const auto &p : image.pages)
        for (HierarchyEntry e : p) {
            if (e.pointCount == child_page_count) {
                e.byteSize = std::int32_t(image.pages[e.offset].size() * entry_size);
                e.offset = pageAt[e.offset];
            } else if (e.pointCount > 0) {
                e.offset += chunks;
            }
            payload.resize(payload.size() + entry_size);
            write_entry(payload.data() + payload.size() - entry_size, e);
        }
    if (image.evlr) {
        std::vector<std::uint8_t> header(60, 0);
        std::memcpy(header.data() + 2, copc_user_id, 4);
        store(header.data() + 18, hierarchy_record_id);
        store(header.data() + 20, std::uint64_t(payload.size()));
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), payload.begin(), payload.end());
        store(file.data() + 235, evlrAt);
        store(file.data() + 243, std::uint32_t(1));
    }
    CopcInfo copcInfo;
    copcInfo.halfsize = 100;
    copcInfo.rootHierOffset = evlrAt + 60;
    copcInfo.rootHierSize = image.pages.empty() ? 0 : image.pages[0].size() * entry_size;
    if (image.damage) image.damage(file, copcInfo);
    if (image.info) write_info(file.data() + infoAt, copcInfo);
    return file;
}

Hierarchy read(const std::vector<std::uint8_t> &file) {
    const auto layout = find_copc(memory_reader(file), file.size());
    if (!layout) throw std::runtime_error("not COPC");
    return read_hierarchy(memory_reader(file), *layout);
}

const VoxelKey root{0, 0, 0, 0};

TEST(CopcHierarchy, ReadsRootAndChildPages) {
    Image image;
    image.pages = {{node(root, 0, 30, 4), page({1, 1, 0, 1}, 1), node({1, 0, 0, 0}, 30, 20, 2)},
                   {node({1, 1, 0, 1}, 50, 10, 3), node({2, 3, 1, 2}, 60, 40, 1)}};
    const Hierarchy h = read(make_image(image));
    EXPECT_EQ(h.pages, 2u);
    EXPECT_EQ(h.points, 10u);
    EXPECT_EQ(h.nodes.size(), 4u);
    EXPECT_EQ(h.depth, 3);
}

TEST(CopcHierarchy, RefusesLies) {
    struct Case {
        const char *what;
        Image image;
        const char *message;
    };
    auto withDamage = [](Image image, std::function<void(std::vector<std::uint8_t> &, CopcInfo &)> damage) {
        image.damage = std::move(damage);
        return image;
    };
    const Image good = image_of({{node(root, 0, 30, 4), node({1, 0, 0, 0}, 30, 20, 6)}});
    Image fewerInHeader = good;
    fewerInHeader.headerPoints = 9;
    Image infoSecond = good;
    infoSecond.infoFirst = false;
    Image noInfo = good;
    noInfo.info = false;
    Image noEvlr = good;
    noEvlr.evlr = false;
    // The root's third entry points at the second entry of page 1, itself read whole.
    Image overlapping = withDamage(
        image_of({{node(root, 0, 30, 4), page({1, 0, 0, 0}, 1), page({2, 0, 0, 0}, 1)},
                  {node({1, 0, 0, 0}, 30, 20, 6), node({2, 0, 0, 0}, 0, 0, 0)}}),
        [](std::vector<std::uint8_t> &f, CopcInfo &i) {
            std::uint8_t *third = f.data() + i.rootHierOffset + 2 * entry_size;
            store(third + 16, load<std::uint64_t>(third + 16) + entry_size);
            store(third + 24, std::int32_t(entry_size));
        });
    const Case cases[] = {
        {"a root page of 40 bytes", withDamage(good, [](auto &, CopcInfo &i) { i.rootHierSize = 40; }),
         "not a multiple of 32"},
        {"a root page past the end", withDamage(good, [](auto &f, CopcInfo &i) { i.rootHierOffset = f.size() + 64; }),
         "outside the hierarchy EVLR"},
        {"a root page running past the end", withDamage(good, [](auto &, CopcInfo &i) { i.rootHierSize = 96; }),
         "outside the hierarchy EVLR"},
        {"a page that leads to itself", image_of({{node(root, 0, 30, 4), page({1, 0, 0, 0}, 0)}}), "a second time"},
        {"two pages that lead to each other",
         image_of({{node(root, 0, 30, 4), page({1, 0, 0, 0}, 1)}, {page({1, 0, 0, 0}, 0)}}), "a second time"},
        {"pages that overlap (one inside another)", overlapping, "overlaps other pages"},
        {"a chunk past the point data", image_of({{node(root, 90, 30, 4)}}), "outside the point data"},
        {"a chunk before the point data", image_of({{node(root, std::uint64_t(-4), 30, 4)}}), "outside the point data"},
        {"overlapping chunks", image_of({{node(root, 0, 30, 4), node({1, 0, 0, 0}, 29, 20, 6)}}), "overlap"},
        {"more points than the header", fewerInHeader, "more points than the header"},
        {"a key outside its page",
         image_of({{node(root, 0, 30, 4), page({1, 1, 0, 0}, 1)}, {node({1, 1, 0, 0}, 30, 10, 1), node({2, 0, 0, 0}, 40, 10, 1)}}),
         "outside the page's node"},
        {"a key outside the octree", image_of({{node(root, 0, 30, 4), node({1, 2, 0, 0}, 30, 20, 6)}}), "outside the octree"},
        {"a node without its parent", image_of({{node(root, 0, 30, 4), node({2, 0, 0, 0}, 30, 20, 6)}}), "no parent"},
        {"a key listed twice", image_of({{node(root, 0, 30, 4), node(root, 30, 20, 6)}}), "listed twice"},
        {"a point count below -1", image_of({{node(root, 0, 30, -2)}}), "negative point count"},
        {"more points than bytes can code", image_of({{node(root, 0, 1, 5000)}}), "more points than its chunk"},
        {"the info record not first", infoSecond, "not the first VLR"},
        {"the hierarchy without the info record", noInfo, "no COPC info record"},
        {"the info record without the hierarchy", noEvlr, "no COPC hierarchy"},
    };
    EXPECT_NO_THROW(read(make_image(good)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            read(make_image(c.image));
            ADD_FAILURE() << "accepted";
        } catch (const CopcError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(CopcHierarchy, NotCopcWithoutEitherRecord) {
    Image image = image_of({{node(root, 0, 30, 4)}});
    image.info = false;
    image.evlr = false;
    const auto file = make_image(image);
    EXPECT_FALSE(find_copc(memory_reader(file), file.size()).has_value());
    EXPECT_FALSE(has_copc_prefix(file.data(), file.size()));
}

TEST(CopcHierarchy, WrittenPagesReadBack) {
    // 1 + 8 + 64 nodes: one page when they fit, else the root page and one page per node of level 1 or 2.
    std::vector<HierarchyEntry> nodes{node(root, 0, 1, 1)};
    for (unsigned o = 0; o < 8; ++o) {
        nodes.push_back(node(root.child(o), 1 + o, 1, 1));
        for (unsigned p = 0; p < 8; ++p) nodes.push_back(node(root.child(o).child(p), 9 + 8 * o + p, 1, 1));
    }
    for (std::size_t maxEntries : {std::size_t(100), std::size_t(9), std::size_t(1)}) {
        SCOPED_TRACE(maxEntries);
        std::vector<HierarchyEntry> placed = nodes;
        for (auto &e : placed) e.offset += 1000;
        std::uint64_t rootSize = 0;
        const auto pages = write_hierarchy(placed, 5000, rootSize, maxEntries);
        const auto parsed = parse_page(pages.data(), pages.size());
        EXPECT_EQ(parsed.size(), nodes.size() + (maxEntries == 100 ? 0 : maxEntries == 9 ? 8 : 64));
        CopcLayout layout;
        layout.info.rootHierOffset = 5000;
        layout.info.rootHierSize = rootSize;
        layout.offsetToPointData = 900;
        layout.pointCount = nodes.size();
        layout.dataEnd = 2000;
        layout.hierarchyOffset = 5000;
        layout.hierarchySize = pages.size();
        layout.fileSize = 5000 + pages.size();
        const auto reader = [&](std::uint64_t at, std::size_t n, std::uint8_t *out) {
            if (at < 5000 || at - 5000 + n > pages.size()) return false;
            std::memcpy(out, pages.data() + (at - 5000), n);
            return true;
        };
        const Hierarchy h = read_hierarchy(reader, layout);
        EXPECT_EQ(h.nodes.size(), nodes.size());
        EXPECT_EQ(h.points, nodes.size());
        EXPECT_EQ(h.pages, maxEntries == 100 ? 1u : maxEntries == 9 ? 9u : 65u);
    }
}

}  // namespace
}  // namespace tessvane::copc
