// The options of tessvane-move about coordinate reference systems:
// --to-crs (a step among the motion's, as often as needed), --from-crs,
// --set-crs, --epoch, --scale-factors, --allow-ballpark, --operation,
// --heights, --from-vertical-crs. The CRSs are read (by PROJ) once the command line is
// known, so that a CRS nobody can use stops the run before any file is
// read.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_transform.h"
#include "motion/motion.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::move {

// One --to-crs: the CRS the points go into at that place among the motion's steps.
struct CrsStepOption {
    std::size_t position = 0;  // how many motion steps were written before it
    std::string text;          // as written
    std::optional<crs::CrsDefinition> crs;
};

struct CrsOptions {
    std::vector<CrsStepOption> toSteps;     // every --to-crs, in the order written
    std::string toText, fromText, setText;  // as written (toText: the last --to-crs)
    std::optional<crs::CrsDefinition> to, from, set;  // to: the output's CRS, the last --to-crs's
    bool keepHeights = false;                         // --heights=keep
    std::string fromVerticalText;                     // --from-vertical-crs as written
    std::optional<crs::CrsDefinition> fromVertical;   // its CRS, unless "ellipsoidal"
    bool fromEllipsoidal = false;                     // --from-vertical-crs=ellipsoidal
    std::optional<double> epoch;                     // decimal year
    std::optional<std::array<double, 3>> scales;    // --scale-factors=SX,SY,SZ
    bool keepScales = false;                         // --scale-factors=keep
    bool allowBallpark = false;
    bool dropUntransformable = false;  // leave out the points PROJ cannot transform
    std::optional<crs::OperationChoice> operation;  // --operation: in place of PROJ's best

    bool reprojects() const { return to.has_value(); }
    bool any() const { return to || set; }

    // A --to-crs written after `position` motion steps.
    void add_to(const std::string &value, std::size_t position);

    // Each returns a usage error, or nothing.
    std::optional<std::string> set_epoch(const std::string &value);
    std::optional<std::string> set_heights(const std::string &value);
    std::optional<std::string> set_scale_factors(const std::string &value);
    std::optional<std::string> set_operation(const std::string &value);
    // Reads the CRSs given and checks the options against each other and
    // against the motion.
    std::optional<std::string> finish(const Motion &motion, bool keepOffsets);
};

}  // namespace tessvane::move
