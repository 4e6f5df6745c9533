// A motion as data: the steps a command line gives, in the order given.
// Steps say what the motion is in file coordinates; CompiledMotion turns
// them, for one file's quantisation, into the map from stored values to
// stored values that the record passes apply.
#pragma once

#include "motion/affine.h"
#include "motion/fit.h"
#include "motion/vertical_turn.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessvane {

// A step given as an affine map of file coordinates (a 4x4 matrix, a
// Helmert transformation, turns about axes through a pivot, a scale about
// a pivot, a fit to control points), with what it was given as: its kind
// and its parameters, as written, for the report.
struct AffineStep {
    std::string kind;                                             // "matrix", "helmert", "rotate_3d", "scale", "fit"
    std::vector<std::pair<std::string, std::string>> parameters;  // name, value as written
    motion::Affine affine;
    // A fit's solution and the names of its control points, for the report.
    std::optional<motion::FitResult> fit;
    std::vector<std::string> controlNames;
};

// One step of a motion. The vertical turn (with its shift) keeps its own
// formula, bit for bit, when it is the whole motion.
using MotionStep = std::variant<VerticalTurn, AffineStep>;

struct Motion {
    std::vector<MotionStep> steps;
    bool inverted = false;  // apply the inverse of the whole motion
};

// True when every step leaves every coordinate where it is.
bool is_identity(const Motion &motion);

// A motion of one vertical turn.
inline Motion motion_of(const VerticalTurn &turn) { return Motion{{turn}, false}; }

// The whole motion as one affine map of file coordinates (inverted when
// asked). Throws Error (refused) when it cannot be inverted.
motion::Affine affine_of(const Motion &motion);

}  // namespace tessvane
