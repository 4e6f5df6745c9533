#include "copc/hierarchy.h"

#include "format/las_fields.h"
#include "format/las_format.h"
#include "laz/laz_file.h"
#include "base/le_bytes.h"
#include "format/vlr_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace tessvane::copc {

using tessvane::load;
using tessvane::store;

namespace {

// LAS 1.4 header fields and the VLR/EVLR headers, from the engine's tables.
constexpr std::size_t versionMinorField = header_field::version_minor.offset;
constexpr std::size_t headerSizeField = header_field::header_size.offset;
constexpr std::size_t offsetToPointDataField = header_field::offset_to_point_data.offset;
constexpr std::size_t vlrCountField = header_field::number_of_vlrs.offset;
constexpr std::size_t firstEvlrField = las14_field::start_of_first_evlr;
constexpr std::size_t evlrCountField = las14_field::number_of_evlrs;
constexpr std::size_t pointCountField = las14_field::number_of_point_records;
constexpr std::size_t header14Size = header_size_las14;
constexpr std::size_t vlrHeaderSize = vlr_header.size;
constexpr std::size_t evlrHeaderSize = evlr_header.size;
constexpr std::size_t recordIdField = vlr_header.recordId;  // in both
constexpr std::size_t lengthField = vlr_header.recordLength;  // u16 in a VLR, u64 in an EVLR
static_assert(evlr_header.recordId == recordIdField && evlr_header.recordLength == lengthField);

bool is_copc_key(const std::uint8_t *recordHeader, std::uint16_t recordId) {
    char user[17] = {};
    std::memcpy(user, recordHeader + 2, 16);
    return std::strcmp(user, copc_user_id) == 0 && load<std::uint16_t>(recordHeader + recordIdField) == recordId;
}

std::string key_text(const VoxelKey &k) {
    return std::to_string(k.d) + "-" + std::to_string(k.x) + "-" + std::to_string(k.y) + "-" + std::to_string(k.z);
}

void read_exactly(const laz::ReadAt &read, std::uint64_t offset, std::size_t n, std::uint8_t *out,
                  const char *what) {
    if (!read(offset, n, out))
        throw CopcError(std::string("cannot read the ") + what + " at offset " + std::to_string(offset));
}

bool valid_key(const VoxelKey &k) {
    if (k.d < 0 || k.d > 30) return false;
    const std::int64_t n = std::int64_t{1} << k.d;
    return k.x >= 0 && k.y >= 0 && k.z >= 0 && k.x < n && k.y < n && k.z < n;
}

}  // namespace

bool VoxelKey::inside(const VoxelKey &ancestor) const {
    if (d < ancestor.d) return false;
    const int shift = d - ancestor.d;
    return (x >> shift) == ancestor.x && (y >> shift) == ancestor.y && (z >> shift) == ancestor.z;
}

std::vector<HierarchyEntry> parse_page(const std::uint8_t *page, std::size_t size) {
    if (size % entry_size != 0)
        throw CopcError("a hierarchy page of " + std::to_string(size) + " bytes, not a whole number of 32-byte entries");
    std::vector<HierarchyEntry> entries(size / entry_size);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint8_t *p = page + i * entry_size;
        HierarchyEntry &e = entries[i];
        e.key = {load<std::int32_t>(p), load<std::int32_t>(p + 4), load<std::int32_t>(p + 8), load<std::int32_t>(p + 12)};
        e.offset = load<std::uint64_t>(p + 16);
        e.byteSize = load<std::int32_t>(p + 24);
        e.pointCount = load<std::int32_t>(p + 28);
    }
    return entries;
}

void write_entry(std::uint8_t *p, const HierarchyEntry &e) {
    store(p, e.key.d);
    store(p + 4, e.key.x);
    store(p + 8, e.key.y);
    store(p + 12, e.key.z);
    store(p + 16, e.offset);
    store(p + 24, e.byteSize);
    store(p + 28, e.pointCount);
}

bool has_copc_prefix(const std::uint8_t *prefix, std::size_t size) {
    if (size < header14Size + vlrHeaderSize) return false;
    if (prefix[versionMinorField] != 4 || load<std::uint16_t>(prefix + headerSizeField) != header14Size) return false;
    if (load<std::uint32_t>(prefix + vlrCountField) == 0) return false;
    const std::uint8_t *vlr = prefix + header14Size;
    return is_copc_key(vlr, info_record_id) && load<std::uint16_t>(vlr + lengthField) == info_size;
}

