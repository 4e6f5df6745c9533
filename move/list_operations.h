// tessvane-move --list-operations: the operations PROJ has from the source
// CRS (--from-crs, or the first input's own) to --to-crs, over the area of
// the first input's points when there is an input, printed one a line with
// the index --operation=N takes. Nothing is written.
#pragma once

#include "move/options.h"

#include <optional>
#include <string>

namespace tessvane::move {

// The usage error of a --list-operations command line, or nothing; reads
// the CRSs given (as the options of a move do).
std::optional<std::string> check_listing(Options &options);

// Prints the list on standard output; returns the exit status (0 listed,
// 1 the input or its CRS could not be read or PROJ knows no operation).
int list_operations(const Options &options);

}  // namespace tessvane::move
