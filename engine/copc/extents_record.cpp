#include "copc/extents_record.h"

#include "base/le_bytes.h"

#include <cmath>

namespace tessvane::copc {

std::size_t extents_before_extra_bytes(unsigned format) {
    switch (format) {
    case 6: return 14;
    case 7: return 17;
    case 8: return 18;
    default: return 0;
    }
}

bool extents_fit(std::uint64_t payloadSize, unsigned format, std::size_t extraBytesItems) {
    const std::size_t base = extents_before_extra_bytes(format);
    return base > 0 && payloadSize == (base + extraBytesItems) * extent_size;
}

void set_xyz_extents(std::uint8_t *payload, const double min[3], const double max[3]) {
    for (int a = 0; a < 3; ++a) {
        tessvane::store(payload + extent_size * a, min[a]);
        tessvane::store(payload + extent_size * a + 8, max[a]);
    }
}

namespace {

// The coordinate of stored value s + shift when `bound` is that of s (as
// CompiledMotion::box_of_stored computes it); bound + shift x scale otherwise.
double shifted_bound(double bound, std::int64_t shift, double scale, double offset) {
    const double s = std::round((bound - offset) / scale);
    if (std::isfinite(s) && std::fabs(s) <= 2147483648.0 && scale * s + offset == bound)
        return scale * (s + static_cast<double>(shift)) + offset;
    return bound + static_cast<double>(shift) * scale;
}

}  // namespace

void shift_xyz_extents(std::uint8_t *payload, const std::array<std::int64_t, 3> &shift, const double scale[3],
                       const double offset[3]) {
    for (int a = 0; a < 3; ++a)
        for (std::size_t end = 0; end < 2; ++end) {
            std::uint8_t *at = payload + extent_size * static_cast<std::size_t>(a) + 8 * end;
            tessvane::store(at, shifted_bound(tessvane::load<double>(at), shift[a], scale[a], offset[a]));
        }
}

}  // namespace tessvane::copc
