#include "motion/whole_unit_shift.h"

#include <cmath>

namespace tessvane {

namespace {

// Unit roundoff of double.
constexpr double roundoff = 0x1p-53;
// |X| for every 32-bit X.
constexpr double most_stored = 2147483648.0;

// The bound E of the rounding error of q over every 32-bit X, or nothing
// where the argument below does not hold. Without a rotation the move's
// operations on one axis are, for centre 0, cos 1 and sin 0 (exact steps
// elided): a1 = s*X, a2 = a1 + o, a5 = a2 + t, a6 = a5 - o', q = a6 / s.
// With B = |s|*2^31 + |o| + |t| + |o'|, every intermediate is at most
// B(1 + 4u), so a6 is within u|s||X| + 3u(1 + 4u)B <= 4.01uB of its exact
// value, and q within that over |s| plus u|a6/s| <= 1.001uB/|s|: E < 5.1uB/|s|.
// 8uB/|s| is taken, which also covers the rounding in computing B itself.
// |s| >= 2^-900 keeps s*X and a6/s clear of underflow (a result near 0
// loses at most 2^-1074, far below E); B < 2^1000 keeps every step finite.
std::optional<double> error_bound(double scale, double offset, double translation, double outOffset) {
    if (!std::isfinite(scale) || !std::isfinite(offset) || !std::isfinite(translation) || !std::isfinite(outOffset))
        return std::nullopt;
    const double s = std::fabs(scale);
    if (!(s >= 0x1p-900)) return std::nullopt;
    const double b = (s * most_stored + std::fabs(offset) + std::fabs(translation) + std::fabs(outOffset)) * (1 + 0x1p-40);
    if (!(b < 0x1p1000)) return std::nullopt;
    const double ratio = b / s * (1 + 0x1p-40);
    if (!(ratio < 0x1p50)) return std::nullopt;  // q0 and k then stay far inside 53 bits
    return 8 * roundoff * ratio;
}

}  // namespace

std::optional<std::array<std::int64_t, 3>> whole_unit_shift(const RecordTurn &t) {
    const VerticalTurn &m = t.motion;
    // The steps the bound elides are exact only for exactly these values:
    // dx*cos + centre = dx, and dy*sin is a signed zero for a finite dy.
    if (m.angle != 0.0 || t.cosTheta != 1.0 || t.sinTheta != 0.0 || t.sinMinusTheta != 0.0 || m.rotCenterX != 0.0 ||
        m.rotCenterY != 0.0)
        return std::nullopt;
    const double translation[3] = {m.transX, m.transY, m.transZ};
    double bound[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Every axis's numbers must be finite and bounded: X's formula adds
        // Y's value times 0 and Y's adds X's.
        const auto e = error_bound(t.quant.scale[axis], t.quant.offset[axis], translation[axis], t.outOffset[axis]);
        if (!e) return std::nullopt;
        bound[axis] = *e;
    }
    const MovedPoint origin = move_point(t, 0, 0, 0);
    const double moved[3] = {origin.x, origin.y, origin.z};
    std::array<std::int64_t, 3> shift{};
    for (int axis = 0; axis < 3; ++axis) {
        const double q0 = stored_quotient(t, axis, moved[axis]);
        if (!std::isfinite(q0)) return std::nullopt;
        const double k = std::round(q0);
        if (!(std::fabs(q0 - k) + 2 * bound[axis] < 0.5)) return std::nullopt;
        shift[axis] = static_cast<std::int64_t>(k);
    }
    return shift;
}

}  // namespace tessvane
