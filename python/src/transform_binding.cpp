// The record transform over NumPy arrays of stored values (X, Y, Z as int32,
// the way laspy holds them): the motion and CRS options (typed, an Options) are
// planned as the command plans a file (move/stored_values.h), the values
// packed into 12-byte records in blocks, moved by the compiled motion the
// command applies, and unpacked into new arrays. The interpreter lock is
// released meanwhile and the blocks are shared among the processors.
#include "bindings.h"

#include "motion/compiled_motion.h"
#include "base/le_bytes.h"
#include "base/platform.h"
#include "format/quantisation.h"
#include "move/stored_values.h"
#include "move/options_builder.h"

#include <nanobind/ndarray.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace tessvane::python {

namespace {

using Values = nb::ndarray<const std::int32_t, nb::ndim<1>, nb::device::cpu>;
using Moved = nb::ndarray<nb::numpy, std::int32_t, nb::ndim<1>>;
using Triple = std::array<double, 3>;

constexpr std::size_t record_length = 12;  // X, Y, Z: the first twelve bytes of every LAS record
constexpr std::size_t block_records = 16384;

// A new NumPy array of `count` values that owns its memory.
Moved new_array(std::int32_t *&data, std::size_t count) {
    data = new std::int32_t[std::max<std::size_t>(count, 1)];
    nb::capsule owner(data, [](void *p) noexcept { delete[] static_cast<std::int32_t *>(p); });
    return Moved(data, {count}, owner);
}

// The caller's three arrays, read through their strides, and the three
// arrays the moved values go to.
class Points {
public:
    Points(const Values &x, const Values &y, const Values &z, std::int32_t *const out[3])
        : in_{x.data(), y.data(), z.data()}, stride_{x.stride(0), y.stride(0), z.stride(0)},
          out_{out[0], out[1], out[2]}, count_(x.shape(0)) {}

    std::size_t count() const { return count_; }
    std::int32_t value(int axis, std::size_t i) const { return in_[axis][static_cast<std::int64_t>(i) * stride_[axis]]; }

    // Points [first, first + n) as records.
    void pack(std::size_t first, std::size_t n, std::uint8_t *records) const {
        for (std::size_t i = 0; i < n; ++i, records += record_length)
            for (int axis = 0; axis < 3; ++axis) tessvane::store(records + 4 * axis, value(axis, first + i));
    }
    void unpack(std::size_t first, std::size_t n, const std::uint8_t *records) const {
        for (std::size_t i = 0; i < n; ++i, records += record_length)
            for (int axis = 0; axis < 3; ++axis) out_[axis][first + i] = tessvane::load<std::int32_t>(records + 4 * axis);
    }

