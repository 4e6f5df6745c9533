// How one file's records travel from its input to its output: between two
// LAS files, or through the LAZ codec on either side. The per-file move
// asks a pass to move (or copy) the records, to scan where they would go,
// and, last, to write the header it patched and what follows the records.
#pragma once

#include "mover.h"
#include "transform.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessvane::move {

enum class Status { moved, skipped, refused, failed };

// Ends the move of one file with a status and its reason.
struct Stop {
    Status status;
    std::string reason;
};

inline Stop refused(std::string reason) { return {Status::refused, std::move(reason)}; }
inline Stop failed(std::string reason) { return {Status::failed, std::move(reason)}; }

// The Stop for a failed read, write, or an unstorable coordinate (with
// `offsetsKept`: because --keep-offsets kept the offset).
Stop stop_for(const BlockFailure &failure, bool offsetsKept);

class RecordPass {
public:
    virtual ~RecordPass() = default;
    // Writes every record through `transform`, or copies them when it is
    // null. Returns the stored extremes, or an unstorable coordinate as the
    // failure; throws Stop for anything else.
    virtual MoveOutcome move(const RecordTransform *transform) = 0;
    // The extremes of the moved coordinates; throws Stop on failure.
    virtual MovedExtent scan(const RecordTransform &transform) = 0;
    // Writes what comes before the records, with the box and offsets of
    // `header` (the input's header image, patched), and what follows them.
    virtual void finish(const std::uint8_t *header) = 0;
};

}  // namespace tessvane::move
