// Stored values held in memory (the Python module's transform) moved as
// the command moves a file's records: the motion and CRS options given as
// the command's parser gives them and checked for a place here, then planned by
// the engine (stored_values_plan.h) as for a file whose CRS is --from-crs.
#pragma once

#include "motion/compiled_motion.h"
#include "format/quantisation.h"
#include "move/options_builder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tessvane::move {

struct StoredValuesPlan {
    std::optional<CompiledMotion> motion;  // when usable
    std::string usageError;                // the options are not usable
    std::string refusal;                   // the values cannot be moved as asked
};

// The map for `count` values quantised as `input` whose coordinates lie in
// `box`, by the motion and CRS options given to `options` (without inputs
// or output). The output is written against
// `outputScale` and `outputOffset` when given; otherwise a change of CRS
// proposes scale factors and chooses offsets as it does for a file, and a
// motion alone keeps the input's.
StoredValuesPlan plan_stored_values(OptionsBuilder options, const Quantisation &input,
                                    const Box &box, std::uint64_t count,
                                    const std::optional<std::array<double, 3>> &outputScale,
                                    const std::optional<std::array<double, 3>> &outputOffset);

}  // namespace tessvane::move
