// What a move is to do about coordinate reference systems, as typed values:
// the changes of CRS among the motion's steps, the source when the input's
// own is not to be used, new CRS records without a change, and what the
// changes do with heights, epochs, scale factors and points they cannot take.
#pragma once

#include "crs/crs_definition.h"
#include "crs/crs_transform.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::job {

// One change of CRS: the CRS the points go into at that place among the motion's steps.
struct CrsStep {
    std::size_t position = 0;  // how many motion steps come before it
    std::string text;          // as the user named the CRS
    std::optional<crs::CrsDefinition> crs;
};

struct CrsChoice {
    std::vector<CrsStep> toSteps;                     // every change of CRS, in order
    std::optional<crs::CrsDefinition> to, from, set;  // to: the output's CRS, the last step's
    bool keepHeights = false;                         // heights relabelled, not moved
    std::optional<crs::CrsDefinition> fromVertical;   // the source's vertical CRS, when given
    bool fromEllipsoidal = false;                     // the source's heights are ellipsoidal
    std::optional<double> epoch;                      // decimal year
    std::optional<std::array<double, 3>> scales;      // the output's scale factors, given
    bool keepScales = false;                          // the input's scale factors kept
    bool allowBallpark = false;
    bool dropUntransformable = false;               // leave out the points PROJ cannot transform
    std::optional<crs::OperationChoice> operation;  // in place of PROJ's best

    bool reprojects() const { return to.has_value(); }
    bool any() const { return to || set; }
};

}  // namespace tessvane::job
