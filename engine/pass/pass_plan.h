// How a file moves: chosen once, from its form, the output's form and the
// compiled motion, before any byte is written.
#pragma once

#include "motion/compiled_motion.h"
#include "pass/crs_edit.h"
#include "format/las_format.h"
#include "base/platform.h"
#include "pass/record_pass.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessvane {

// The forms a point cloud file takes: plain LAS, compressed as LAZ, or LAZ
// laid out as a COPC octree (its info record first, its hierarchy EVLR).
enum class Form { las, laz, copc };

inline const char *form_name(Form form) {
    return form == Form::copc ? "copc" : form == Form::laz ? "laz" : "las";
}

enum class PassKind {
    las_records,         // LAS to LAS, records moved in blocks at their offsets
    compressed_records,  // through the LAZ codec on either side
    chunk_copy,          // LAZ or COPC to LAZ with no motion: the coded chunks copied untouched
    copc_translate,      // COPC to COPC by whole stored units: the octree kept, first points patched
    copc_build,          // to COPC: the octree built anew from the moved records
};

// `newCrsRecords`: the output's CRS records are not the input's (a COPC
// octree then cannot be kept: its offsets would move).
// `chunksCopyable`: a LAZ input's chunks are in the form the codec writes
// (chunks_copyable()); otherwise LAZ to LAZ with no motion codes them anew.
PassKind choose_pass(Form input, Form output, const CompiledMotion &motion, bool newCrsRecords = false,
                     bool chunksCopyable = true);

const char *pass_name(PassKind kind);

struct PassSettings {
    unsigned threads = 2;
    std::uint32_t chunkSize = 50000;  // points per chunk of a LAZ output made from LAS
    MoveProgress *progress = nullptr;
    bool dropWaveform = false;  // to COPC: leave waveform packets out rather than refuse
    std::string outputPath;     // to COPC: where the spill folder goes beside
    // New CRS records in place of the input's; null: the input's kept.
    const CrsEdit *crsEdit = nullptr;
    // --verify: every chunk a LAZ to LAZ pass would keep coded is decoded
    // first, and a damaged one refused.
    bool verify = false;
};

std::unique_ptr<RecordPass> make_pass(PassKind kind, Form input, Form output, tessvane::platform::File &in,
                                      std::uint64_t fileSize, const LasLayout &layout, tessvane::platform::File &out,
                                      const PassSettings &settings);

}  // namespace tessvane
