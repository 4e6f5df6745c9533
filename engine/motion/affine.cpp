#include "motion/affine.h"

#include "motion/motion_error.h"

#include <cmath>
#include <limits>

namespace tessvane::motion {

std::array<double, 3> Affine::apply(const std::array<double, 3> &x) const {
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = ((L[i][0] * x[0] + L[i][1] * x[1]) + L[i][2] * x[2]) + t[i];
    return out;
}

std::array<double, 3> Affine::apply_linear(const std::array<double, 3> &v) const {
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = (L[i][0] * v[0] + L[i][1] * v[1]) + L[i][2] * v[2];
    return out;
}

Affine compose(const Affine &first, const Affine &second) {
    // Products summed in long double and rounded once: a composed pivot
    // (P - L·P at geocentric size) keeps its last bits.
    Affine out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            long double s = 0;
            for (int k = 0; k < 3; ++k) s += static_cast<long double>(second.L[i][k]) * first.L[k][j];
            out.L[i][j] = static_cast<double>(s);
        }
        long double s = second.t[i];
        for (int k = 0; k < 3; ++k) s += static_cast<long double>(second.L[i][k]) * first.t[k];
        out.t[i] = static_cast<double>(s);
    }
    return out;
}

namespace {

long double det3(const std::array<std::array<double, 3>, 3> &m) {
    using ld = long double;
    return ld(m[0][0]) * (ld(m[1][1]) * m[2][2] - ld(m[1][2]) * m[2][1]) -
           ld(m[0][1]) * (ld(m[1][0]) * m[2][2] - ld(m[1][2]) * m[2][0]) +
           ld(m[0][2]) * (ld(m[1][0]) * m[2][1] - ld(m[1][1]) * m[2][0]);
}

// The product of the rows' lengths: |det| reaches it for orthogonal rows.
long double row_volume(const std::array<std::array<double, 3>, 3> &m) {
    long double v = 1;
    for (const auto &row : m) v *= std::sqrt(static_cast<long double>(row[0]) * row[0] +
                                             static_cast<long double>(row[1]) * row[1] +
                                             static_cast<long double>(row[2]) * row[2]);
    return v;
}

}  // namespace

double determinant(const Affine &a) { return static_cast<double>(det3(a.L)); }

bool is_finite(const Affine &a) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(a.t[i])) return false;
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(a.L[i][j])) return false;
    }
    return true;
}

bool is_singular(const Affine &a) {
    // Hadamard: |det| <= product of row lengths. A ratio below 1e-12 means
    // the rows are dependent to within the rounding of the numbers given.
    const long double volume = row_volume(a.L);
    return volume == 0 || std::fabs(det3(a.L)) <= 1e-12L * volume;
}

Affine invert(const Affine &a) {
    if (!is_finite(a)) throw MotionError("the motion has a number that is not finite");
    if (is_singular(a)) throw MotionError("the motion's 3x3 part is singular: it flattens space and cannot be undone");
    using ld = long double;
    const auto &m = a.L;
    const ld det = det3(m);
    ld inv[3][3];
    inv[0][0] = (ld(m[1][1]) * m[2][2] - ld(m[1][2]) * m[2][1]) / det;
    inv[0][1] = (ld(m[0][2]) * m[2][1] - ld(m[0][1]) * m[2][2]) / det;
    inv[0][2] = (ld(m[0][1]) * m[1][2] - ld(m[0][2]) * m[1][1]) / det;
    inv[1][0] = (ld(m[1][2]) * m[2][0] - ld(m[1][0]) * m[2][2]) / det;
    inv[1][1] = (ld(m[0][0]) * m[2][2] - ld(m[0][2]) * m[2][0]) / det;
    inv[1][2] = (ld(m[0][2]) * m[1][0] - ld(m[0][0]) * m[1][2]) / det;
    inv[2][0] = (ld(m[1][0]) * m[2][1] - ld(m[1][1]) * m[2][0]) / det;
    inv[2][1] = (ld(m[0][1]) * m[2][0] - ld(m[0][0]) * m[2][1]) / det;
    inv[2][2] = (ld(m[0][0]) * m[1][1] - ld(m[0][1]) * m[1][0]) / det;
    Affine out;
    for (int i = 0; i < 3; ++i) {
        ld s = 0;
        for (int j = 0; j < 3; ++j) {
            out.L[i][j] = static_cast<double>(inv[i][j]);
            s -= inv[i][j] * a.t[j];
        }
        out.t[i] = static_cast<double>(s);
    }
    if (!is_finite(out)) throw MotionError("the motion's inverse is not finite in double");
    return out;
}

bool is_translation(const Affine &a) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (a.L[i][j] != (i == j ? 1.0 : 0.0)) return false;
    return true;
}

bool is_identity(const Affine &a) { return is_translation(a) && a.t[0] == 0 && a.t[1] == 0 && a.t[2] == 0; }

}  // namespace tessvane::motion
