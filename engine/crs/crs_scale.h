// Scale factors for points moved to a CRS with other units: the stored
// resolution stays what it was, said in the new unit. Between linear units
// that is the same decimal number (0.01 m becomes 0.01 ft); into degrees
// it is 1e-7 degree (about 1 cm on the ground); out of degrees it is the
// ground size of the old step, rounded down to a power of ten in the new
// unit. Z keeps its number: a vertical unit change is linear to linear.
#pragma once

#include "crs_definition.h"

#include <array>

namespace tessvane::crs {

std::array<double, 3> propose_scale(const std::array<double, 3> &scale, AxisUnit sourceHorizontal,
                                    AxisUnit targetHorizontal);

inline std::array<double, 3> propose_scale(const std::array<double, 3> &scale, const CrsDefinition &source,
                                           const CrsDefinition &target) {
    return propose_scale(scale, source.horizontalUnit, target.horizontalUnit);
}

}  // namespace tessvane::crs
