// An independent reference for the motion tests: exact rational arithmetic
// (GMP) on the numbers the doubles hold, with none of the engine's folding.
#pragma once

#include "motion/affine.h"
#include "motion/vertical_turn.h"

#include <gmpxx.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace motiontest {

// The exact stored output quotient of one axis.
inline mpq_class exact_quotient(const tessvane::motion::Affine &m, const tessvane::Quantisation &in,
                                const tessvane::Quantisation &out, int axis, const std::int32_t stored[3]) {
    mpq_class y(m.t[axis]);
    for (int j = 0; j < 3; ++j) {
        const mpq_class x = mpq_class(in.scale[j]) * stored[j] + mpq_class(in.offset[j]);
        y += mpq_class(m.L[axis][j]) * x;
    }
    mpq_class q = (y - mpq_class(out.offset[axis])) / mpq_class(out.scale[axis]);
    q.canonicalize();
    return q;
}

inline mpz_class floor_of(const mpq_class &q) {
    mpz_class f;
    mpz_fdiv_q(f.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    return f;
}

// The nearest integer, or nothing when q lies within `margin` of a half
// (there the rounding is left to chance).
inline std::optional<std::int64_t> rounded(const mpq_class &q, double margin = 1e-5) {
    const mpz_class f = floor_of(q);
    const mpq_class fraction = q - mpq_class(f);
    const mpq_class fromHalf = abs(fraction - mpq_class(1, 2));
    if (fromHalf < mpq_class(margin)) return std::nullopt;
    const mpz_class r = fraction > mpq_class(1, 2) ? mpz_class(f + 1) : f;
    return static_cast<std::int64_t>(r.get_d());
}

// The float nearest L·v, or nothing when it lies too close to a midpoint
// between floats for a double computation to settle.
inline std::optional<std::array<float, 3>> turned_vector(const tessvane::motion::Affine &m, const float v[3]) {
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i) {
        mpq_class exact = 0;
        for (int j = 0; j < 3; ++j) exact += mpq_class(m.L[i][j]) * mpq_class(static_cast<double>(v[j]));
        const float guess = static_cast<float>(exact.get_d());
        float best = guess;
        mpq_class bestDistance = abs(exact - mpq_class(static_cast<double>(guess)));
        for (float other : {std::nextafter(guess, -INFINITY), std::nextafter(guess, INFINITY)}) {
            const mpq_class distance = abs(exact - mpq_class(static_cast<double>(other)));
            const mpq_class gap = abs(distance - bestDistance);
            if (gap < abs(exact) * mpq_class(1e-12)) return std::nullopt;
            if (distance < bestDistance) {
                best = other;
                bestDistance = distance;
            }
        }
        out[i] = best;
    }
    return out;
}

}  // namespace motiontest
