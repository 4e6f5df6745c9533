#include "pass/layered_chunks.h"

#include "laz/chunk_frame.h"

#include "base/le_bytes.h"
#include "laz/layer_recode.h"
#include "laz/laz_error.h"
#include "pass/record_units.h"
#include "pass/translated_chunks.h"

namespace tessvane {

bool layer_path_applies(const laz::LazItems &input, const laz::LazItems &output) {
    if (full_laz_path_forced() || input.compressor != output.compressor || input.items.size() != output.items.size())
        return false;
    for (std::size_t i = 0; i < input.items.size(); ++i) {
        const laz::LazItem &a = input.items[i];
        const laz::LazItem &b = output.items[i];
        if (a.type != b.type || a.size != b.size || a.version != b.version) return false;
    }
    return laz::recodes_by_layers(input);
}

bool move_chunk_by_layers(const laz::LazFileLayout &layout, const laz::ChunkTable &table, std::size_t index,
                          const laz::ReadAt &read, const CompiledMotion &motion, std::vector<std::uint8_t> &records,
                          StoredExtremes &written, std::vector<std::uint8_t> &out) {
    // The coded chunk and the masks of its records, kept from chunk to
    // chunk by each thread.
    thread_local std::vector<std::uint8_t> coded;
    thread_local std::vector<std::uint8_t> changes;

    const laz::Chunk &chunk = table.chunks.at(index);
    const std::size_t length = layout.recordLength;
    // What the full decoder checks before decoding: the chunk within the
    // point data, and the point count it holds its header's.
    if (chunk.offset > layout.dataEnd || chunk.bytes > layout.dataEnd - chunk.offset) return false;
    coded.resize(static_cast<std::size_t>(chunk.bytes));
    if (!coded.empty() && !read(chunk.offset, coded.size(), coded.data())) return false;
    if (chunk.points > 0 && (coded.size() < length + 4 || tessvane::load<std::uint32_t>(coded.data() + length) != chunk.points))
        return false;
    // And its frame: the layer sizes filling the chunk to its end. A chunk
    // that fails goes the full way, which refuses it by the same check.
    if (!laz::chunk_frame_problem(layout.items, coded.data(), coded.size(), chunk.points).empty()) return false;

    const std::size_t bytes = static_cast<std::size_t>(chunk.points) * length;
    if (records.size() < bytes) {
        records = {};
        records.resize(bytes);
    }
    try {
        laz::decode_moved_fields(layout.items, coded.data(), coded.size(), chunk.points, records.data(), length, changes);
    } catch (const laz::LazError &) {
        return false;
    }
    StoredExtremes moved;
    const auto fault = motion.move_records(records.data(), static_cast<std::size_t>(chunk.points), length, moved);
    if (fault) throw Unstorable{{chunk.firstPoint + fault->record, fault->axis}};
    out.clear();
    laz::encode_moved_fields(layout.items, coded.data(), coded.size(), records.data(), chunk.points, length, changes, out);
    written.include(moved);
    return true;
}

}  // namespace tessvane