std::optional<CopcLayout> find_copc(const laz::ReadAt &read, std::uint64_t fileSize) {
    std::uint8_t header[header14Size];
    if (fileSize < header14Size || !read(0, header14Size, header)) return std::nullopt;
    if (header[versionMinorField] != 4) return std::nullopt;  // EVLRs and COPC need LAS 1.4
    const std::uint16_t headerSize = load<std::uint16_t>(header + headerSizeField);
    const std::uint64_t offsetToPointData = load<std::uint32_t>(header + offsetToPointDataField);
    const std::uint32_t vlrCount = load<std::uint32_t>(header + vlrCountField);

    // Where the info record is among the VLRs, if anywhere.
    std::optional<std::uint32_t> infoIndex;
    std::uint64_t infoPayload = 0;
    std::uint64_t at = headerSize;
    for (std::uint32_t i = 0; i < vlrCount; ++i) {
        std::uint8_t vh[vlrHeaderSize];
        if (at + vlrHeaderSize > offsetToPointData || !read(at, vlrHeaderSize, vh)) break;
        const std::uint16_t length = load<std::uint16_t>(vh + lengthField);
        if (is_copc_key(vh, info_record_id) && !infoIndex) {
            infoIndex = i;
            infoPayload = at + vlrHeaderSize;
            if (length != info_size)
                throw CopcError("the COPC info record holds " + std::to_string(length) + " bytes, not 160");
        }
        at += vlrHeaderSize + length;
    }

    // The hierarchy EVLR, if any.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> hierarchy;
    const std::uint64_t firstEvlr = load<std::uint64_t>(header + firstEvlrField);
    const std::uint32_t evlrCount = load<std::uint32_t>(header + evlrCountField);
    if (evlrCount > 0 && firstEvlr != 0) {
        at = firstEvlr;
        for (std::uint32_t i = 0; i < evlrCount; ++i) {
            std::uint8_t eh[evlrHeaderSize];
            if (at > fileSize || fileSize - at < evlrHeaderSize || !read(at, evlrHeaderSize, eh)) break;
            const std::uint64_t length = load<std::uint64_t>(eh + lengthField);
            if (length > fileSize - at - evlrHeaderSize) break;
            if (is_copc_key(eh, hierarchy_record_id) && !hierarchy) hierarchy = {{at + evlrHeaderSize, length}};
            at += evlrHeaderSize + length;
        }
    }

    if (!infoIndex && !hierarchy) return std::nullopt;
    if (!hierarchy) throw CopcError("the file has a COPC info record but no COPC hierarchy EVLR");
    if (!infoIndex) throw CopcError("the file has a COPC hierarchy EVLR but no COPC info record");
    if (*infoIndex != 0 || headerSize != header14Size)
        throw CopcError("the COPC info record is not the first VLR right after the header, where COPC readers look for it");

    CopcLayout layout;
    std::uint8_t payload[info_size];
    read_exactly(read, infoPayload, info_size, payload, "COPC info record");
    layout.info = read_info(payload);
    layout.offsetToPointData = offsetToPointData;
    layout.pointCount = load<std::uint64_t>(header + pointCountField);
    layout.dataEnd = (firstEvlr != 0 && firstEvlr <= fileSize) ? firstEvlr : fileSize;
    layout.hierarchyOffset = hierarchy->first;
    layout.hierarchySize = hierarchy->second;
    layout.fileSize = fileSize;
    return layout;
}

bool is_copc(const laz::ReadAt &read, std::uint64_t fileSize) { return find_copc(read, fileSize).has_value(); }

