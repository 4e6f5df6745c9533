// A motion applied to the stored integers of point records, exactly.
//
// A record stores X = round((x - offset) / scale) as int32. For stored input
// X_j (scale s_j, offset o_j) the moved coordinate is y_i = sum_j L_ij·x_j +
// t_i with x_j = s_j·X_j + o_j, and the stored output (scale S_i, offset O_i)
// is the rounding, halves away from zero, of
//
//   q_i = (y_i - O_i) / S_i = c_i + sum_j a_ij·(X_j - A_j),
//   a_ij = L_ij·s_j / S_i,    c_i = q_i at the anchor A (a stored input point),
//
// where every number of the motion and the headers is taken as the real
// number its double holds. The constant c_i holds all the large parts (the
// offsets are 1e6..1e7 m, divided by scales down to 1e-4 they reach 1e11
// units) and is folded once, in long double, about an anchor near the data;
// per point there remain three products and three sums in double on values
// no larger than the data's own spread.
//
// Error of one stored quotient, against the exact real q_i (u = 2^-53):
//   a_ij rounded once from its exact value      <= u·|a_ij·d_j|
//   each product a_ij·d_j (d_j = X_j - A_j is an exact integer in double)
//                                               <= u·|a_ij·d_j|
//   the three sums, each at most B_i in size    <= 3u·B_i
//   c_i rounded to double                       <= u·|c_i| + the fold's error
// so |error| <= 6u·B_i + fold, with B_i = |c_i| + sum_j |a_ij·d_j|. For the
// error to stay below the 1e-5 of a unit within which a half is left to
// chance, B_i must stay below 1.5e10 units. Points that fit int32 on output
// after a similarity, measured from an anchor at the centre of the data,
// have B_i of a few 2^31 (< 1e10); only a strongly shearing affine map of
// data far from the anchor could exceed it, and error_bound() tells.
#pragma once

#include "motion/affine.h"
#include "motion/moved_extent.h"
#include "motion/vertical_turn.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessvane::motion {

struct CompiledAffine {
    double a[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // L_ij·s_in_j / s_out_i
    double c[3] = {0, 0, 0};                             // stored output at the anchor, unrounded
    std::int32_t anchor[3] = {0, 0, 0};                  // stored input the points are measured from
    double foldError[3] = {0, 0, 0};                     // bound on c's error before its rounding to double
    double linear[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // L, for wave packet vectors
    bool turnsVectors = false;                                // L is not the identity
    Quantisation out;                                         // output scales and offsets
};

// `in` and `out` are the headers' scale factors and offsets (they may
// differ). `anchor` is a stored input point near the data: anchor_near() of
// the header's box, or the first record's coordinates. Throws MotionError
// when a number is not finite or a scale is not positive.
CompiledAffine compile_affine(const Affine &motion, const Quantisation &in, const Quantisation &out,
                              const std::array<std::int32_t, 3> &anchor);

// The stored input point nearest the centre of a box in file units (such as
// the header's min/max), within int32; 0 on an axis whose centre is not finite.
std::array<std::int32_t, 3> anchor_near(const Quantisation &in, const std::array<double, 3> &fileMin,
                                        const std::array<double, 3> &fileMax);

// The stored output quotient of one axis before rounding.
inline double affine_quotient(const CompiledAffine &m, int axis, std::int32_t X, std::int32_t Y, std::int32_t Z) {
    const double d0 = static_cast<double>(X) - static_cast<double>(m.anchor[0]);  // exact
    const double d1 = static_cast<double>(Y) - static_cast<double>(m.anchor[1]);
    const double d2 = static_cast<double>(Z) - static_cast<double>(m.anchor[2]);
    const double *a = m.a[axis];
    return ((a[0] * d0 + a[1] * d1) + a[2] * d2) + m.c[axis];
}

// The worst error (in stored output units) of affine_quotient() over stored
// inputs within [lo, hi] on each axis, per output axis, from the bound above.
std::array<double, 3> error_bound(const CompiledAffine &m, const std::array<std::int32_t, 3> &lo,
                                  const std::array<std::int32_t, 3> &hi);

// A wave packet's return point vector turned by L: computed in double from
// the stored floats, stored as the nearest float. The vector is a direction
// in the file's units: no scale, no offset, no translation.
inline void turn_wave_vector(const CompiledAffine &m, float v[3]) {
    const double x = v[0], y = v[1], z = v[2];
    for (int i = 0; i < 3; ++i)
        v[i] = static_cast<float>((m.linear[i][0] * x + m.linear[i][1] * y) + m.linear[i][2] * z);
}

// Moves the coordinates (the first twelve bytes) of `count` records of
// `recordLength` bytes in place and, when `waveVectorOffset` is not 0 and L
// is not the identity, turns the three floats there (formats 4, 5, 9, 10).
// Every other byte is left alone. Widens `extremes` by the stored values
// written. On a coordinate that cannot be stored returns the first such
// record and axis; the records are then partly moved. Both kernel choices
// give the same bytes.
std::optional<QuantisationFault> transform_records_affine(std::uint8_t *records, std::size_t count,
                                                          std::size_t recordLength, const CompiledAffine &m,
                                                          StoredExtremes &extremes, std::size_t waveVectorOffset,
                                                          KernelChoice choice = KernelChoice::fastest);

// Widens `extent` by the moved coordinates of `count` records in file units
// against m.out, before rounding: what new output offsets must fit.
void include_moved_extent_affine(const CompiledAffine &m, const std::uint8_t *records, std::size_t count,
                                 std::size_t recordLength, MovedExtent &extent);

}  // namespace tessvane::motion
