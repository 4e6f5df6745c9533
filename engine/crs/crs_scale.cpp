#include "crs_scale.h"

#include <cmath>

namespace tessvane::crs {

namespace {

bool linear(AxisUnit unit) {
    return unit == AxisUnit::metre || unit == AxisUnit::usSurveyFoot || unit == AxisUnit::internationalFoot;
}

double metres_per(AxisUnit unit) {
    switch (unit) {
    case AxisUnit::usSurveyFoot: return 1200.0 / 3937.0;
    case AxisUnit::internationalFoot: return 0.3048;
    default: return 1.0;
    }
}

// Largest power of ten not above `value` (value > 0), exact as a decimal literal would be.
double power_of_ten_below(double value) {
    const int exponent = static_cast<int>(std::floor(std::log10(value) + 1e-9));
    return exponent >= 0 ? std::pow(10.0, exponent) : 1.0 / std::pow(10.0, -exponent);
}

}  // namespace

std::array<double, 3> propose_scale(const std::array<double, 3> &scale, AxisUnit sourceHorizontal,
                                    AxisUnit targetHorizontal) {
    std::array<double, 3> out = scale;
    if (targetHorizontal == AxisUnit::degree && sourceHorizontal != AxisUnit::degree) {
        out[0] = out[1] = 1e-7;
    } else if (sourceHorizontal == AxisUnit::degree && linear(targetHorizontal)) {
        // A degree of latitude on the equator's scale, about 111 km.
        constexpr double metresPerDegree = 6378137.0 * M_PI / 180.0;
        for (int axis = 0; axis < 2; ++axis)
            if (scale[axis] > 0)
                out[axis] = power_of_ten_below(scale[axis] * metresPerDegree / metres_per(targetHorizontal));
    }
    return out;
}

}  // namespace tessvane::crs
