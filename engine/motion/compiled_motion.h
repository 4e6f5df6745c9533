// A motion compiled for one file: the map from the stored integers of its
// records, read against the input's scale factors and offsets, to the stored
// integers of the output, written against the output's. The record passes,
// the offset rules, the header box and the report ask this map; none of
// them knows what the motion's steps are.
#pragma once

#include "motion/affine_map.h"
#include "format/las_format.h"
#include "motion/motion.h"
#include "motion/moved_extent.h"
#include "motion/point_map.h"
#include "format/quantisation.h"
#include "motion/vertical_turn.h"
#include "motion/certified_map.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tessvane {

class CompiledMotion {
public:
    // The map of `motion` for records quantised as `input`, written against
    // `output` (the input's quantisation unless a caller changes it).
    // `waveVectorOffset` is where a record's wave packet vector lies, 0 when
    // the records have none. `inputBox`, the header's box, places the point
    // the general motions compute from (near the data, for exactness).
    // Throws Error (refused) for a motion the records' quantisations cannot
    // carry.
    static CompiledMotion compile(const Motion &motion, const Quantisation &input, const Quantisation &output,
                                  std::size_t waveVectorOffset, const Box *inputBox = nullptr);

    // The map of a point map (a change of CRS) for records quantised as
    // `input`, written against `output`.
    static CompiledMotion of_point_map(std::shared_ptr<const PointMap> map, const Quantisation &input,
                                       const Quantisation &output, std::size_t waveVectorOffset = 0);

    // True when every stored value is written as it was read.
    bool identity() const { return identity_; }
    const Quantisation &input() const { return input_; }
    const Quantisation &output() const { return output_; }
    // Writes axis `axis` against a new offset from now on.
    void set_output_offset(int axis, double offset);

    // Moves the coordinates of `count` records of `recordLength` bytes in
    // place (and their wave packet vectors), leaving every other byte alone;
    // widens `written` by the stored values written. On a coordinate that
    // cannot be stored, returns the first such record and axis; the records
    // are then partly moved.
    std::optional<QuantisationFault> move_records(std::uint8_t *records, std::size_t count, std::size_t recordLength,
                                                  StoredExtremes &written,
                                                  KernelChoice choice = KernelChoice::fastest) const;

    // Widens `extent` by the moved coordinates of `count` records.
    void include_moved_extent(const std::uint8_t *records, std::size_t count, std::size_t recordLength,
                              MovedExtent &extent) const;

    // The box of stored values written, in file units against the output.
    Box box_of_stored(const StoredExtremes &written) const;
    // Where a box goes when no record says: shifted by the motion's shift.
    Box box_without_records(const Box &input) const;

    // The per-axis shift of a motion that only translates; nothing for any
    // other motion.
    std::optional<std::array<double, 3>> translation() const;

    // True when the map is Tessvane's vertical turn and shift (or nothing),
    // applied by its own formula; vertical_turn() is then that turn.
    bool is_vertical_turn() const { return !general_ && !pointMap_; }
    // A change of CRS: not exact arithmetic, but PROJ's result rounded.
    bool is_point_map() const { return pointMap_ != nullptr; }
    const PointMap *point_map() const { return pointMap_.get(); }
    const RecordTurn &vertical_turn() const { return turn_; }
    // A change of CRS: whether its records go the certified way
    // (certified_map.h), and how many points went through the map one by
    // one since the output's offsets were last set (a move that sets new
    // ones moves the records again).
    bool certified() const { return pointMap_ && certified_path_allowed(*pointMap_, waveVectorOffset_); }
    std::uint64_t exact_points() const { return tally_ ? tally_->exactPoints.load(std::memory_order_relaxed) : 0; }

private:
    void compile_general();

    Quantisation input_;
    Quantisation output_;
    RecordTurn turn_{};
    bool identity_ = true;
    bool general_ = false;  // an affine map other than a lone vertical turn
    motion::Affine affine_ = motion::Affine::identity();
    std::array<std::int32_t, 3> anchor_{0, 0, 0};
    motion::CompiledAffine general_map_{};
    std::size_t waveVectorOffset_ = 0;
    std::shared_ptr<const PointMap> pointMap_;
    std::shared_ptr<MapTally> tally_;
};

}  // namespace tessvane
