// Scale factors and offsets: whether they give stored values coordinates
// that survive a move, and new offsets for coordinates that left the old ones.
#pragma once

#include "transform.h"

#include <optional>

namespace tessvane {

// An axis whose scale factor and offset cannot carry its stored values.
struct GeoreferenceProblem {
    enum Kind {
        no_coordinates,  // a scale factor of 0, infinity or NaN, or an offset that is not finite
        too_coarse,      // coordinates held too coarsely for their stored values to come back
    } kind;
    int axis;
};

// The first axis of `geo` whose stored values could not survive a move.
std::optional<GeoreferenceProblem> check_georeference(const Georeference &geo);

// True when every coordinate in [low, high] on an axis of scale factor
// `scale` has a 32-bit stored value against `offset`.
bool fits_offset(double low, double high, double scale, double offset);

// An offset for coordinates in [low, high] at scale factor `scale`: a whole
// multiple of the scale factor near the middle of the range, as round a
// number as lets every coordinate fit with room to spare. Nothing when the
// range is too wide for 32-bit stored values at that scale.
std::optional<double> choose_offset(double low, double high, double scale);

}  // namespace tessvane
