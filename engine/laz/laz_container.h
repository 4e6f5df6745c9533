// What changes around the point records when a file changes form, LAS to
// LAZ or back: the LAZ VLR taken out of or put into the VLRs before the
// records, and the header fields that say where the records start, how many
// VLRs there are and whether the points are compressed. Everything else
// before the records passes through as it is.
#pragma once

#include "format/vlr_records.h"

#include <cstdint>
#include <vector>

namespace tessvane {

// The bytes before the records of a LAS file made from those of a LAZ file
// (`prefix`, its header and VLRs): the LAZ VLR removed, the format byte's
// compression flags cleared, the offset to the records and the VLR count
// updated. Throws Error (refused) when the VLRs are damaged.
std::vector<std::uint8_t> las_prefix(const std::vector<std::uint8_t> &prefix);

// The bytes before the records of a LAZ file made from those of a LAS file
// with `lazVlrPayload` as its LAZ VLR's payload, put after the other VLRs
// (before any bytes that follow them). The format byte gets its compression
// flag. Throws Error (refused) when the VLRs are damaged.
std::vector<std::uint8_t> laz_prefix(const std::vector<std::uint8_t> &prefix, const std::vector<std::uint8_t> &lazVlrPayload);

}  // namespace tessvane
