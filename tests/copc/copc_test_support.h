// Helpers the COPC tests share: reading from memory, and a COPC file read
// back whole through the project's own hierarchy reader and LAZ decoder.
#pragma once

#include "laz/chunk_table.h"
#include "copc/hierarchy.h"
#include "laz/laz_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessvane::copc {

inline laz::ReadAt memory_reader(const std::vector<std::uint8_t> &bytes) {
    return [&bytes](std::uint64_t offset, std::size_t n, std::uint8_t *out) {
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, n);
        return true;
    };
}

struct DecodedNode {
    CopcNode node;
    std::vector<std::uint8_t> records;
};

struct DecodedCopc {
    CopcLayout layout;
    laz::LazFileLayout laz;
    Hierarchy hierarchy;
    std::vector<DecodedNode> nodes;
};

// Every node of a COPC file image decoded at the place its hierarchy entry
// gives.
inline DecodedCopc decode_copc(const std::vector<std::uint8_t> &file) {
    DecodedCopc out;
    const laz::ReadAt read = memory_reader(file);
    out.layout = find_copc(read, file.size()).value();
    out.laz = laz::read_laz_layout(read, file.size());
    out.hierarchy = read_hierarchy(read, out.layout);
    laz::ChunkTable table;
    std::uint64_t first = 0;
    for (const CopcNode &n : out.hierarchy.nodes) {
        table.chunks.push_back({n.offset, n.byteSize, n.pointCount, first});
        first += n.pointCount;
    }
    for (std::size_t i = 0; i < out.hierarchy.nodes.size(); ++i) {
        DecodedNode d{out.hierarchy.nodes[i], std::vector<std::uint8_t>(out.hierarchy.nodes[i].pointCount *
                                                                          out.laz.recordLength)};
        laz::decode_chunk_at(out.laz, table, i, read, d.records.data());
        out.nodes.push_back(std::move(d));
    }
    return out;
}

}  // namespace tessvane::copc
