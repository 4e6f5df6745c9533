#include "crs/crs_scale.h"

#include <algorithm>
#include <cmath>

namespace tessvane::crs {

namespace {

constexpr double earthRadius = 6378137.0;

// 10^exponent, exact as a decimal literal would be.
double power_of_ten(int exponent) {
    return exponent >= 0 ? std::pow(10.0, exponent) : 1.0 / std::pow(10.0, -exponent);
}

// The largest power of ten not above `limit` (> 0).
double power_of_ten_not_above(double limit) {
    int exponent = static_cast<int>(std::floor(std::log10(limit) + 1e-9));
    while (power_of_ten(exponent) > limit * (1 + 1e-12)) --exponent;
    return power_of_ten(exponent);
}

}  // namespace

GridUnits grid_units(const CrsDefinition &crs, double heightToSi) {
    GridUnits units;
    units.angular = crs.geographic;
    if (crs.horizontalUnitToSi > 0) units.horizontalToSi = crs.horizontalUnitToSi;
    else units.horizontalToSi = crs.geographic ? M_PI / 180.0 : 1.0;
    // X, Y and Z of a geocentric CRS share one unit.
    units.heightToSi = crs.geocentric ? units.horizontalToSi : heightToSi;
    return units;
}

std::array<double, 3> ground_steps(const std::array<double, 3> &scale, const GridUnits &units, double latitude) {
    std::array<double, 3> out{};
    if (units.angular) {
        const double parallel = std::max(std::cos(latitude * M_PI / 180.0), 1e-6);
        out[0] = scale[0] * units.horizontalToSi * earthRadius * parallel;
        out[1] = scale[1] * units.horizontalToSi * earthRadius;
    } else {
        out[0] = scale[0] * units.horizontalToSi;
        out[1] = scale[1] * units.horizontalToSi;
    }
    out[2] = scale[2] * units.heightToSi;
    return out;
}

std::array<double, 3> propose_scale(const std::array<double, 3> &scale, const GridUnits &from, const GridUnits &to,
                                    double latitude) {
    const std::array<double, 3> before = ground_steps(scale, from, latitude);
    const std::array<double, 3> same = ground_steps(scale, to, latitude);
    const std::array<double, 3> unit = ground_steps({1.0, 1.0, 1.0}, to, latitude);
    std::array<double, 3> out = scale;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(scale[axis] > 0) || !(before[axis] > 0) || !(unit[axis] > 0)) continue;
        const double ratio = same[axis] / before[axis];
        if (ratio >= 0.25 * (1 - 1e-9) && ratio <= 2 * (1 + 1e-9)) continue;
        out[axis] = power_of_ten_not_above(2 * before[axis] / unit[axis]);
    }
    return out;
}

double height_unit_to_si(const CrsDefinition &crs, const HeightOptions &stated) {
    if (crs.has_vertical() && crs.verticalUnitToSi > 0) return crs.verticalUnitToSi;
    if (stated.statedUnit != AxisUnit::none && stated.statedUnitToSi > 0) return stated.statedUnitToSi;
    if (crs.geographic || !(crs.horizontalUnitToSi > 0)) return 1.0;
    return crs.horizontalUnitToSi;
}

}  // namespace tessvane::crs
