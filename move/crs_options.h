// The options of tessvane-move about coordinate reference systems:
// --to-crs, --from-crs, --set-crs, --epoch, --scale-factors,
// --allow-ballpark, --operation. The CRSs are read (by PROJ) once the command line is
// known, so that a CRS nobody can use stops the run before any file is
// read.
#pragma once

#include "crs_definition.h"
#include "crs_transform.h"

#include <array>
#include <optional>
#include <string>

namespace tessvane::move {

struct CrsOptions {
    std::string toText, fromText, setText;  // as written
    std::optional<crs::CrsDefinition> to, from, set;
    std::optional<double> epoch;                     // decimal year
    std::optional<std::array<double, 3>> scales;    // --scale-factors=SX,SY,SZ
    bool keepScales = false;                         // --scale-factors=keep
    bool allowBallpark = false;
    bool dropUntransformable = false;  // leave out the points PROJ cannot transform
    std::optional<crs::OperationChoice> operation;  // --operation: in place of PROJ's best

    bool reprojects() const { return to.has_value(); }
    bool any() const { return to || set; }

    // Each returns a usage error, or nothing.
    std::optional<std::string> set_epoch(const std::string &value);
    std::optional<std::string> set_scale_factors(const std::string &value);
    std::optional<std::string> set_operation(const std::string &value);
    // Reads the CRSs given and checks the options against each other and
    // against whether a motion was given.
    std::optional<std::string> finish(bool motionGiven, bool keepOffsets);
};

}  // namespace tessvane::move
