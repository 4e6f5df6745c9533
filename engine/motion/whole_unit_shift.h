// When a move adds one whole number of stored units to every coordinate.
//
// Without a rotation the move computes, per axis, for a stored value X:
//   q = ((s*X + o) + t - o') / s, stored = q rounded half away from zero
// (s the scale factor, o the input offset, t the translation, o' the output
// offset; transform.h, move_point() and stored_quotient()). In exact
// arithmetic q = X + c with c = (o + t - o') / s, so the stored value is
// X + k for every X exactly when c is near enough an integer k. In floating
// point each of those operations rounds; whole_unit_shift() bounds the
// rounding error E over every 32-bit X, computes the formula itself at
// X = 0 (q0, within E of c), and accepts k = round(q0) only when
// |q0 - k| + 2E < 1/2: then q stays within 1/2 of X + k for every X, and
// rounds to it. Anything nearer a half (ties, halves, a hair off) is
// refused and the caller takes the full path.
#pragma once

#include "motion/vertical_turn.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tessvane {

// The integers the move adds to the stored X, Y and Z of every point, or
// nothing when the transform turns, or any axis is not a whole-unit shift
// for every 32-bit value (or its numbers are not finite, or so large or
// small that the bound above does not hold). Whether X + k still fits in 32
// bits for the values a file holds is the caller's to check.
std::optional<std::array<std::int64_t, 3>> whole_unit_shift(const RecordTurn &t);

}  // namespace tessvane
