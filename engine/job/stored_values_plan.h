// Stored values held in memory (the Python module's transform) moved as a
// file's records are: a change of CRS planned as for a file whose CRS is
// the choice's source, whose header box is the values' extremes and whose
// records are the 12 bytes of X, Y, Z, without wave packet vectors.
#pragma once

#include "motion/compiled_motion.h"
#include "job/crs_choice.h"
#include "motion/motion.h"
#include "format/quantisation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tessvane::job {

struct StoredValuesMotion {
    std::optional<CompiledMotion> motion;  // when the values can be moved
    std::string refusal;                   // why they cannot be moved as asked
};

// The map for `count` values quantised as `input` whose coordinates lie in
// `box`, by `motion` and the changes of CRS of `crs` (whose source is
// `crs.from`). The output is written against `outputScale` and
// `outputOffset` when given; otherwise a change of CRS proposes scale
// factors and chooses offsets as it does for a file, and a motion alone
// keeps the input's.
StoredValuesMotion plan_stored_values_motion(const Motion &motion, CrsChoice crs, const Quantisation &input,
                                             const Box &box, std::uint64_t count,
                                             const std::optional<std::array<double, 3>> &outputScale,
                                             const std::optional<std::array<double, 3>> &outputOffset);

}  // namespace tessvane::job
