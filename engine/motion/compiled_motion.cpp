#include "compiled_motion.h"

#include "error.h"
#include "las_bytes.h"

#include <algorithm>
#include <bit>

namespace tessvane {

bool is_identity(const Motion &motion) {
    return std::all_of(motion.steps.begin(), motion.steps.end(), [](const MotionStep &step) {
        return std::visit([](const auto &s) { return is_identity(s); }, step);
    });
}

namespace {

// The steps as one vertical turn: a motion of several turns has none.
VerticalTurn single_turn(const Motion &motion) {
    VerticalTurn only;
    bool seen = false;
    for (const MotionStep &step : motion.steps) {
        const VerticalTurn &turn = std::get<VerticalTurn>(step);
        if (is_identity(turn)) continue;
        if (seen) throw refused("a motion of more than one turn and shift is not applied");
        only = turn;
        seen = true;
    }
    return only;
}

}  // namespace

CompiledMotion CompiledMotion::compile(const Motion &motion, const Quantisation &input, const Quantisation &output,
                                       std::size_t waveVectorOffset) {
    CompiledMotion compiled;
    compiled.input_ = input;
    compiled.output_ = output;
    compiled.identity_ = is_identity(motion);
    for (int axis = 0; axis < 3; ++axis)
        if (std::bit_cast<std::uint64_t>(output.scale[axis]) != std::bit_cast<std::uint64_t>(input.scale[axis]))
            throw refused("the output's scale factors must be the input's for a turn and shift");
    compiled.turn_ = make_record_transform(single_turn(motion), input);
    std::copy(output.offset, output.offset + 3, compiled.turn_.outOffset);
    compiled.turn_.waveVectorOffset = waveVectorOffset;
    return compiled;
}

void CompiledMotion::set_output_offset(int axis, double offset) {
    output_.offset[axis] = offset;
    turn_.outOffset[axis] = offset;
}

std::optional<QuantisationFault> CompiledMotion::move_records(std::uint8_t *records, std::size_t count,
                                                              std::size_t recordLength, StoredExtremes &written,
                                                              KernelChoice choice) const {
    return transform_records(records, count, recordLength, turn_, written, choice);
}

void include_extent(MovedExtent &extent, const MovedExtent &other) {
    if (!other.any) return;
    for (int axis = 0; axis < 3; ++axis) {
        extent.min[axis] = extent.any ? std::min(extent.min[axis], other.min[axis]) : other.min[axis];
        extent.max[axis] = extent.any ? std::max(extent.max[axis], other.max[axis]) : other.max[axis];
    }
    extent.any = true;
}

void CompiledMotion::include_moved_extent(const std::uint8_t *records, std::size_t count, std::size_t recordLength,
                                          MovedExtent &extent) const {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *record = records + i * recordLength;
        const MovedPoint p = move_point(turn_, lidar::load<std::int32_t>(record), lidar::load<std::int32_t>(record + 4),
                                        lidar::load<std::int32_t>(record + 8));
        const double c[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            extent.min[axis] = extent.any ? std::min(extent.min[axis], c[axis]) : c[axis];
            extent.max[axis] = extent.any ? std::max(extent.max[axis], c[axis]) : c[axis];
        }
        extent.any = true;
    }
}

Box CompiledMotion::box_of_stored(const StoredExtremes &written) const {
    Box box{};
    for (int axis = 0; axis < 3; ++axis) {
        const double a = output_.scale[axis] * written.min[axis] + output_.offset[axis];
        const double b = output_.scale[axis] * written.max[axis] + output_.offset[axis];
        box.min[axis] = std::min(a, b);
        box.max[axis] = std::max(a, b);
    }
    return box;
}

Box CompiledMotion::box_without_records(const Box &input) const {
    Box box = input;
    const VerticalTurn &m = turn_.motion;
    const double shift[3] = {m.transX, m.transY, m.transZ};
    for (int axis = 0; axis < 3; ++axis)
        if (shift[axis] != 0.0) {
            box.min[axis] += shift[axis];
            box.max[axis] += shift[axis];
        }
    return box;
}

std::optional<std::array<double, 3>> CompiledMotion::translation() const {
    const VerticalTurn &m = turn_.motion;
    if (m.angle != 0.0) return std::nullopt;
    return std::array<double, 3>{m.transX, m.transY, m.transZ};
}

}  // namespace tessvane
