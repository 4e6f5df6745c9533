#include "motion/point_map.h"

#include "base/le_bytes.h"
#include "motion/certified_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace tessvane {

namespace {

// Points mapped per call: enough to pay for the call, few enough to stay
// in the cache.
constexpr std::size_t batch_points = map_batch_points;

struct Batch {
    double x[batch_points], y[batch_points], z[batch_points];
    // Wave packet vectors: the points a way along them, and that way.
    double tx[batch_points], ty[batch_points], tz[batch_points], way[batch_points];
};

Batch &thread_batch() {
    thread_local Batch batch;
    return batch;
}

void load_batch(Batch &b, const Quantisation &q, const std::uint8_t *records, std::size_t n, std::size_t length) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *r = records + i * length;
        b.x[i] = q.scale[0] * tessvane::load<std::int32_t>(r) + q.offset[0];
        b.y[i] = q.scale[1] * tessvane::load<std::int32_t>(r + 4) + q.offset[1];
        b.z[i] = q.scale[2] * tessvane::load<std::int32_t>(r + 8) + q.offset[2];
    }
}

// A wave packet vector's points: each point moved `way` along its vector,
// `way` ten stored units of X over the vector's length: short enough for a
// projection's curvature to stay below a float's precision over it (the
// error of the difference grows with the way over the earth's radius), long
// enough for the difference of two coordinates to keep a float's digits. A
// vector of zero length, or not finite, stays as it is.
void load_vector_tips(Batch &b, const Quantisation &q, const std::uint8_t *records, std::size_t n, std::size_t length,
                      std::size_t offset) {
    const double step = 10 * q.scale[0];
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *v = records + i * length + offset;
        const double vx = tessvane::load<float>(v), vy = tessvane::load<float>(v + 4), vz = tessvane::load<float>(v + 8);
        const double size = std::sqrt(vx * vx + vy * vy + vz * vz);
        b.way[i] = size > 0 && std::isfinite(size) ? step / size : 0;
        b.tx[i] = b.x[i] + vx * b.way[i];
        b.ty[i] = b.y[i] + vy * b.way[i];
        b.tz[i] = b.z[i] + vz * b.way[i];
    }
}

// `keepZ`: the map leaves heights alone, and so Z(t) is kept as it was.
void store_vectors(const Batch &b, std::uint8_t *records, std::size_t n, std::size_t length, std::size_t offset,
                   bool keepZ) {
    for (std::size_t i = 0; i < n; ++i) {
        if (b.way[i] == 0) continue;
        std::uint8_t *v = records + i * length + offset;
        tessvane::store(v, static_cast<float>((b.tx[i] - b.x[i]) / b.way[i]));
        tessvane::store(v + 4, static_cast<float>((b.ty[i] - b.y[i]) / b.way[i]));
        if (!keepZ) tessvane::store(v + 8, static_cast<float>((b.tz[i] - b.z[i]) / b.way[i]));
    }
}

}  // namespace

double largest_size(const double *x, const double *y, std::size_t n, double size) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(x[i])) size = std::max(size, std::fabs(x[i]));
        if (std::isfinite(y[i])) size = std::max(size, std::fabs(y[i]));
    }
    return size;
}

double PointMap::map_measuring(double *x, double *y, double *z, std::size_t n) const {
    map(x, y, z, n);
    return largest_size(x, y, n);
}

std::optional<QuantisationFault> map_records(const PointMap &map, const Quantisation &input,
                                             const Quantisation &output, std::uint8_t *records, std::size_t count,
                                             std::size_t recordLength, StoredExtremes &written,
                                             std::size_t waveVectorOffset, MapTally *tally) {
    if (certified_path_allowed(map, waveVectorOffset))
        return map_records_certified(map, input, output, records, count, recordLength, written, tally);
    if (tally != nullptr) tally->exactPoints.fetch_add(count, std::memory_order_relaxed);
    return map_records_exact(map, input, output, records, count, recordLength, written, waveVectorOffset);
}

