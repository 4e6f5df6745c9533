// Passes that write COPC: the octree rebuilt from the moved records (from
// LAS, LAZ or COPC, formats 0-5 and 9-10 turned into 6-8), or a COPC
// input's octree kept when the motion shifts every stored value by whole
// units (the file copied and each chunk's raw first point, the header box
// and the info record's centre patched).
#pragma once

#include "pass/crs_edit.h"
#include "format/las_format.h"
#include "base/platform.h"
#include "pass/record_pass.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessvane {

struct CopcPassSettings {
    bool inputCompressed = false;  // LAZ or COPC
    bool dropWaveform = false;     // leave out waveform packets rather than refuse the file
    std::string outputPath;        // the spill folder goes beside it
    unsigned threads = 2;
    MoveProgress *progress = nullptr;
    const CrsEdit *crsEdit = nullptr;  // new CRS records (written for LAS 1.4) in place of the input's
};

// A COPC input's octree, read with every check before anything is written
// (kept set: it is the input's). Throws Error (refused) naming what is wrong.
CopcOutcome check_copc_input(tessvane::platform::File &input, std::uint64_t fileSize);
// True when the file's first VLR is the COPC info record and its hierarchy
// EVLR is there; throws Error (refused) for COPC records out of place.
bool copc_input(tessvane::platform::File &input, std::uint64_t fileSize);

std::unique_ptr<RecordPass> make_copc_build_pass(tessvane::platform::File &input, std::uint64_t fileSize,
                                                 const LasLayout &layout, tessvane::platform::File &output,
                                                 const CopcPassSettings &settings);

std::unique_ptr<RecordPass> make_copc_translate_pass(tessvane::platform::File &input, std::uint64_t fileSize,
                                                     const LasLayout &layout, tessvane::platform::File &output,
                                                     const CopcPassSettings &settings);

}  // namespace tessvane
