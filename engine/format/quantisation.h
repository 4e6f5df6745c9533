// Scale factors and offsets: whether they give stored values coordinates
// that survive a move, and new offsets for coordinates that left the old ones.
#pragma once

#include <cstdint>
#include <optional>

namespace tessvane {

// How stored integers stand for coordinates: the scale factors and offsets
// of the three axes, as a header gives them.
struct Quantisation {
    double scale[3] = {1.0, 1.0, 1.0};
    double offset[3] = {0.0, 0.0, 0.0};
};

Quantisation quantisation_of(const std::uint8_t *header);

// An axis whose scale factor and offset cannot carry its stored values.
struct QuantisationProblem {
    enum Kind {
        no_coordinates,  // a scale factor of 0, infinity or NaN, or an offset that is not finite
        too_coarse,      // coordinates held too coarsely for their stored values to come back
    } kind;
    int axis;
};

// The first axis of `quant` whose stored values could not survive a move.
std::optional<QuantisationProblem> check_quantisation(const Quantisation &quant);

// True when axis `axis` has the same scale factor and offset, bit for bit,
// in both: its stored values mean the same coordinates in either.
bool same_axis(const Quantisation &a, const Quantisation &b, int axis);

// True when every coordinate in [low, high] on an axis of scale factor
// `scale` has a 32-bit stored value against `offset`.
bool fits_offset(double low, double high, double scale, double offset);

// An offset for coordinates in [low, high] at scale factor `scale`: a whole
// multiple of the scale factor near the middle of the range, as round a
// number as lets every coordinate fit with room to spare. Nothing when the
// range is too wide for 32-bit stored values at that scale.
std::optional<double> choose_offset(double low, double high, double scale);

}  // namespace tessvane