Hierarchy read_hierarchy(const laz::ReadAt &read, const CopcLayout &layout) {
    Hierarchy result;
    const std::uint64_t hierEnd = layout.hierarchyOffset + layout.hierarchySize;
    const std::uint64_t chunksStart = layout.offsetToPointData + 8;  // after the chunk table's offset

    struct PendingPage {
        VoxelKey key;
        std::uint64_t offset, size;
    };
    std::vector<PendingPage> pending{{VoxelKey{}, layout.info.rootHierOffset, layout.info.rootHierSize}};
    std::set<std::uint64_t> pagesSeen;
    std::set<VoxelKey> keysSeen;
    std::vector<std::uint8_t> bytes;
    std::uint64_t pageBytes = 0;

    while (!pending.empty()) {
        const PendingPage page = pending.back();
        pending.pop_back();
        const std::string where = "hierarchy page " + key_text(page.key) + " at offset " + std::to_string(page.offset);
        if (!pagesSeen.insert(page.offset).second) throw CopcError(where + " is reached a second time (a loop)");
        if (page.offset < layout.hierarchyOffset || page.offset > hierEnd || page.size > hierEnd - page.offset)
            throw CopcError(where + " (" + std::to_string(page.size) +
                            " bytes) lies outside the hierarchy EVLR or past the end of the file");
        // Pages do not overlap, so together they fit in the EVLR: more would
        // be pages read over and over, and a file could make that endless.
        pageBytes += page.size;
        if (pageBytes > layout.hierarchySize)
            throw CopcError(where + " overlaps other pages: together they hold more than the hierarchy EVLR");
        if (page.size % entry_size != 0)
            throw CopcError(where + " has " + std::to_string(page.size) + " bytes, not a multiple of 32");
        bytes.resize(page.size);
        if (page.size > 0) read_exactly(read, page.offset, page.size, bytes.data(), "hierarchy page");
        ++result.pages;
        for (const HierarchyEntry &e : parse_page(bytes.data(), bytes.size())) {
            const std::string node = "node " + key_text(e.key) + " of " + where;
            if (!valid_key(e.key)) throw CopcError(node + " has a key outside the octree");
            if (!e.key.inside(page.key)) throw CopcError(node + " lies outside the page's node");
            if (e.pointCount < child_page_count) throw CopcError(node + " has a negative point count");
            result.depth = std::max(result.depth, e.key.d + 1);
            if (e.pointCount == child_page_count) {
                if (e.byteSize < 0) throw CopcError(node + " points at a page of negative size");
                pending.push_back({e.key, e.offset, std::uint64_t(e.byteSize)});
                continue;
            }
            if (!keysSeen.insert(e.key).second) throw CopcError(node + " is listed twice");
            if (e.pointCount == 0) continue;
            if (e.byteSize <= 0) throw CopcError(node + " has points but no bytes");
            if (e.offset < chunksStart || e.offset > layout.dataEnd ||
                std::uint64_t(e.byteSize) > layout.dataEnd - e.offset)
                throw CopcError(node + ": its chunk (offset " + std::to_string(e.offset) + ", " +
                                std::to_string(e.byteSize) + " bytes) lies outside the point data");
            // A chunk codes at most 4,096 points a byte; more is a lie a reader would allocate for.
            if (std::uint64_t(e.pointCount) > std::uint64_t(e.byteSize) * 4096)
                throw CopcError(node + " claims more points than its chunk's bytes can hold");
            result.points += std::uint64_t(e.pointCount);
            if (result.points > layout.pointCount)
                throw CopcError("the hierarchy lists more points than the header's " + std::to_string(layout.pointCount));
            result.nodes.push_back({e.key, e.offset, std::uint64_t(e.byteSize), std::uint64_t(e.pointCount)});
        }
    }
    // Page keys are nodes too: a page's own entry is on the page it leads to.
    for (const CopcNode &n : result.nodes) {
        if (n.key.d == 0) continue;
        VoxelKey up = n.key.parent();
        if (!keysSeen.count(up))
            throw CopcError("node " + key_text(n.key) + " has no parent node " + key_text(up) + " in the hierarchy");
    }
    std::vector<const CopcNode *> byOffset;
    byOffset.reserve(result.nodes.size());
    for (const CopcNode &n : result.nodes) byOffset.push_back(&n);
    std::sort(byOffset.begin(), byOffset.end(), [](auto *a, auto *b) { return a->offset < b->offset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i - 1]->offset + byOffset[i - 1]->byteSize > byOffset[i]->offset)
            throw CopcError("the chunks of nodes " + key_text(byOffset[i - 1]->key) + " and " +
                            key_text(byOffset[i]->key) + " overlap");
    return result;
}

