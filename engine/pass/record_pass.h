// How one file's records travel from its input to its output: between two
// LAS files, or through the LAZ codec on either side, or as the input's
// coded chunks copied untouched. The per-file move asks a pass to move (or
// copy) the records, to scan where they would go, and, last, to write the
// header it patched and what follows the records.
#pragma once

#include "motion/compiled_motion.h"
#include "format/error.h"
#include "format/las_fields.h"
#include "pass/mover.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstring>

namespace tessvane {

// The Error for a failed read, a failed write, or an unstorable coordinate
// (with `offsetsKept`: because --keep-offsets kept the offset).
Error error_for(const BlockFailure &failure, bool offsetsKept);

// Throws the Error of a failure, if there is one.
inline void check(const BlockFailure &failure) {
    if (failure) throw error_for(failure, false);
}

// Into the output's header image `prefix`, the fields a move patches in
// the input's header image `header`: scale factors, offsets and box.
inline void take_moved_fields(std::uint8_t *prefix, const std::uint8_t *header) {
    constexpr std::size_t from = header_field::x_scale.offset;
    std::memcpy(prefix + from, header + from, header_size_las10 - from);
}

// The octree a COPC output got: nodes with points, levels, and whether the
// input's octree was kept (whole-unit translation) or built anew.
struct CopcOutcome {
    std::uint64_t nodes = 0;
    std::int32_t depth = 0;
    bool kept = false;
};

class RecordPass {
public:
    virtual ~RecordPass() = default;
    // Writes every record through `motion`, or copies them when it is null.
    // Returns the stored extremes, or an unstorable coordinate as the
    // failure; throws Error for anything else.
    virtual MoveOutcome move(const CompiledMotion *motion) = 0;
    // The extremes of the moved coordinates; throws Error on failure.
    virtual MovedExtent scan(const CompiledMotion &motion) = 0;
    // Writes what comes before the records, with the box and offsets of
    // `header` (the input's header image, patched), and what follows them.
    virtual void finish(const std::uint8_t *header) = 0;
    // LAZ to LAZ: "translated" when the last move kept every chunk's coded
    // bytes and decoded none, "translated_decoded" when it kept them but
    // decoded every chunk (a header box off the stored values' grid, or
    // stored values the shift takes out of 32 bits), "layers" when it coded
    // anew only every chunk's coordinate layers, "full" when it decoded,
    // moved and encoded; null otherwise.
    virtual const char *laz_path() const { return nullptr; }
    // A LAZ input: true when the last move decoded every coded chunk it
    // wrote (the full path, a decoded translation, or --verify), so damage
    // inside one was refused; false when it kept coded bytes it did not
    // decode; nothing for a LAS input.
    virtual std::optional<bool> chunks_verified() const { return std::nullopt; }
    // A COPC output: its octree, once finished; null otherwise.
    virtual const CopcOutcome *copc_outcome() const { return nullptr; }
};

}  // namespace tessvane