    // Widens `extremes` by the values of points [first, first + n).
    void include(std::size_t first, std::size_t n, StoredExtremes &extremes) const {
        for (int axis = 0; axis < 3 && n > 0; ++axis) {
            std::int32_t low = extremes.min[axis], high = extremes.max[axis];
            for (std::size_t i = first; i < first + n; ++i) {
                low = std::min(low, value(axis, i));
                high = std::max(high, value(axis, i));
            }
            extremes.min[axis] = low;
            extremes.max[axis] = high;
        }
        extremes.any |= n > 0;
    }

private:
    const std::int32_t *in_[3];
    std::int64_t stride_[3];
    std::int32_t *out_[3];
    std::size_t count_;
};

// Runs `work(first, n, records)` over the blocks of `count` points, the
// blocks shared among `threads`; a share stops at the first block its work
// refuses (returns false).
template <typename Work>
void over_blocks(std::size_t count, unsigned threads, Work work) {
    const std::size_t blocks = (count + block_records - 1) / block_records;
    const std::size_t shares = std::max<std::size_t>(1, std::min<std::size_t>(threads, blocks));
    tessvane::platform::run_shares(shares, [&](std::size_t share) {
        std::vector<std::uint8_t> records(block_records * record_length);
        for (std::size_t block = share; block < blocks; block += shares) {
            const std::size_t first = block * block_records;
            if (!work(share, first, std::min(block_records, count - first), records.data())) return;
        }
    });
}

// Moves every point; the first (by index) whose moved value cannot be
// stored or that the map cannot take, if any.
std::optional<QuantisationFault> move_all(const CompiledMotion &motion, const Points &points, unsigned threads) {
    std::vector<std::optional<QuantisationFault>> faults(std::max(1u, threads));
    over_blocks(points.count(), threads, [&](std::size_t share, std::size_t first, std::size_t n, std::uint8_t *records) {
        points.pack(first, n, records);
        StoredExtremes written;
        if (auto fault = motion.move_records(records, n, record_length, written)) {
            faults[share] = QuantisationFault{first + fault->record, fault->axis};
            return false;
        }
        points.unpack(first, n, records);
        return true;
    });
    std::optional<QuantisationFault> first;
    for (const auto &fault : faults)
        if (fault && (!first || fault->record < first->record)) first = fault;
    return first;
}

// The box of the points' coordinates, as a file's header gives it; zero when there are none.
Box box_of(const Points &points, const Quantisation &quant, unsigned threads) {
    std::vector<StoredExtremes> parts(threads);
    over_blocks(points.count(), threads, [&](std::size_t share, std::size_t first, std::size_t n, std::uint8_t *) {
        points.include(first, n, parts[share]);
        return true;
    });
    StoredExtremes all;
    for (const StoredExtremes &part : parts) all.include(part);
    Box box{};
    for (int axis = 0; axis < 3 && all.any; ++axis) {
        const double a = quant.scale[axis] * all.min[axis] + quant.offset[axis];
        const double b = quant.scale[axis] * all.max[axis] + quant.offset[axis];
        box.min[axis] = std::min(a, b);
        box.max[axis] = std::max(a, b);
    }
    return box;
}

MovedExtent moved_extent(const CompiledMotion &motion, const Points &points, unsigned threads) {
    std::vector<MovedExtent> extents(std::max(1u, threads));
    over_blocks(points.count(), threads, [&](std::size_t share, std::size_t first, std::size_t n, std::uint8_t *records) {
        points.pack(first, n, records);
        motion.include_moved_extent(records, n, record_length, extents[share]);
        return true;
    });
    MovedExtent all;
    for (const MovedExtent &extent : extents) include_extent(all, extent);
    return all;
}

// As the command does when the offsets it chose from the box do not hold
// every moved point: offsets chosen from the moved points for the axes that
// need them. The axis no offset can hold, if any.
std::optional<int> offsets_for_moved(CompiledMotion &motion, const Points &points, unsigned threads) {
    const MovedExtent extent = moved_extent(motion, points, threads);
    for (int axis = 0; axis < 3; ++axis) {
        const double low = extent.min[axis], high = extent.max[axis];
        const double scale = motion.output().scale[axis];
        if (fits_offset(low, high, scale, motion.output().offset[axis])) continue;
        const auto offset = choose_offset(low, high, scale);
        if (!offset) return axis;
        motion.set_output_offset(axis, *offset);
    }
    return std::nullopt;
}

nb::tuple triple(const double values[3]) { return nb::make_tuple(values[0], values[1], values[2]); }

nb::tuple transform(const Values &x, const Values &y, const Values &z, const move::OptionsBuilder &options,
                    const Triple &scale, const Triple &offset, const std::optional<Triple> &outputScale,
                    const std::optional<Triple> &outputOffset, unsigned threads) {
    const std::size_t count = x.shape(0);
    if (y.shape(0) != count || z.shape(0) != count) throw nb::value_error("x, y and z must have the same length");
    threads = std::max(1u, threads);
    Quantisation quant;
    std::copy(scale.begin(), scale.end(), quant.scale);
    std::copy(offset.begin(), offset.end(), quant.offset);

    std::int32_t *out[3] = {nullptr, nullptr, nullptr};
    Moved movedX = new_array(out[0], count), movedY = new_array(out[1], count), movedZ = new_array(out[2], count);
    const Points points(x, y, z, out);
    move::StoredValuesPlan plan;
    std::optional<QuantisationFault> fault;
    bool noOffset = false;  // the fault's axis has no offset that holds every moved point
    {
        nb::gil_scoped_release release;
        plan = move::plan_stored_values(options, quant, box_of(points, quant, threads), count, outputScale, outputOffset);
        if (plan.motion) {
            CompiledMotion &motion = *plan.motion;
            fault = move_all(motion, points, threads);
            if (fault && fault->axis != unmappable_axis && motion.is_point_map() && !outputOffset) {
                if (const auto axis = offsets_for_moved(motion, points, threads)) {
                    fault->axis = *axis;
                    noOffset = true;
                } else {
                    fault = move_all(motion, points, threads);
                }
            }
        }
    }
    if (!plan.usageError.empty()) return nb::make_tuple("usage", plan.usageError);
    if (!plan.refusal.empty()) return nb::make_tuple("refused", plan.refusal);
    const Quantisation &written = plan.motion->output();
    if (fault && fault->axis == unmappable_axis) return nb::make_tuple("unmappable", fault->record);
    if (fault)
        return nb::make_tuple("unstorable", fault->record, fault->axis, written.scale[fault->axis],
                              noOffset ? nb::none() : nb::cast(written.offset[fault->axis]));
    return nb::make_tuple("moved", movedX, movedY, movedZ, triple(written.scale), triple(written.offset));
}

}  // namespace

void bind_transform(nb::module_ &module) {
    module.def("transform", &transform, nb::arg("x"), nb::arg("y"), nb::arg("z"), nb::arg("options"),
               nb::arg("scale"), nb::arg("offset"), nb::arg("output_scale").none(), nb::arg("output_offset").none(),
               nb::arg("threads"),
               "Moves stored values by tessvane-move's motion and CRS options; returns\n"
               "('moved', X, Y, Z, scale, offset), ('unstorable', index, axis, scale, offset or None),\n"
               "('unmappable', index), ('refused', reason) or ('usage', error).");
}

}  // namespace tessvane::python
