// Hostile bytes as a COPC file for the hierarchy reader: the header, the
// VLRs and EVLRs are looked through for the info record and the hierarchy,
// then every page is followed from the root. Either the hierarchy is read
// or it is refused with a CopcError: never a crash, a read out of bounds,
// a hang on pages that lead back to each other, or an allocation the file
// cannot justify. What is read keeps its promises: the nodes' points add up
// to no more than the header's, their chunks lie in the point data and do
// not overlap; written again as pages and read back, it is the same.
//
// Input: the whole file.
#include "fuzz_support.h"

#include "copc/hierarchy.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace tessvane::copc;

tessvane::laz::ReadAt reader(const std::uint8_t *data, std::size_t size) {
    return [data, size](std::uint64_t offset, std::size_t n, std::uint8_t *out) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        const auto layout = find_copc(reader(data, size), size);
        if (!layout) return 0;
        const Hierarchy h = read_hierarchy(reader(data, size), *layout);
        std::uint64_t points = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
        std::vector<HierarchyEntry> entries;
        for (const CopcNode &n : h.nodes) {
            points += n.pointCount;
            FUZZ_CHECK(n.offset >= layout->offsetToPointData && n.offset + n.byteSize <= layout->dataEnd);
            chunks.push_back({n.offset, n.offset + n.byteSize});
            entries.push_back({n.key, n.offset, std::int32_t(n.byteSize), std::int32_t(n.pointCount)});
        }
        FUZZ_CHECK(points == h.points && points <= layout->pointCount);
        std::sort(chunks.begin(), chunks.end());
        for (std::size_t i = 1; i < chunks.size(); ++i) FUZZ_CHECK(chunks[i - 1].second <= chunks[i].first);

        // The same nodes as pages of our own, read back. Nodes whose parent
        // held no points are listed by their parent's empty entry in the
        // file; here those parents are added back with no points.
        std::vector<VoxelKey> keys;
        for (const HierarchyEntry &e : entries) keys.push_back(e.key);
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (VoxelKey up = entries[i].key; up.d > 0;) {
                up = up.parent();
                if (std::binary_search(keys.begin(), keys.end(), up)) break;
                keys.insert(std::upper_bound(keys.begin(), keys.end(), up), up);
                entries.push_back({up, 0, 0, 0});
            }
        std::uint64_t rootSize = 0;
        const std::vector<std::uint8_t> pages = write_hierarchy(entries, layout->fileSize, rootSize, 4);
        CopcLayout again = *layout;
        again.info.rootHierOffset = layout->fileSize;
        again.info.rootHierSize = rootSize;
        again.hierarchyOffset = layout->fileSize;
        again.hierarchySize = pages.size();
        const auto readAgain = [&](std::uint64_t offset, std::size_t n, std::uint8_t *out) {
            if (offset >= layout->fileSize) {
                if (offset - layout->fileSize > pages.size() || n > pages.size() - (offset - layout->fileSize))
                    return false;
                std::memcpy(out, pages.data() + (offset - layout->fileSize), n);
                return true;
            }
            return reader(data, size)(offset, n, out);
        };
        const Hierarchy back = read_hierarchy(readAgain, again);
        FUZZ_CHECK(back.points == h.points && back.nodes.size() == h.nodes.size());
    } catch (const CopcError &) {
    }
    return 0;
}