void check_against_chunk_table(const Hierarchy &hierarchy, const laz::ChunkTable &table) {
    std::map<std::uint64_t, const laz::Chunk *> chunks;
    for (const laz::Chunk &c : table.chunks)
        if (c.points != 0) chunks.emplace(c.offset, &c);
    for (const CopcNode &n : hierarchy.nodes) {
        const std::string node = "node " + key_text(n.key) + " of the hierarchy";
        const auto found = chunks.find(n.offset);
        if (found == chunks.end())
            throw CopcError(node + " points at offset " + std::to_string(n.offset) +
                            ", where the chunk table starts no chunk");
        const laz::Chunk &c = *found->second;
        if (c.points != n.pointCount)
            throw CopcError(node + " claims " + std::to_string(n.pointCount) + " points; its chunk at offset " +
                            std::to_string(c.offset) + " holds " + std::to_string(c.points) +
                            " as the chunk table says");
        if (c.bytes != n.byteSize)
            throw CopcError(node + " claims " + std::to_string(n.byteSize) + " bytes; its chunk at offset " +
                            std::to_string(c.offset) + " has " + std::to_string(c.bytes) +
                            " as the chunk table says");
        chunks.erase(found);
    }
    if (!chunks.empty())
        throw CopcError("the chunk at offset " + std::to_string(chunks.begin()->first) + " (" +
                        std::to_string(chunks.begin()->second->points) + " points) is no node of the hierarchy");
}

Hierarchy read_checked_hierarchy(const laz::ReadAt &read, std::uint64_t fileSize, CopcLayout &layout) {
    const std::optional<CopcLayout> found = find_copc(read, fileSize);
    if (!found) throw CopcError("it is not a COPC file: it has no COPC info record or hierarchy");
    layout = *found;
    Hierarchy hierarchy = read_hierarchy(read, layout);
    const laz::LazFileLayout laz = laz::read_laz_layout(read, fileSize);
    const laz::ChunkTable table =
        laz::read_chunk_table(read, laz.dataEnd, laz.offsetToPointData, laz.pointCount, laz.items);
    check_against_chunk_table(hierarchy, table);
    return hierarchy;
}

std::vector<std::uint8_t> write_hierarchy(const std::vector<HierarchyEntry> &nodes, std::uint64_t payloadOffset,
                                          std::uint64_t &rootSize, std::size_t maxPageEntries) {
    std::vector<std::uint8_t> out;
    auto append = [&out](const HierarchyEntry &e) {
        out.resize(out.size() + entry_size);
        write_entry(out.data() + out.size() - entry_size, e);
    };
    if (nodes.size() <= maxPageEntries) {
        for (const HierarchyEntry &e : nodes) append(e);
        rootSize = out.size();
        return out;
    }
    // The shallowest split depth whose subtrees each fit on a page.
    std::int32_t deepest = 0;
    for (const HierarchyEntry &e : nodes) deepest = std::max(deepest, e.key.d);
    std::int32_t split = 1;
    std::map<VoxelKey, std::vector<const HierarchyEntry *>> subtrees;
    std::vector<const HierarchyEntry *> top;
    for (; split <= deepest; ++split) {
        subtrees.clear();
        top.clear();
        for (const HierarchyEntry &e : nodes) {
            if (e.key.d < split)
                top.push_back(&e);
            else
                subtrees[VoxelKey{split, e.key.x >> (e.key.d - split), e.key.y >> (e.key.d - split),
                                  e.key.z >> (e.key.d - split)}]
                    .push_back(&e);
        }
        bool fits = true;
        for (const auto &[key, list] : subtrees) fits = fits && list.size() <= maxPageEntries;
        if (fits) break;
    }
    rootSize = (top.size() + subtrees.size()) * entry_size;
    std::uint64_t pageAt = payloadOffset + rootSize;
    for (const HierarchyEntry *e : top) append(*e);
    for (const auto &[key, list] : subtrees) {
        append({key, pageAt, std::int32_t(list.size() * entry_size), child_page_count});
        pageAt += list.size() * entry_size;
    }
    for (const auto &[key, list] : subtrees)
        for (const HierarchyEntry *e : list) append(*e);
    return out;
}

NodeCube node_cube(const CopcInfo &info, const VoxelKey &key) {
    NodeCube cube;
    cube.side = 2 * info.halfsize / double(std::uint64_t{1} << key.d);
    cube.min[0] = info.centerX - info.halfsize + cube.side * key.x;
    cube.min[1] = info.centerY - info.halfsize + cube.side * key.y;
    cube.min[2] = info.centerZ - info.halfsize + cube.side * key.z;
    return cube;
}

}  // namespace tessvane::copc
