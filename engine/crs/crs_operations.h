// The operations PROJ knows from one CRS to another, in PROJ's ranking:
// what a user looks at to choose one when the best cannot be used here
// (its grid is not installed), and how a choice is read and found again.
//
// The list is ranked as CrsTransform ranks it, with every grid taken as
// installed, ballpark operations included, over the area of the data when
// it is known: index 0 is the operation CrsTransform takes unless told
// otherwise, and an index means the same operation to both for the same
// source, target and area.
#pragma once

#include "crs/crs_transform.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessvane::crs {

struct OperationGrid {
    std::string name;  // as PROJ names it (its short name)
    bool installed = false;
};

struct OperationCandidate {
    std::size_t index = 0;  // in PROJ's ranking, 0 the best
    std::string name;
    double accuracy = -1;  // metres, -1 unknown
    std::vector<OperationGrid> grids;
    bool ballpark = false;
    // "EPSG:1241": the operation's own identifier, or those of the
    // transformations it is made of when it is a chain (the map
    // projections' conversions are left out: every candidate has them).
    // PROJ's marks of an operation used backwards or with a grid of
    // another format ("INVERSE(EPSG)", "DERIVED_FROM(EPSG)") are left out
    // too: the code is the transformation's own.
    std::vector<std::string> ids;

    bool grids_installed() const;
};

// PROJ's candidates from `source` to `target`, over `area` when given.
// Empty when PROJ knows none. Throws CrsError when PROJ cannot rank them.
std::vector<OperationCandidate> list_operations(const CrsDefinition &source, const CrsDefinition &target,
                                                const std::optional<LonLatBox> &area = std::nullopt);

// One line for a candidate, without a line end:
//   [0] NAD27 to NAD83 (1)  EPSG:1241  accuracy 0.15 m  grids: us_noaa_conus.tif (not installed)
//   [1] Ballpark geographic offset from NAD27 to NAD83  accuracy unknown  ballpark
std::string format_operation(const OperationCandidate &candidate);
// Every candidate, a line each.
std::string format_operations(const std::vector<OperationCandidate> &candidates);

// A choice as a user writes it: "N" (an index into the list), "AUTH:CODE"
// such as "EPSG:1241", or a PROJ string ("+proj=pipeline +step ...",
// "proj=pipeline ...", "+proj=affine ..."). Throws CrsError saying what is
// accepted when it is none of these.
OperationChoice operation_choice(const std::string &text);

// For CrsTransform: PROJ's ranked list in `ctx` (see above), null when
// PROJ has nothing, and one of its entries described.
PjListPtr ranked_operations(ProjContext &ctx, const PJ *source, const PJ *target, const std::optional<LonLatBox> &area);
OperationCandidate describe_operation(ProjContext &ctx, const PJ *operation, std::size_t index);

}  // namespace tessvane::crs
