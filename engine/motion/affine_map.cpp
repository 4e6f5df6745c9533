#include "motion/affine_map.h"

#include "base/le_bytes.h"
#include "motion/record_kernel.h"
#include "motion/motion_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessvane::motion {

// The constant is folded with at least 64 bits of mantissa: 1e11 units
// then carry an error near 1e-8, far below what is left to chance.
static_assert(std::numeric_limits<long double>::digits >= 64, "the fold needs an extended long double");

CompiledAffine compile_affine(const Affine &motion, const Quantisation &in, const Quantisation &out,
                              const std::array<std::int32_t, 3> &anchor) {
    if (!is_finite(motion)) throw MotionError("the motion has a number that is not finite");
    for (int k = 0; k < 3; ++k) {
        if (!(std::isfinite(in.scale[k]) && in.scale[k] > 0 && std::isfinite(out.scale[k]) && out.scale[k] > 0))
            throw MotionError("a scale factor is not a positive finite number");
        if (!std::isfinite(in.offset[k]) || !std::isfinite(out.offset[k]))
            throw MotionError("an offset is not a finite number");
    }
    using ld = long double;
    CompiledAffine m;
    m.out = out;
    ld anchorAt[3];     // the anchor in file units, x = s·A + o
    ld anchorSize[3];   // |s·A| + |o|: the size of what was summed
    for (int j = 0; j < 3; ++j) {
        m.anchor[j] = anchor[j];
        anchorAt[j] = static_cast<ld>(in.scale[j]) * anchor[j] + in.offset[j];
        anchorSize[j] = std::fabs(static_cast<ld>(in.scale[j]) * anchor[j]) + std::fabs(static_cast<ld>(in.offset[j]));
    }
    for (int i = 0; i < 3; ++i) {
        ld y = static_cast<ld>(motion.t[i]) - out.offset[i];
        ld size = std::fabs(static_cast<ld>(motion.t[i])) + std::fabs(static_cast<ld>(out.offset[i]));
        for (int j = 0; j < 3; ++j) {
            m.a[i][j] = static_cast<double>(static_cast<ld>(motion.L[i][j]) * in.scale[j] / out.scale[i]);
            m.linear[i][j] = motion.L[i][j];
            y += static_cast<ld>(motion.L[i][j]) * anchorAt[j];
            size += std::fabs(static_cast<ld>(motion.L[i][j])) * anchorSize[j];
        }
        const ld c = y / out.scale[i];
        m.c[i] = static_cast<double>(c);
        // About a dozen roundings, each within half an epsilon of the
        // largest value it touched.
        m.foldError[i] = static_cast<double>(16 * std::numeric_limits<ld>::epsilon() * size / out.scale[i]);
    }
    m.turnsVectors = !is_translation(motion);
    return m;
}

std::array<std::int32_t, 3> anchor_near(const Quantisation &in, const std::array<double, 3> &fileMin,
                                        const std::array<double, 3> &fileMax) {
    std::array<std::int32_t, 3> anchor{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const long double centre = (static_cast<long double>(fileMin[k]) + fileMax[k]) / 2;
        const long double stored = std::round((centre - in.offset[k]) / in.scale[k]);
        if (!std::isfinite(stored)) continue;
        anchor[k] = static_cast<std::int32_t>(std::clamp<long double>(stored, INT32_MIN, INT32_MAX));
    }
    return anchor;
}

std::array<double, 3> error_bound(const CompiledAffine &m, const std::array<std::int32_t, 3> &lo,
                                  const std::array<std::int32_t, 3> &hi) {
    double far[3];  // the largest |X_j - A_j| in the box
    for (int j = 0; j < 3; ++j)
        far[j] = std::max(std::fabs(static_cast<double>(lo[j]) - m.anchor[j]),
                          std::fabs(static_cast<double>(hi[j]) - m.anchor[j]));
    std::array<double, 3> bound{};
    for (int i = 0; i < 3; ++i) {
        double B = std::fabs(m.c[i]);
        for (int j = 0; j < 3; ++j) B += std::fabs(m.a[i][j]) * far[j];
        bound[i] = 6 * 0x1p-53 * B * (1 + 0x1p-40) + m.foldError[i];
    }
    return bound;
}

