// The COPC octree hierarchy: pages of 32-byte entries held in the
// hierarchy EVLR (user id "copc", record id 1000). An entry is a node key
// (level D, then X, Y, Z in [0, 2^D)), an offset (u64, from the start of the
// file), a byte size (i32) and a point count (i32). A count of -1 makes the
// entry a pointer to a child page (offset and size are the page's); a count
// of 0 a node without points; otherwise offset and size are those of the
// node's one LAZ chunk. The info record says where the root page lies.
//
// Reading refuses a hierarchy a reader could be misled by: pages or chunks
// outside the file, a page read twice, keys outside their parent or page,
// overlapping chunks, more points than the header holds.
#pragma once

#include "laz/chunk_table.h"
#include "copc/copc_error.h"
#include "copc/copc_info.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessvane::copc {

struct VoxelKey {
    std::int32_t d = 0, x = 0, y = 0, z = 0;
    bool operator==(const VoxelKey &) const = default;
    auto operator<=>(const VoxelKey &) const = default;
    VoxelKey parent() const { return {d - 1, x >> 1, y >> 1, z >> 1}; }
    VoxelKey child(unsigned octant) const {
        return {d + 1, 2 * x + int(octant & 1), 2 * y + int((octant >> 1) & 1), 2 * z + int((octant >> 2) & 1)};
    }
    // True when this key is `ancestor` or lies inside it.
    bool inside(const VoxelKey &ancestor) const;
};

inline constexpr std::size_t entry_size = 32;
inline constexpr std::int32_t child_page_count = -1;

struct HierarchyEntry {
    VoxelKey key;
    std::uint64_t offset = 0;
    std::int32_t byteSize = 0;
    std::int32_t pointCount = 0;
};

// One page's entries; CopcError when `size` is not a multiple of 32.
std::vector<HierarchyEntry> parse_page(const std::uint8_t *page, std::size_t size);
void write_entry(std::uint8_t *at, const HierarchyEntry &entry);

// Where a COPC file keeps its octree, from its header, VLRs and EVLRs.
struct CopcLayout {
    CopcInfo info;
    std::uint64_t offsetToPointData = 0;
    std::uint64_t pointCount = 0;
    std::uint64_t dataEnd = 0;             // the start of the EVLRs, or the file size
    std::uint64_t hierarchyOffset = 0;     // of the hierarchy EVLR's payload
    std::uint64_t hierarchySize = 0;
    std::uint64_t fileSize = 0;
};

// The COPC records of a LAS 1.4 file of `fileSize` bytes. Nothing when the
// file has neither an info record nor a hierarchy EVLR. CopcError for a file
// that has one but not as COPC needs: the hierarchy EVLR without the info
// record as the first VLR (a reader would not see it), the info record not
// first, or the info record without the hierarchy.
std::optional<CopcLayout> find_copc(const laz::ReadAt &read, std::uint64_t fileSize);

// True when the header and VLRs before the points (`prefix`, at least the
// header and the first VLR) start like a COPC file: LAS 1.4, the first VLR
// the info record. Whether the hierarchy EVLR is there too is find_copc's.
bool has_copc_prefix(const std::uint8_t *prefix, std::size_t size);
// Both: the prefix and the hierarchy EVLR. Throws as find_copc().
bool is_copc(const laz::ReadAt &read, std::uint64_t fileSize);

// A node that holds points, with the chunk that holds them.
struct CopcNode {
    VoxelKey key;
    std::uint64_t offset = 0;
    std::uint64_t byteSize = 0;
    std::uint64_t pointCount = 0;
};

struct Hierarchy {
    std::vector<CopcNode> nodes;  // in the order of the pages, nodes without points left out
    std::uint64_t pages = 0;
    std::uint64_t points = 0;     // added up over the nodes
    std::int32_t depth = 0;       // deepest level with an entry, plus one
};

// Reads every page from the root on, following child pages, and checks the
// whole. Throws CopcError naming the page or node that is wrong.
Hierarchy read_hierarchy(const laz::ReadAt &read, const CopcLayout &layout);

// Checks the nodes of `hierarchy` against the file's LAZ chunk table: each
// node with points is a chunk of the table with the table's bytes and
// points, and each chunk with points is a node. COPC readers go by the
// hierarchy, LAZ readers by the table: a hierarchy that lies about a node's
// points or bytes would have them read different points (or decode a chunk
// with the wrong count). Throws CopcError naming the first node or chunk
// that differs.
void check_against_chunk_table(const Hierarchy &hierarchy, const laz::ChunkTable &table);

// The hierarchy of the COPC file `read` gives (of `fileSize` bytes), read
// and checked as every pass that reads a COPC file needs: the COPC records
// found, the hierarchy read, and checked against the LAZ chunk table.
// `layout` receives where its octree lies. CopcError (or LazError) says
// what is wrong; CopcError too for a file that is no COPC file.
Hierarchy read_checked_hierarchy(const laz::ReadAt &read, std::uint64_t fileSize, CopcLayout &layout);

// The bytes of the hierarchy EVLR's payload for `nodes` (every node with
// points, each with its chunk; a node's parent must be listed too, with 0
// points when it holds none), placed at `payloadOffset` in the file. One root
// page when there are at most `maxPageEntries` entries; otherwise the root
// page holds the levels above some depth and points at one child page for
// each node of that depth. The root page comes first; its size is set in
// `rootSize`.
std::vector<std::uint8_t> write_hierarchy(const std::vector<HierarchyEntry> &nodes, std::uint64_t payloadOffset,
                                          std::uint64_t &rootSize, std::size_t maxPageEntries = 8192);

// The cube of a node: its lower corner and its side.
struct NodeCube {
    double min[3];
    double side;
};
NodeCube node_cube(const CopcInfo &info, const VoxelKey &key);

}  // namespace tessvane::copc
