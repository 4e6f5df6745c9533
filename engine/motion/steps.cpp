#include "motion/steps.h"

#include "motion/motion_error.h"
#include "motion/vertical_turn.h"

#include <cmath>
#include <numbers>
#include <string>

namespace tessvane::motion {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

void require_finite(double v, const char *what) {
    if (!std::isfinite(v)) throw MotionError(std::string(what) + " is not a finite number");
}

void require_finite(const Point3 &p, const char *what) {
    for (double v : p) require_finite(v, what);
}

// The translation that keeps `pivot` in place under L, plus `shift`:
// t = P + shift - L·P, summed in long double and rounded once.
std::array<double, 3> about_pivot(const Matrix &L, const Point3 &pivot, const Point3 &shift) {
    std::array<double, 3> t{};
    for (int i = 0; i < 3; ++i) {
        long double s = static_cast<long double>(pivot[i]) + shift[i];
        for (int j = 0; j < 3; ++j) s -= static_cast<long double>(L[i][j]) * pivot[j];
        t[i] = static_cast<double>(s);
    }
    return t;
}

Matrix multiply(const Matrix &a, const Matrix &b) {
    Matrix out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            long double s = 0;
            for (int k = 0; k < 3; ++k) s += static_cast<long double>(a[i][k]) * b[k][j];
            out[i][j] = static_cast<double>(s);
        }
    return out;
}

// Cosine and sine of a turn in degrees, exact at the quarter turns.
void cos_sin_degrees(double degrees, double &c, double &s) {
    const double turns = std::fmod(degrees, 360.0);  // exact
    if (turns == std::trunc(turns) && std::fmod(turns, 90.0) == 0.0) {
        const int quarter = ((static_cast<int>(turns) / 90) % 4 + 4) % 4;
        static constexpr double cosines[4] = {1, 0, -1, 0};
        static constexpr double sines[4] = {0, 1, 0, -1};
        c = cosines[quarter];
        s = sines[quarter];
        return;
    }
    const long double radians = static_cast<long double>(turns) * (std::numbers::pi_v<long double> / 180.0L);
    c = static_cast<double>(std::cos(radians));
    s = static_cast<double>(std::sin(radians));
}

}  // namespace

Affine from_matrix(std::span<const double> m) {
    if (m.size() != 16 && m.size() != 12)
        throw MotionError("a matrix needs 16 numbers (4x4, row by row) or 12 (its first three rows); got " +
                          std::to_string(m.size()));
    for (double v : m) require_finite(v, "a matrix entry");
    if (m.size() == 16 && !(m[12] == 0.0 && m[13] == 0.0 && m[14] == 0.0 && m[15] == 1.0))
        throw MotionError("the last row of a 4x4 matrix must be 0,0,0,1 (a projective matrix does not move points "
                          "rigidly or affinely)");
    Affine a;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a.L[i][j] = m[4 * i + j];
        a.t[i] = m[4 * i + 3];
    }
    if (is_singular(a)) throw MotionError("the matrix's 3x3 part is singular: it would flatten the points");
    return a;
}

Affine from_helmert(const Helmert &h) {
    for (double v : {h.tx, h.ty, h.tz, h.rx, h.ry, h.rz, h.ppm}) require_finite(v, "a Helmert parameter");
    if (h.pivot) require_finite(*h.pivot, "the pivot");
    const long double toRadians = std::numbers::pi_v<long double> / (180.0L * 3600.0L);
    const double sign = h.convention == HelmertConvention::position_vector ? 1.0 : -1.0;
    const long double rx = sign * h.rx * toRadians, ry = sign * h.ry * toRadians, rz = sign * h.rz * toRadians;
    const long double k = 1.0L + static_cast<long double>(h.ppm) * 1e-6L;
    if (!(k > 0)) throw MotionError("the Helmert scale 1 + S·1e-6 must be positive");
    const long double R[3][3] = {{1, -rz, ry}, {rz, 1, -rx}, {-ry, rx, 1}};
    Affine a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.L[i][j] = static_cast<double>(k * R[i][j]);
    const Point3 shift{h.tx, h.ty, h.tz};
    a.t = h.pivot ? about_pivot(a.L, *h.pivot, shift) : shift;
    return a;
}

Matrix axis_turns_matrix(const std::vector<AxisTurn> &turns) {
    Matrix m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (const AxisTurn &turn : turns) {
        require_finite(turn.degrees, "a turn's angle");
        if (turn.axis < 0 || turn.axis > 2) throw MotionError("a turn's axis must be x, y or z");
        double c, s;
        cos_sin_degrees(turn.degrees, c, s);
        // Counter-clockwise seen from the positive axis: the other two axes
        // in cyclic order (y,z about x; z,x about y; x,y about z).
        const int u = (turn.axis + 1) % 3, v = (turn.axis + 2) % 3;
        Matrix r{};
        r[turn.axis][turn.axis] = 1;
        r[u][u] = c;
        r[u][v] = -s;
        r[v][u] = s;
        r[v][v] = c;
        m = multiply(r, m);  // applied after those before it
    }
    return m;
}

Affine from_axis_turns(const std::vector<AxisTurn> &turns, const Point3 &pivot) {
    require_finite(pivot, "the pivot");
    Affine a;
    a.L = axis_turns_matrix(turns);
    a.t = about_pivot(a.L, pivot, {0, 0, 0});
    return a;
}

Affine from_uniform_scale(double factor, const Point3 &pivot) {
    require_finite(factor, "the scale factor");
    require_finite(pivot, "the pivot");
    if (!(factor > 0)) throw MotionError("the scale factor must be greater than zero");
    Affine a;
    for (int i = 0; i < 3; ++i) a.L[i][i] = factor;
    a.t = about_pivot(a.L, pivot, {0, 0, 0});
    return a;
}

Affine from_turn_and_shift(const VerticalTurn &m) {
    for (double v : {m.transX, m.transY, m.transZ, m.angle, m.rotCenterX, m.rotCenterY})
        require_finite(v, "a turn-and-shift number");
    const double theta = m.angle * degrees_to_radians;
    const double c = std::cos(theta), s = std::sin(theta), sm = std::sin(-theta);
    Affine a;
    a.L = {{{c, s, 0}, {sm, c, 0}, {0, 0, 1}}};
    const Point3 centre = m.angle == 0.0 ? Point3{0, 0, 0} : Point3{m.rotCenterX, m.rotCenterY, 0};
    a.t = about_pivot(a.L, centre, {m.transX, m.transY, m.transZ});
    return a;
}

}  // namespace tessvane::motion
