#include "format/quantisation.h"

#include "format/las_fields.h"

#include <bit>
#include <cmath>

namespace tessvane {

Quantisation quantisation_of(const std::uint8_t *header) {
    Quantisation quant;
    quant.scale[0] = read_field(header, header_field::x_scale);
    quant.scale[1] = read_field(header, header_field::y_scale);
    quant.scale[2] = read_field(header, header_field::z_scale);
    quant.offset[0] = read_field(header, header_field::x_offset);
    quant.offset[1] = read_field(header, header_field::y_offset);
    quant.offset[2] = read_field(header, header_field::z_offset);
    return quant;
}

namespace {

// True when the scale factor and offset turn stored values into finite
// coordinates at all.
bool usable(double scale, double offset) { return scale != 0.0 && std::isfinite(scale) && std::isfinite(offset); }

// True when scale * stored + offset, for every 32-bit stored value, is held
// in a double finely enough that dividing back recovers the stored value:
// rounding errors of a few units in the last place of the largest such
// coordinate must stay well under half a scale unit.
bool holds_stored_values(double scale, double offset) {
    const double largest = std::fabs(offset) + std::fabs(scale) * 2147483648.0;
    const double lastPlace = std::nextafter(largest, INFINITY) - largest;
    return lastPlace <= std::fabs(scale) / 8;
}

// Stored values kept this far inside the 32-bit range, so that the rounding
// of the coordinates themselves can never carry one out of it.
constexpr double stored_limit = 2147483647.0 - 1024.0;

}  // namespace

std::optional<QuantisationProblem> check_quantisation(const Quantisation &quant) {
    for (int axis = 0; axis < 3; ++axis) {
        if (!usable(quant.scale[axis], quant.offset[axis])) return QuantisationProblem{QuantisationProblem::no_coordinates, axis};
        if (!holds_stored_values(quant.scale[axis], quant.offset[axis]))
            return QuantisationProblem{QuantisationProblem::too_coarse, axis};
    }
    return std::nullopt;
}

bool fits_offset(double low, double high, double scale, double offset) {
    const double a = (low - offset) / scale;
    const double b = (high - offset) / scale;
    return std::fabs(a) <= stored_limit && std::fabs(b) <= stored_limit;
}

std::optional<double> choose_offset(double low, double high, double scale) {
    if (!std::isfinite(low) || !std::isfinite(high) || !usable(scale, 0.0)) return std::nullopt;
    const double middle = low / 2 + high / 2;
    // The roundest step first: a multiple of 10^7 scale units, then 10^6, ...
    for (int digits = 7; digits >= 0; --digits) {
        const double step = std::fabs(scale) * std::pow(10.0, digits);
        const double offset = std::round(middle / step) * step;
        if (fits_offset(low, high, scale, offset) && holds_stored_values(scale, offset)) return offset;
    }
    return std::nullopt;
}

bool same_axis(const Quantisation &a, const Quantisation &b, int axis) {
    return std::bit_cast<std::uint64_t>(a.scale[axis]) == std::bit_cast<std::uint64_t>(b.scale[axis]) &&
           std::bit_cast<std::uint64_t>(a.offset[axis]) == std::bit_cast<std::uint64_t>(b.offset[axis]);
}

}  // namespace tessvane
