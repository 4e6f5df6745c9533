#include "motion/compiled_motion.h"

#include "format/error.h"
#include "base/le_bytes.h"
#include "motion/steps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace tessvane {

namespace {

bool step_is_identity(const VerticalTurn &turn) { return is_identity(turn); }
bool step_is_identity(const AffineStep &step) { return motion::is_identity(step.affine); }

motion::Affine step_affine(const VerticalTurn &turn) { return motion::from_turn_and_shift(turn); }
motion::Affine step_affine(const AffineStep &step) { return step.affine; }

}  // namespace

bool is_identity(const Motion &motion) {
    return std::all_of(motion.steps.begin(), motion.steps.end(), [](const MotionStep &step) {
        return std::visit([](const auto &s) { return step_is_identity(s); }, step);
    });
}

motion::Affine affine_of(const Motion &motion) {
    motion::Affine whole = motion::Affine::identity();
    for (const MotionStep &step : motion.steps)
        whole = motion::compose(whole, std::visit([](const auto &s) { return step_affine(s); }, step));
    return motion.inverted ? motion::invert(whole) : whole;
}

namespace {

// The one vertical turn the motion is, if it is one (or none): every other
// step does nothing and the motion is not inverted.
std::optional<VerticalTurn> single_turn(const Motion &motion) {
    if (motion.inverted) return std::nullopt;
    VerticalTurn only;
    bool seen = false;
    for (const MotionStep &step : motion.steps) {
        if (std::visit([](const auto &s) { return step_is_identity(s); }, step)) continue;
        const VerticalTurn *turn = std::get_if<VerticalTurn>(&step);
        if (turn == nullptr || seen) return std::nullopt;
        only = *turn;
        seen = true;
    }
    return only;
}

std::array<double, 3> corner(const Box &box, int which) {
    return {(which & 1) ? box.max[0] : box.min[0], (which & 2) ? box.max[1] : box.min[1],
            (which & 4) ? box.max[2] : box.min[2]};
}

}  // namespace

CompiledMotion CompiledMotion::compile(const Motion &motion, const Quantisation &input, const Quantisation &output,
                                       std::size_t waveVectorOffset, const Box *inputBox) {
    CompiledMotion compiled;
    compiled.input_ = input;
    compiled.output_ = output;
    compiled.identity_ = is_identity(motion) && !motion.inverted;
    compiled.waveVectorOffset_ = waveVectorOffset;
    const std::optional<VerticalTurn> turn = single_turn(motion);
    bool sameScales = true;
    for (int axis = 0; axis < 3; ++axis)
        sameScales &= std::bit_cast<std::uint64_t>(output.scale[axis]) == std::bit_cast<std::uint64_t>(input.scale[axis]);
    if (!turn || !sameScales) {
        // Every other motion goes through the exact affine map, computed from
        // the stored point nearest the middle of the header's box.
        compiled.general_ = true;
        compiled.affine_ = affine_of(motion);
        if (inputBox != nullptr)
            compiled.anchor_ = motion::anchor_near(input, {inputBox->min[0], inputBox->min[1], inputBox->min[2]},
                                                   {inputBox->max[0], inputBox->max[1], inputBox->max[2]});
        compiled.compile_general();
        compiled.turn_ = make_record_turn(VerticalTurn{}, input);
        return compiled;
    }
    for (int axis = 0; axis < 3; ++axis)
        if (std::bit_cast<std::uint64_t>(output.scale[axis]) != std::bit_cast<std::uint64_t>(input.scale[axis]))
            throw refused("the output's scale factors must be the input's for a turn and shift");
    compiled.turn_ = make_record_turn(*turn, input);
    std::copy(output.offset, output.offset + 3, compiled.turn_.outOffset);
    compiled.turn_.waveVectorOffset = waveVectorOffset;
    return compiled;
}

CompiledMotion CompiledMotion::of_point_map(std::shared_ptr<const PointMap> map, const Quantisation &input,
                                            const Quantisation &output, std::size_t waveVectorOffset) {
    CompiledMotion compiled;
    compiled.input_ = input;
    compiled.output_ = output;
    compiled.identity_ = false;
    compiled.waveVectorOffset_ = waveVectorOffset;
    compiled.pointMap_ = std::move(map);
    compiled.tally_ = std::make_shared<MapTally>();
    return compiled;
}

void CompiledMotion::compile_general() {
    general_map_ = motion::compile_affine(affine_, input_, output_, anchor_);
}

void CompiledMotion::set_output_offset(int axis, double offset) {
    // The records are moved again against the new offsets: counted anew.
    if (tally_) tally_->exactPoints.store(0, std::memory_order_relaxed);
    output_.offset[axis] = offset;
    turn_.outOffset[axis] = offset;
    if (general_) compile_general();
}

std::optional<QuantisationFault> CompiledMotion::move_records(std::uint8_t *records, std::size_t count,
                                                              std::size_t recordLength, StoredExtremes &written,
                                                              KernelChoice choice) const {
    if (pointMap_)
        return map_records(*pointMap_, input_, output_, records, count, recordLength, written, waveVectorOffset_,
                           tally_.get());
    if (general_)
        return motion::transform_records_affine(records, count, recordLength, general_map_, written, waveVectorOffset_,
                                                choice);
    return turn_records(records, count, recordLength, turn_, written, choice);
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
    if (pointMap_) {
        include_mapped_extent(*pointMap_, input_, records, count, recordLength, extent);
        return;
    }
    if (general_) {
        motion::include_moved_extent_affine(general_map_, records, count, recordLength, extent);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *record = records + i * recordLength;
        const MovedPoint p = move_point(turn_, tessvane::load<std::int32_t>(record), tessvane::load<std::int32_t>(record + 4),
                                        tessvane::load<std::int32_t>(record + 8));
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
    if (pointMap_) {
        // No records: the box of the corners the map takes, or none.
        double x[8], y[8], z[8];
        for (int which = 0; which < 8; ++which) {
            const std::array<double, 3> c = corner(input, which);
            x[which] = c[0];
            y[which] = c[1];
            z[which] = c[2];
        }
        pointMap_->map(x, y, z, 8);
        Box box{};
        bool any = false;
        for (int which = 0; which < 8; ++which) {
            const double c[3] = {x[which], y[which], z[which]};
            if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
            for (int axis = 0; axis < 3; ++axis) {
                box.min[axis] = any ? std::min(box.min[axis], c[axis]) : c[axis];
                box.max[axis] = any ? std::max(box.max[axis], c[axis]) : c[axis];
            }
            any = true;
        }
        return box;
    }
    if (general_) {
        // The box of the input box's corners moved.
        Box box{};
        for (int which = 0; which < 8; ++which) {
            const std::array<double, 3> moved = affine_.apply(corner(input, which));
            for (int axis = 0; axis < 3; ++axis) {
                box.min[axis] = which == 0 ? moved[axis] : std::min(box.min[axis], moved[axis]);
                box.max[axis] = which == 0 ? moved[axis] : std::max(box.max[axis], moved[axis]);
            }
        }
        return box;
    }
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
    if (pointMap_) return std::nullopt;
    if (general_) {
        if (!motion::is_translation(affine_)) return std::nullopt;
        return affine_.t;
    }
    const VerticalTurn &m = turn_.motion;
    if (m.angle != 0.0) return std::nullopt;
    return std::array<double, 3>{m.transX, m.transY, m.transZ};
}

}  // namespace tessvane
