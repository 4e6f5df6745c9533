// A general motion of file coordinates: X' = L·X + t, with L a 3x3 matrix
// and t a translation, both in the file's own units (metres for projected
// and geocentric systems). Every motion the family builds (a 4x4 matrix, a
// Helmert, turns about axes, a scale, the vertical turn-and-shift, a fit)
// ends up as one of these.
#pragma once

#include <array>

namespace tessvane::motion {

struct Affine {
    // Row i, column j: X'_i = sum_j L[i][j]·X_j + t[i].
    std::array<std::array<double, 3>, 3> L{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<double, 3> t{0, 0, 0};

    static Affine identity() { return {}; }

    // The image of one point, in double (for reports and extents, not for
    // stored values: those go through affine_map.h).
    std::array<double, 3> apply(const std::array<double, 3> &x) const;
    // The image of a direction: L alone.
    std::array<double, 3> apply_linear(const std::array<double, 3> &v) const;
};

// `first` applied, then `second`: X'' = second.L·(first.L·X + first.t) + second.t.
Affine compose(const Affine &first, const Affine &second);

// The motion that undoes `a`. Throws MotionError when L is singular (or so
// close to it that its inverse means nothing in double) or not finite.
Affine invert(const Affine &a);

double determinant(const Affine &a);

// Exactly the identity (every number as written).
bool is_identity(const Affine &a);

// L exactly the identity; t anything.
bool is_translation(const Affine &a);

// Every number finite.
bool is_finite(const Affine &a);

// True when |det L| is negligible against the size of L: the rows span less
// than three dimensions as far as double can tell.
bool is_singular(const Affine &a);

}  // namespace tessvane::motion
