// Records through the LAZ codec: LAZ to LAS, LAS to LAZ, LAZ to LAZ. The
// records travel in units (the input's chunks, or the output's chunks of a
// LAS input) decoded, moved and encoded on every core at once and written
// in order, so memory holds a few chunks whatever the size of the file.
#pragma once

#include "pass/crs_edit.h"
#include "format/las_format.h"
#include "base/platform.h"
#include "pass/record_pass.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessvane {

struct CompressedPassSettings {
    bool inputLaz = false;
    bool outputLaz = false;
    // A COPC input: its info record and hierarchy EVLR are left out (they
    // would no longer describe the output's chunks).
    bool dropCopc = false;
    // A COPC input to LAZ with no motion: its chunks are copied rather than
    // decoded and coded again, when they can be (the same items; the
    // hierarchy's nodes, in file order, the chunk table's chunks).
    bool copyChunks = false;
    std::uint32_t chunkSize = 50000;  // points per chunk of a LAZ output made from LAS
    unsigned threads = 2;
    MoveProgress *progress = nullptr;
    const CrsEdit *crsEdit = nullptr;  // new CRS records in place of the input's
    // LAZ to LAZ: decode every chunk whose coded bytes are kept (a whole-unit
    // translation, the layers a move by layers keeps) and refuse a damaged one.
    bool verify = false;
};

// Reads what a LAZ input's header and compression record say: the layout
// the move needs (as for a LAS file: version, format, record length, count,
// where the point data starts). Throws Error (refused) for a file the codec
// cannot read.
LasLayout read_compressed_layout(tessvane::platform::File &input, std::uint64_t fileSize);

// True when a LAZ file's header, compression record and chunk table hold
// together with its size, the chunks filling the point data up to the table.
bool whole_compressed_file(tessvane::platform::File &file, std::uint64_t fileSize);

// True when a LAZ file's chunks are in the form the codec writes
// (engine/laz/written_form.h), so a move may keep them coded as they are.
bool chunks_copyable(tessvane::platform::File &file, std::uint64_t fileSize);

// LAZ to LAZ with no motion: the input's header, VLRs, coded chunks, chunk
// table and what follows them copied as they are, once the file's layout,
// chunk table and every chunk's frame (chunk_frame.h) were found whole.
// With `crsEdit`, the VLRs are edited and what follows them is moved along.
// With `verify`, every chunk is decoded first on `threads` threads, and a
// damaged one refused naming it.
std::unique_ptr<RecordPass> make_chunk_copy_pass(tessvane::platform::File &input, std::uint64_t fileSize,
                                                 const LasLayout &layout, tessvane::platform::File &output,
                                                 MoveProgress *progress, const CrsEdit *crsEdit = nullptr,
                                                 unsigned threads = 2, bool verify = false);

std::unique_ptr<RecordPass> make_compressed_pass(tessvane::platform::File &input, std::uint64_t fileSize,
                                                 const LasLayout &layout, tessvane::platform::File &output,
                                                 const CompressedPassSettings &settings);

}  // namespace tessvane