std::optional<QuantisationFault> map_records_exact(const PointMap &map, const Quantisation &input,
                                                   const Quantisation &output, std::uint8_t *records,
                                                   std::size_t count, std::size_t recordLength,
                                                   StoredExtremes &written, std::size_t waveVectorOffset) {
    Batch &b = thread_batch();
    // Heights the map leaves alone, written against the same scale and
    // offset, keep their stored values.
    const bool keepZ = !map.changes_heights() && same_axis(input, output, 2);
    for (std::size_t start = 0; start < count; start += batch_points) {
        const std::size_t n = std::min(batch_points, count - start);
        std::uint8_t *first = records + start * recordLength;
        load_batch(b, input, first, n, recordLength);
        if (waveVectorOffset != 0) load_vector_tips(b, input, first, n, recordLength, waveVectorOffset);
        const std::size_t bad = map.map(b.x, b.y, b.z, n);
        if (bad < n) return QuantisationFault{start + bad, unmappable_axis};
        if (waveVectorOffset != 0) {
            const std::size_t tipBad = map.map(b.tx, b.ty, b.tz, n);
            if (tipBad < n) return QuantisationFault{start + tipBad, unmappable_axis};
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t *r = first + i * recordLength;
            const double c[3] = {b.x[i], b.y[i], b.z[i]};
            std::int32_t stored[3];
            for (int axis = 0; axis < 3; ++axis) {
                if (axis == 2 && keepZ) {
                    stored[2] = tessvane::load<std::int32_t>(r + 8);
                    continue;
                }
                if (!quantise((c[axis] - output.offset[axis]) / output.scale[axis], stored[axis]))
                    return QuantisationFault{start + i, axis};
            }
            for (int axis = 0; axis < 3; ++axis) {
                tessvane::store(r + 4 * axis, stored[axis]);
                written.min[axis] = written.any ? std::min(written.min[axis], stored[axis]) : stored[axis];
                written.max[axis] = written.any ? std::max(written.max[axis], stored[axis]) : stored[axis];
            }
            written.any = true;
        }
        if (waveVectorOffset != 0) store_vectors(b, first, n, recordLength, waveVectorOffset, !map.changes_heights());
    }
    return std::nullopt;
}

std::size_t mark_mappable(const PointMap &map, const Quantisation &input, const std::uint8_t *records,
                          std::size_t count, std::size_t recordLength, std::uint8_t *mappable) {
    Batch &b = thread_batch();
    std::size_t refused = 0;
    for (std::size_t start = 0; start < count; start += batch_points) {
        const std::size_t n = std::min(batch_points, count - start);
        load_batch(b, input, records + start * recordLength, n, recordLength);
        map.map(b.x, b.y, b.z, n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool ok = std::isfinite(b.x[i]) && std::isfinite(b.y[i]) && std::isfinite(b.z[i]);
            mappable[start + i] = ok ? 1 : 0;
            refused += ok ? 0 : 1;
        }
    }
    return refused;
}

void include_mapped_extent(const PointMap &map, const Quantisation &input, const std::uint8_t *records,
                           std::size_t count, std::size_t recordLength, MovedExtent &extent) {
    Batch &b = thread_batch();
    for (std::size_t start = 0; start < count; start += batch_points) {
        const std::size_t n = std::min(batch_points, count - start);
        load_batch(b, input, records + start * recordLength, n, recordLength);
        // Points the map cannot take are left out here: the move names them.
        map.map(b.x, b.y, b.z, n);
        for (std::size_t i = 0; i < n; ++i) {
            const double c[3] = {b.x[i], b.y[i], b.z[i]};
            if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) continue;
            for (int axis = 0; axis < 3; ++axis) {
                extent.min[axis] = extent.any ? std::min(extent.min[axis], c[axis]) : c[axis];
                extent.max[axis] = extent.any ? std::max(extent.max[axis], c[axis]) : c[axis];
            }
            extent.any = true;
        }
    }
}

}  // namespace tessvane
