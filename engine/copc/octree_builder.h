// Writing a COPC file from LAS 1.4 point records (formats 6-8, with any
// extra bytes) in any order: the octree is built out of core, in memory that
// does not grow with the number of points.
//
// The records are spilled to a file in a folder of their own as they come.
// At the end the octree's cube is fitted to their stored coordinates and
// the nodes are made top-down: each cell of a grid of `grid`^3 cells over a
// node's cube takes the point nearest its centre, thinned within each
// column of cells by the cells' shares of its points (the even sample a
// viewer shows at that level, every band of elevation alike), at most
// `maxNodePoints` of them; the others go to the eight children. A node whose
// points are about as sparse as its sample, or one that cannot be halved
// any more, keeps them all. A subtree too large for memory is partitioned
// through spill files, one per child; smaller ones are split in memory.
// Each node is one LAZ chunk, encoded on every core while the next nodes
// are made; then come the chunk table, the hierarchy EVLR, the caller's
// EVLRs, and the header and info record are patched.
//
// The cube is laid on the stored coordinate grid: its side is a whole
// number of units of the largest scale, m * 2^k with m < 64 (at most 1/32
// wider than the cloud), and its faces (and every node's) lie off the
// stored positions (a third of a unit below the lowest, and dyadic
// fractions of the side from there), so no point is ever on a node
// boundary and a point's node is decided exactly, in integers.
#pragma once

#include "copc/copc_error.h"
#include "copc/copc_info.h"
#include "copc/hierarchy.h"
#include "laz/laszip_vlr.h"
#include "base/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessvane::copc {

struct Quantisation {
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
};

struct OctreeOptions {
    std::uint64_t maxNodePoints = 100000;  // points of a node at most (but one that cannot be halved)
    std::uint32_t grid = 128;              // sample cells along each side of a node
    std::int32_t maxDepth = 24;            // levels below the root at most
    std::uint64_t memoryBytes = 32u << 20;   // records of one subtree split in memory
    std::uint64_t batchBytes = 8u << 20;     // records of the nodes encoded at once (two batches in hand)
    unsigned threads = 0;                  // 0: every processor
    std::size_t maxPageEntries = 8192;
};

struct CopcSummary {
    std::uint64_t points = 0;
    std::uint64_t nodes = 0;   // nodes with points: one chunk each
    std::int32_t depth = 0;    // levels
    std::uint64_t bytes = 0;   // the whole file
    CopcInfo info;
};

// The header and VLRs of a COPC file from those of a LAS 1.4 file
// (`header`, its 375 bytes, and `vlrs`, `vlrCount` whole VLRs with none of
// COPC or LAZ among them): the info record (zero, filled by finish()) first,
// the caller's VLRs, then the LAZ VLR of `items`. The header's format byte
// gets its compression flag, the global encoding its WKT bit; the VLR count, offset to point data and
// header size are set.
std::vector<std::uint8_t> make_copc_prefix(const std::uint8_t *header, const std::vector<std::uint8_t> &vlrs,
                                           std::uint32_t vlrCount, const laz::LazItems &items);

class CopcWriter {
public:
    // `prefix`: the header and VLRs, the info record first (as
    // make_copc_prefix() makes them). `items`: the LAZ items of the records
    // (variable chunks). `spillFolder`: a folder that must not exist yet;
    // made here, removed with everything in it by finish() and the
    // destructor.
    CopcWriter(tessvane::platform::File &out, std::vector<std::uint8_t> prefix, laz::LazItems items,
               std::size_t recordLength, const Quantisation &quantisation, std::string spillFolder,
               OctreeOptions options = {});
    ~CopcWriter();
    CopcWriter(const CopcWriter &) = delete;
    CopcWriter &operator=(const CopcWriter &) = delete;

    // Takes `count` records of recordLength bytes.
    void add(const std::uint8_t *records, std::size_t count);

    // Writes the file: `evlrs` (`evlrCount` whole EVLRs) after the
    // hierarchy. Sets in the header the point count (64-bit; the 32-bit
    // legacy count and counts by return to 0, as formats 6-10 have them),
    // the start and count of the EVLRs, and fills the info record. The
    // header's bounds and 64-bit counts by return are the caller's.
    CopcSummary finish(const std::vector<std::uint8_t> &evlrs = {}, std::uint32_t evlrCount = 0);

    const std::string &spill_folder() const { return spillFolder_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::string spillFolder_;
};

}  // namespace tessvane::copc
