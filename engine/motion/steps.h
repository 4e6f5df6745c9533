// The steps a motion is built from, each turned into an Affine. Every
// constructor refuses (MotionError, with the reason) numbers that are not
// finite and motions that flatten space.
#pragma once

#include "motion/affine.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace tessvane {
struct VerticalTurn;
}

namespace tessvane::motion {

using Point3 = std::array<double, 3>;

// A 4x4 matrix given row by row: 16 numbers (the last row exactly 0,0,0,1)
// or 12 (its first three rows).
Affine from_matrix(std::span<const double> rowByRow);

// The two sign conventions of the seven-parameter similarity. Position
// vector (EPSG 9606) turns the point; coordinate frame (EPSG 9607) turns the
// axes, which is the same motion with the rotations negated.
enum class HelmertConvention { position_vector, coordinate_frame };

struct Helmert {
    double tx = 0, ty = 0, tz = 0;  // metres
    double rx = 0, ry = 0, rz = 0;  // arc-seconds
    double ppm = 0;                 // scale difference, parts per million
    HelmertConvention convention = HelmertConvention::position_vector;
    // With a pivot the rotation and scale act about it (Molodensky-Badekas:
    // EPSG 9636 with the coordinate frame convention, 1061 with position
    // vector): X' = (1 + dS)·R·(X - P) + P + T.
    std::optional<Point3> pivot;
};

// The EPSG methods' own small-angle matrix, not an exact rotation:
// position vector R = [1 -rz ry; rz 1 -rx; -ry rx 1] (radians), times
// (1 + ppm·1e-6).
Affine from_helmert(const Helmert &h);

// One turn about a coordinate axis: right-handed, counter-clockwise seen
// from the positive axis looking towards the origin.
struct AxisTurn {
    int axis = 0;  // 0 x, 1 y, 2 z
    double degrees = 0;
};

// The turns applied in the order given, about `pivot`. Whole multiples of
// 90 degrees give exact 0 and ±1 in the matrix.
Affine from_axis_turns(const std::vector<AxisTurn> &turns, const Point3 &pivot);

// The rotation matrix of the turns alone (the order of application kept).
std::array<std::array<double, 3>, 3> axis_turns_matrix(const std::vector<AxisTurn> &turns);

// Every coordinate scaled by `factor` about `pivot`; factor must be > 0.
Affine from_uniform_scale(double factor, const Point3 &pivot);

// The vertical turn and shift of tessvane-move's -r/-c/-t, with exactly the
// cosines and sines of its own kernel (angle·0.01745329252; a positive angle
// turns clockwise seen from above). Without a turn the centre is ignored,
// as there.
Affine from_turn_and_shift(const VerticalTurn &m);

}  // namespace tessvane::motion
