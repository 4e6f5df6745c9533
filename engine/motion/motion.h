// A motion as data: the steps a command line gives, in the order given.
// Steps say what the motion is in file coordinates; CompiledMotion turns
// them, for one file's quantisation, into the map from stored values to
// stored values that the record passes apply.
#pragma once

#include "transform.h"

#include <variant>
#include <vector>

namespace tessvane {

// One step of a motion. The vertical turn (with its shift) keeps its own
// formula, bit for bit; further kinds of step join the variant.
using MotionStep = std::variant<VerticalTurn>;

struct Motion {
    std::vector<MotionStep> steps;
};

// True when every step leaves every coordinate where it is.
bool is_identity(const Motion &motion);

// A motion of one vertical turn.
inline Motion motion_of(const VerticalTurn &turn) { return Motion{{turn}}; }

}  // namespace tessvane
