// A map of file coordinates that is not affine, given point by point by
// something outside the motion family (a change of coordinate reference
// system through PROJ), and how records go through it: stored values read
// against the input's quantisation, mapped in batches, rounded half away
// from zero to the output's.
#pragma once

#include "motion/moved_extent.h"
#include "format/quantisation.h"
#include "motion/vertical_turn.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessvane {

class PointMap {
public:
    virtual ~PointMap() = default;
    // Maps `n` points in place. Points that cannot be mapped (outside the
    // map's domain) are left holding values that are not finite; returns
    // the index of the first of them, or `n` when all were mapped. May be
    // called from several threads at once.
    virtual std::size_t map(double *x, double *y, double *z, std::size_t n) const = 0;
    // False when Z comes out as it went in.
    virtual bool changes_heights() const = 0;
    // True when X and Y come out depending on X and Y alone, by a smooth
    // map (no grid files read), and Z comes out as map_heights gives it
    // without X and Y: such a map may be approximated and certified
    // (certified_map.h).
    virtual bool smooth_planar() const { return false; }
    // Z of `n` points in place, as map() gives it, for a smooth planar map.
    virtual void map_heights(double *, std::size_t) const {}
    // Maps as map() does and returns the largest size of the finite X and
    // Y it gives, and of those between its steps in the units it gives
    // them in: what its rounding is relative to.
    virtual double map_measuring(double *x, double *y, double *z, std::size_t n) const;
};

// The largest finite |x[i]| or |y[i]|, at least `size`.
double largest_size(const double *x, const double *y, std::size_t n, double size = 0);

struct MapTally;

// Points a map is given at once by map_records: a fault is the first
// unmappable point of the batch that holds it, so every way of mapping
// records keeps these batches.
inline constexpr std::size_t map_batch_points = 4096;

// The axis a QuantisationFault names for a point the map could not take.
inline constexpr int unmappable_axis = 3;

// Maps the coordinates of `count` records in place, leaving every other
// byte alone, and widens `written` by the stored values written. Returns
// the first record that cannot be mapped (axis unmappable_axis) or whose
// mapped coordinate has no 32-bit stored value. With `waveVectorOffset`
// (not 0: where a record's wave packet vector X(t), Y(t), Z(t) lies), the
// vector follows the map's local linear part: the point a short way along
// it is mapped too, and the vector becomes the difference over that way.
// A smooth planar map goes the certified way of certified_map.h when it
// may, to the same bytes; `tally`, when given, counts the points the map
// evaluated one by one.
std::optional<QuantisationFault> map_records(const PointMap &map, const Quantisation &input,
                                             const Quantisation &output, std::uint8_t *records, std::size_t count,
                                             std::size_t recordLength, StoredExtremes &written,
                                             std::size_t waveVectorOffset = 0, MapTally *tally = nullptr);

// The same, every point through map(): the way the certified path
// (certified_map.h) is measured against.
std::optional<QuantisationFault> map_records_exact(const PointMap &map, const Quantisation &input,
                                                   const Quantisation &output, std::uint8_t *records,
                                                   std::size_t count, std::size_t recordLength,
                                                   StoredExtremes &written, std::size_t waveVectorOffset = 0);

// Marks in `mappable` (one byte a record, 1 or 0) whether the map takes
// each of `count` records; returns how many it does not.
std::size_t mark_mappable(const PointMap &map, const Quantisation &input, const std::uint8_t *records,
                          std::size_t count, std::size_t recordLength, std::uint8_t *mappable);

// Widens `extent` by the mapped coordinates of the records the map takes.
void include_mapped_extent(const PointMap &map, const Quantisation &input, const std::uint8_t *records,
                           std::size_t count, std::size_t recordLength, MovedExtent &extent);

}  // namespace tessvane
