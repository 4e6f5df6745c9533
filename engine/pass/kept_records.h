// A file with some of its records left out: the input (LAS, LAZ or COPC)
// written as a plain LAS file holding only the records a test keeps, with
// its header's point counts (total and by return) brought down and
// everything else kept: the VLRs (but the LAZ and COPC records, which would
// no longer describe it), the waveform data and the EVLRs (but the COPC
// hierarchy). The move then runs on that file in place of the input.
#pragma once

#include "format/las_format.h"
#include "base/platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tessvane {

// Marks in `keep` (one byte a record, 1 or 0) which of `count` records of
// `recordLength` bytes stay.
using KeepTest = std::function<void(const std::uint8_t *records, std::size_t count, std::size_t recordLength,
                                    std::uint8_t *keep)>;

// Writes `output` from the whole of `input`; `compressed`: the input is LAZ
// (or COPC). Returns how many records were left out. Throws Error.
std::uint64_t write_kept_records(tessvane::platform::File &input, std::uint64_t fileSize, const LasLayout &layout,
                                 bool compressed, tessvane::platform::File &output, unsigned threads,
                                 const KeepTest &keep);

}  // namespace tessvane
