#include "motion/vertical_turn.h"

#include "base/le_bytes.h"
#include "motion/record_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessvane {

RecordTurn make_record_turn(const VerticalTurn &motion, const Quantisation &quant) {
    const double theta = motion.angle * degrees_to_radians;
    VerticalTurn applied = motion;
    if (motion.angle == 0.0) {
        // Without a rotation the centre is ignored, as the run's notice says:
        // about the origin the formulas give exactly old + translation,
        // where a far centre would cost the coordinates their last digits.
        applied.rotCenterX = 0.0;
        applied.rotCenterY = 0.0;
    }
    return {applied, quant, std::cos(theta), std::sin(theta), std::sin(-theta), {quant.offset[0], quant.offset[1], quant.offset[2]}};
}

void StoredExtremes::include(const StoredExtremes &other) {
    if (!other.any) return;
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = std::min(min[axis], other.min[axis]);
        max[axis] = std::max(max[axis], other.max[axis]);
    }
    any = true;
}

namespace {

using namespace kernel;

// Moves the stored coordinates in place and widens the extremes; false when
// any of them cannot be stored, leaving the chunk partly moved. `n` is a
// multiple of the lane count. Built for processors with AVX2, where the
// four-lane vectors map onto single instructions.
[[gnu::target("avx2")]] bool move_chunk_avx2(const RecordTurn &t, CoordinateChunk &c, std::size_t n,
                                             StoredExtremes &extremes) {
    const VerticalTurn &m = t.motion;
    const Doubles scaleX = splat(t.quant.scale[0]), scaleY = splat(t.quant.scale[1]), scaleZ = splat(t.quant.scale[2]);
    const Doubles offsetX = splat(t.quant.offset[0]), offsetY = splat(t.quant.offset[1]), offsetZ = splat(t.quant.offset[2]);
    const Doubles outX = splat(t.outOffset[0]), outY = splat(t.outOffset[1]), outZ = splat(t.outOffset[2]);
    const Doubles centreX = splat(m.rotCenterX), centreY = splat(m.rotCenterY);
    const Doubles cosTheta = splat(t.cosTheta), sinTheta = splat(t.sinTheta), sinMinusTheta = splat(t.sinMinusTheta);
    const Doubles transX = splat(m.transX), transY = splat(m.transY), transZ = splat(m.transZ);
    Ints lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = Ints{} + extremes.min[axis];
        hi[axis] = Ints{} + extremes.max[axis];
    }
    Masks ok = Masks{} - 1;
    for (std::size_t i = 0; i < n; i += lanes) {
        const Doubles oldX = scaleX * __builtin_convertvector(load_lanes(&c.v[0][i]), Doubles) + offsetX;
        const Doubles oldY = scaleY * __builtin_convertvector(load_lanes(&c.v[1][i]), Doubles) + offsetY;
        const Doubles oldZ = scaleZ * __builtin_convertvector(load_lanes(&c.v[2][i]), Doubles) + offsetZ;
        const Doubles dx = oldX - centreX;
        const Doubles dy = oldY - centreY;
        const Doubles newX = ((dx * cosTheta + centreX) + dy * sinTheta) + transX;
        const Doubles newY = ((dx * sinMinusTheta + centreY) + dy * cosTheta) + transY;
        const Doubles newZ = oldZ + transZ;
        const Ints stored[3] = {quantise_lanes((newX - outX) / scaleX, ok),
                                quantise_lanes((newY - outY) / scaleY, ok),
                                quantise_lanes((newZ - outZ) / scaleZ, ok)};
        for (int axis = 0; axis < 3; ++axis) {
            store_lanes(&c.v[axis][i], stored[axis]);
            lo[axis] = stored[axis] < lo[axis] ? stored[axis] : lo[axis];
            hi[axis] = stored[axis] > hi[axis] ? stored[axis] : hi[axis];
        }
    }
    for (int axis = 0; axis < 3; ++axis)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            extremes.min[axis] = std::min(extremes.min[axis], lo[axis][lane]);
            extremes.max[axis] = std::max(extremes.max[axis], hi[axis][lane]);
        }
    bool allOk = true;
    for (std::size_t lane = 0; lane < lanes; ++lane) allOk &= ok[lane] != 0;
    return allOk;
}

// The same, one coordinate at a time, for any processor.
bool move_chunk_scalar(const RecordTurn &t, CoordinateChunk &c, std::size_t n, StoredExtremes &extremes) {
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        const MovedPoint moved = move_point(t, c.v[0][i], c.v[1][i], c.v[2][i]);
        const double q[3] = {stored_quotient(t, 0, moved.x), stored_quotient(t, 1, moved.y),
                             stored_quotient(t, 2, moved.z)};
        for (int axis = 0; axis < 3; ++axis) {
            std::int32_t stored;
            ok &= quantise(q[axis], stored);
            c.v[axis][i] = stored;
            extremes.min[axis] = std::min(extremes.min[axis], stored);
            extremes.max[axis] = std::max(extremes.max[axis], stored);
        }
    }
    return ok;
}

using ChunkMover = bool (*)(const RecordTurn &, CoordinateChunk &, std::size_t, StoredExtremes &);

ChunkMover chunk_mover(KernelChoice choice) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (choice == KernelChoice::portable || !avx2) return move_chunk_scalar;
    return move_chunk_avx2;
}

// The first record and axis of a chunk whose moved coordinate cannot be stored.
QuantisationFault first_fault(const RecordTurn &t, const std::uint8_t *records, std::size_t n,
                              std::size_t recordLength) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *record = records + i * recordLength;
        const MovedPoint moved = move_point(t, tessvane::load<std::int32_t>(record), tessvane::load<std::int32_t>(record + 4),
                                            tessvane::load<std::int32_t>(record + 8));
        const double q[3] = {stored_quotient(t, 0, moved.x), stored_quotient(t, 1, moved.y),
                             stored_quotient(t, 2, moved.z)};
        std::int32_t ignored;
        for (int axis = 0; axis < 3; ++axis)
            if (!quantise(q[axis], ignored)) return {i, axis};
    }
    return {0, 0};  // not reached: move_chunk found one
}

void turn_vectors(const RecordTurn &t, std::uint8_t *records, std::size_t n, std::size_t recordLength) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t *vector = records + i * recordLength + t.waveVectorOffset;
        float x = tessvane::load<float>(vector);
        float y = tessvane::load<float>(vector + 4);
        turn_vector(t, x, y);
        tessvane::store(vector, x);
        tessvane::store(vector + 4, y);
    }
}

}  // namespace

std::optional<QuantisationFault> turn_records(std::uint8_t *records, std::size_t count,
                                                   std::size_t recordLength, const RecordTurn &t,
                                                   StoredExtremes &extremes, KernelChoice choice) {
    const ChunkMover move_chunk = chunk_mover(choice);
    const bool turnsVectors = t.waveVectorOffset != 0 && t.motion.angle != 0.0;
    return kernel::move_in_chunks(
        records, count, recordLength, extremes,
        [&](kernel::CoordinateChunk &chunk, std::size_t padded, StoredExtremes &local) {
            return move_chunk(t, chunk, padded, local);
        },
        [&](const std::uint8_t *at, std::size_t n) { return first_fault(t, at, n, recordLength); },
        [&](std::uint8_t *at, std::size_t n) {
            if (turnsVectors) turn_vectors(t, at, n, recordLength);
        });
}

}  // namespace tessvane
