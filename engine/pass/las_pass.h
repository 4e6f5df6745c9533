// The records of one LAS file written to another at the same offsets, with
// everything around them copied as it is; or, with new CRS records, after
// the edited VLRs, with the EVLRs but the old CRS ones.
#pragma once

#include "pass/crs_edit.h"
#include "format/las_format.h"
#include "base/platform.h"
#include "pass/record_pass.h"

#include <memory>

namespace tessvane {

std::unique_ptr<RecordPass> make_las_pass(tessvane::platform::File &input, std::uint64_t fileSize, const LasLayout &layout,
                                          tessvane::platform::File &output, unsigned threads, MoveProgress *progress,
                                          const CrsEdit *crsEdit = nullptr);

}  // namespace tessvane
