// LAZ to LAZ by a whole-unit translation: each chunk's coded bytes are kept
// and only its raw first point is moved (engine/laz/chunk_translate.h), in
// place of re-encoding the moved records. The chunk is still decoded: for
// the stored extremes the new header box is made of, for the coordinates
// that would leave 32 bits, and to refuse a damaged chunk as the full path
// does; what is saved is moving and encoding the records. The bytes are the
// full path's where the input's chunks are as this codec (and the
// reference compressor) writes them.
#pragma once

#include "laz/laszip_vlr.h"
#include "motion/vertical_turn.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessvane {

// TESSVANE_FULL_LAZ_PATH=1 in the environment: every chunk takes the full
// path (for tests and benchmarks).
bool full_laz_path_forced();

// True when `output` codes chunks as `input` does: the same compressor and
// the same items (type, size, version), so the input's coded chunks are the
// output's.
bool same_coding(const laz::LazItems &input, const laz::LazItems &output);

// The shift every chunk takes, when `transform` is one whole-unit shift of
// every stored value and the output codes its chunks as the input does
// (same compressor, same items); nothing otherwise.
std::optional<std::array<std::int64_t, 3>> chunk_shift(const laz::LazItems &input, const laz::LazItems &output,
                                                       const RecordTurn &transform);

// One chunk: `coded` its bytes, `records` its `points` decoded records.
// When every shifted coordinate fits in 32 bits and the items take the
// shift, moves `coded` in place, widens `written` by the shifted extremes
// and returns true; otherwise leaves both alone and returns false (the
// caller takes the full path, which reports any coordinate that cannot be
// stored).
bool translate_decoded_chunk(const laz::LazItems &items, std::vector<std::uint8_t> &coded,
                             const std::uint8_t *records, std::uint64_t points, std::size_t recordLength,
                             const std::array<std::int64_t, 3> &shift, StoredExtremes &written);

}  // namespace tessvane
