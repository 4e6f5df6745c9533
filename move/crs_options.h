// The options of tessvane-move about coordinate reference systems:
// --to-crs (a step among the motion's, as often as needed), --from-crs,
// --set-crs, --epoch, --scale-factors, --allow-ballpark, --operation,
// --heights, --from-vertical-crs. The CRSs are read (by PROJ) once the command line is
// known, so that a CRS nobody can use stops the run before any file is
// read.
#pragma once

#include "job/crs_choice.h"
#include "crs/crs_definition.h"
#include "crs/crs_transform.h"
#include "motion/motion.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::move {

// One --to-crs: the CRS the points go into at that place among the motion's steps.
using CrsStepOption = job::CrsStep;

// The typed choice the engine takes, with the options' text as written.
struct CrsOptions : job::CrsChoice {
    std::string toText, fromText, setText;  // as written (toText: the last --to-crs)
    std::string fromVerticalText;           // --from-vertical-crs as written

    // A --to-crs written after `position` motion steps.
    void add_to(const std::string &value, std::size_t position);

    // Each returns a usage error, or nothing; `written` is the value as
    // given, for the message.
    std::optional<std::string> set_epoch(double year, const std::string &written);
    std::optional<std::string> set_heights(const std::string &value);
    std::optional<std::string> set_scale_factors(const std::array<double, 3> &factors, const std::string &written);
    void keep_scale_factors();
    std::optional<std::string> set_operation(const std::string &value);
    // Reads the CRSs given and checks the options against each other and
    // against the motion.
    std::optional<std::string> finish(const Motion &motion, bool keepOffsets);
};

}  // namespace tessvane::move
