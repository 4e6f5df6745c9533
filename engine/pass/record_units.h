// What the passes that carry records through the LAZ codec share: the input
// read at offsets, the units records travel in (a LAZ input's chunks, or
// blocks of a LAS input's records), and reading one unit's records.
#pragma once

#include "laz/chunk_table.h"
#include "motion/compiled_motion.h"
#include "format/error.h"
#include "format/las_format.h"
#include "laz/laz_file.h"
#include "base/platform.h"
#include "motion/vertical_turn.h"
#include "pass/unit_pipeline.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessvane {

// Records of LAS input or output are moved in units of about this many bytes.
inline constexpr std::size_t las_unit_bytes = std::size_t{1} << 20;

struct Unit {
    std::uint64_t firstPoint;
    std::uint64_t points;
};

// A moved coordinate with no stored value, thrown out of a unit.
struct Unstorable {
    QuantisationFault fault;
};

laz::ReadAt reader_of(tessvane::platform::File &file);

// The failures of a read or write just made, with errno's reason.
Error write_failure();
Error read_failure();

// Refuses a chunk that claims more records than a chunk is decoded into
// memory with (the chunk table's reader has already refused chunks that
// claim more points than their bytes can code).
void refuse_too_large(const laz::Chunk &chunk, std::size_t index, std::size_t chunks, std::size_t recordLength);

// Where one unit's records come from: chunk `u` of a LAZ input (`laz` and
// `table` read), or the LAS input's records from `unit.firstPoint`.
struct UnitSource {
    tessvane::platform::File &input;
    const LasLayout &layout;
    bool compressed;
    const laz::LazFileLayout &laz;
    const laz::ChunkTable &table;
    const laz::ReadAt &read;

    // Reads unit `u` into `records`, grown as needed.
    void read_unit(std::size_t u, const Unit &unit, std::vector<std::uint8_t> &records) const;

    // Reads unit `u` into buffers.records, grown as needed; a LAZ input's
    // chunk is read into buffers.encoded and decoded from there, and its
    // coded bytes are left in buffers.encoded.
    void read_unit(std::size_t u, const Unit &unit, UnitBuffers &buffers) const;

    // The extremes of the moved coordinates of every unit's records, read
    // on up to `threads` threads.
    MovedExtent scan(const std::vector<Unit> &units, unsigned threads, const CompiledMotion &motion) const;
};

}  // namespace tessvane
