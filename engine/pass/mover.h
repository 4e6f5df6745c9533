// The block mover: point records streamed from an input file to an output
// file in blocks of whole records, through the record transform, on every
// core, with positioned reads and writes at the records' own offsets; and
// plain copies of the bytes around them.
#pragma once

#include "base/platform.h"
#include "motion/compiled_motion.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tessvane {

// Where the records lie in the file, and in the output: at the same offset
// unless the bytes before them changed size.
struct RecordSpan {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::size_t recordLength = 0;
    std::uint64_t outputOffset = offset;
};

// What went wrong, if anything.
struct BlockFailure {
    enum Kind { none, read_failed, write_failed, unstorable } kind = none;
    long long got = 0;          // read_failed: bytes read, or -1 with `error` set
    int error = 0;              // errno of a failed read or write
    QuantisationFault fault{};  // unstorable: record counted from the first in the file

    explicit operator bool() const { return kind != none; }
};

// Work done so far, for a progress display: grows as blocks are written.
struct MoveProgress {
    std::atomic<std::uint64_t> records{0};
    std::atomic<std::uint64_t> bytes{0};  // of input read: records of LAS, chunks of LAZ
};

struct MoveOutcome {
    StoredExtremes written;  // extremes of the stored values written
    BlockFailure failure;    // the first failure in file order, if any
};

// Reads, moves and writes the records of `span`: through `motion`, or
// copied unchanged when it is null. Blocks of about 1 MiB of whole records
// go to up to `threads` threads (two by default), each taking every other
// block, so both cores copy and compute; the failure reported is always the
// first in the file, whichever thread met it. `progress`, when given, grows
// as blocks are written.
MoveOutcome move_records(tessvane::platform::File &input, tessvane::platform::File &output, const RecordSpan &span,
                         const CompiledMotion *motion, MoveProgress *progress = nullptr, unsigned threads = 2);

// Copies bytes [from, to) of the input to the same offsets of the output,
// or to `outputAt` on.
BlockFailure copy_bytes(tessvane::platform::File &input, tessvane::platform::File &output, std::uint64_t from,
                        std::uint64_t to);
BlockFailure copy_bytes(tessvane::platform::File &input, tessvane::platform::File &output, std::uint64_t from,
                        std::uint64_t to, std::uint64_t outputAt);

// Copies `n` bytes at `from` of the input to `to` of the output: in the
// kernel where it can, through a buffer for the rest.
BlockFailure copy_range(tessvane::platform::File &input, std::uint64_t from, tessvane::platform::File &output,
                        std::uint64_t to, std::uint64_t n);

struct ScanOutcome {
    MovedExtent extent;
    BlockFailure failure;  // read_failed only
};

ScanOutcome scan_moved_extent(tessvane::platform::File &input, const RecordSpan &span, const CompiledMotion &motion,
                              unsigned threads = 2);

}  // namespace tessvane
