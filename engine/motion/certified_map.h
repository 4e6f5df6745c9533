// Reprojection at nearly the cost of a plain move, to the same bytes as
// mapping every point: a smooth planar map is evaluated exactly on a
// lattice over a call's points, each point is interpolated between lattice
// nodes (biquadratic) with a bound on the interpolation's error, and a
// stored value is taken from the interpolation only when both ends of the
// interval the bound gives round to the same integer; the other points go
// through the map one by one. doc/fast-reprojection.md gives the argument.
#pragma once

#include "motion/point_map.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessvane {

// What a file's mapping did, summed over the threads that mapped it.
struct MapTally {
    std::atomic<std::uint64_t> exactPoints{0};  // points evaluated through the map one by one
};

// True when TESSVANE_EXACT_CRS=1 is in the environment (read once): every
// point then goes through the map.
bool exact_crs_forced();

// Whether map_records takes the certified way for `map` and records whose
// wave packet vectors lie at `waveVectorOffset` (0: none). Records with
// wave packets, maps reading grids or mixing heights into X and Y, and a
// forced exact path go point by point.
bool certified_path_allowed(const PointMap &map, std::size_t waveVectorOffset);

struct CertifiedOptions {
    // For tests only: interpolated values taken as they are, without the
    // bound, the margin or the checks, to show that the exact evaluations
    // are what keep the bytes equal. TESSVANE_CRS_ZERO_BOUND=1 sets it.
    bool zeroBound = false;
};

// The options the environment gives (read once).
const CertifiedOptions &certified_options_from_environment();

// map_records for a smooth planar map (without wave packets): the same
// stored values, the same extremes and the same fault as
// map_records_exact. `tally` may be null.
std::optional<QuantisationFault> map_records_certified(const PointMap &map, const Quantisation &input,
                                                       const Quantisation &output, std::uint8_t *records,
                                                       std::size_t count, std::size_t recordLength,
                                                       StoredExtremes &written, MapTally *tally,
                                                       const CertifiedOptions &options =
                                                           certified_options_from_environment());

}  // namespace tessvane