namespace {

using namespace kernel;

[[gnu::target("avx2")]] bool move_chunk_avx2(const CompiledAffine &m, CoordinateChunk &c, std::size_t n,
                                             StoredExtremes &extremes) {
    const Doubles anchor[3] = {splat(m.anchor[0]), splat(m.anchor[1]), splat(m.anchor[2])};
    Doubles a[3][3], constant[3];
    for (int i = 0; i < 3; ++i) {
        constant[i] = splat(m.c[i]);
        for (int j = 0; j < 3; ++j) a[i][j] = splat(m.a[i][j]);
    }
    Ints lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = Ints{} + extremes.min[axis];
        hi[axis] = Ints{} + extremes.max[axis];
    }
    Masks ok = Masks{} - 1;
    for (std::size_t k = 0; k < n; k += lanes) {
        Doubles d[3];
        for (int j = 0; j < 3; ++j) d[j] = __builtin_convertvector(load_lanes(&c.v[j][k]), Doubles) - anchor[j];
        for (int i = 0; i < 3; ++i) {
            const Doubles q = ((a[i][0] * d[0] + a[i][1] * d[1]) + a[i][2] * d[2]) + constant[i];
            const Ints stored = quantise_lanes(q, ok);
            store_lanes(&c.v[i][k], stored);
            lo[i] = stored < lo[i] ? stored : lo[i];
            hi[i] = stored > hi[i] ? stored : hi[i];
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

bool move_chunk_scalar(const CompiledAffine &m, CoordinateChunk &c, std::size_t n, StoredExtremes &extremes) {
    bool ok = true;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t X = c.v[0][k], Y = c.v[1][k], Z = c.v[2][k];
        for (int axis = 0; axis < 3; ++axis) {
            std::int32_t stored;
            ok &= quantise(affine_quotient(m, axis, X, Y, Z), stored);
            c.v[axis][k] = stored;
            extremes.min[axis] = std::min(extremes.min[axis], stored);
            extremes.max[axis] = std::max(extremes.max[axis], stored);
        }
    }
    return ok;
}

using ChunkMover = bool (*)(const CompiledAffine &, CoordinateChunk &, std::size_t, StoredExtremes &);

ChunkMover chunk_mover(KernelChoice choice) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (choice == KernelChoice::portable || !avx2) return move_chunk_scalar;
    return move_chunk_avx2;
}

QuantisationFault first_fault(const CompiledAffine &m, const std::uint8_t *records, std::size_t n,
                              std::size_t recordLength) {
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t *record = records + k * recordLength;
        const std::int32_t X = tessvane::load<std::int32_t>(record), Y = tessvane::load<std::int32_t>(record + 4),
                           Z = tessvane::load<std::int32_t>(record + 8);
        std::int32_t ignored;
        for (int axis = 0; axis < 3; ++axis)
            if (!quantise(affine_quotient(m, axis, X, Y, Z), ignored)) return {k, axis};
    }
    return {0, 0};  // not reached: the chunk mover found one
}

void turn_vectors(const CompiledAffine &m, std::uint8_t *records, std::size_t n, std::size_t recordLength,
                  std::size_t offset) {
    for (std::size_t k = 0; k < n; ++k) {
        std::uint8_t *at = records + k * recordLength + offset;
        float v[3] = {tessvane::load<float>(at), tessvane::load<float>(at + 4), tessvane::load<float>(at + 8)};
        turn_wave_vector(m, v);
        tessvane::store(at, v[0]);
        tessvane::store(at + 4, v[1]);
        tessvane::store(at + 8, v[2]);
    }
}

}  // namespace

std::optional<QuantisationFault> transform_records_affine(std::uint8_t *records, std::size_t count,
                                                          std::size_t recordLength, const CompiledAffine &m,
                                                          StoredExtremes &extremes, std::size_t waveVectorOffset,
                                                          KernelChoice choice) {
    const ChunkMover move_chunk = chunk_mover(choice);
    const bool turnsVectors = waveVectorOffset != 0 && m.turnsVectors;
    return kernel::move_in_chunks(
        records, count, recordLength, extremes,
        [&](kernel::CoordinateChunk &chunk, std::size_t padded, StoredExtremes &local) {
            return move_chunk(m, chunk, padded, local);
        },
        [&](const std::uint8_t *at, std::size_t n) { return first_fault(m, at, n, recordLength); },
        [&](std::uint8_t *at, std::size_t n) {
            if (turnsVectors) turn_vectors(m, at, n, recordLength, waveVectorOffset);
        });
}

void include_moved_extent_affine(const CompiledAffine &m, const std::uint8_t *records, std::size_t count,
                                 std::size_t recordLength, MovedExtent &e) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t *record = records + k * recordLength;
        const std::int32_t X = tessvane::load<std::int32_t>(record), Y = tessvane::load<std::int32_t>(record + 4),
                           Z = tessvane::load<std::int32_t>(record + 8);
        for (int axis = 0; axis < 3; ++axis) {
            const double c = m.out.scale[axis] * affine_quotient(m, axis, X, Y, Z) + m.out.offset[axis];
            e.min[axis] = e.any ? std::min(e.min[axis], c) : c;
            e.max[axis] = e.any ? std::max(e.max[axis], c) : c;
        }
        e.any = true;
    }
}

}  // namespace tessvane::motion
