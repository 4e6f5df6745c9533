// LAZ to LAZ by layers, for point formats 6-10: each chunk's coordinate
// layers (and wave packet layer) are decoded, moved and coded anew, every
// other layer's coded bytes are kept (engine/laz/layer_recode.h says which
// and why). The bytes are the full path's where the input's chunks are as
// this codec (and the reference compressor) writes them.
#pragma once

#include "laz/chunk_table.h"
#include "motion/compiled_motion.h"
#include "laz/laszip_vlr.h"
#include "laz/laz_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane {

// True when the chunks of a LAZ input coded with `input` can go to an
// output coded with `output` by layers: the same compressor and items, all
// layered ones the layer path recodes, and TESSVANE_FULL_LAZ_PATH not set.
bool layer_path_applies(const laz::LazItems &input, const laz::LazItems &output);

// Chunk `index` of the LAZ input `layout`/`table` (read through `read`)
// moved by `motion`: appends the chunk coded by layers to `out` (cleared
// first), widens `written` by the stored values written and returns true.
// Throws Unstorable for a coordinate that cannot be stored. Returns false,
// leaving `written` alone, for a chunk the layer path does not take (one
// the full decoder may refuse): the caller takes the full path, and with it
// the full path's refusal. `records` is the unit's record buffer.
bool move_chunk_by_layers(const laz::LazFileLayout &layout, const laz::ChunkTable &table, std::size_t index,
                          const laz::ReadAt &read, const CompiledMotion &motion, std::vector<std::uint8_t> &records,
                          StoredExtremes &written, std::vector<std::uint8_t> &out);

}  // namespace tessvane
