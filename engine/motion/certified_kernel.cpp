#include "motion/certified_kernel.h"

#include "base/le_bytes.h"
#include "motion/record_kernel.h"

#include <algorithm>
#include <cstring>

namespace tessvane {

namespace {

// The stored value on one output axis of a point interpolated to `a`, when
// both ends of [a - bound, a + bound] round to it (with the expression and
// the rounding the exact path uses, monotonic in its argument); otherwise
// the axis is open.
inline bool certify(double a, double bound, double offset, double scale, std::int32_t &stored) {
    std::int32_t low, high;
    const bool lowFits = quantise((a - bound - offset) / scale, low);
    const bool highFits = quantise((a + bound - offset) / scale, high);
    stored = low;
    return !(lowFits && highFits && low == high);
}

// Points [from, n) one at a time.
void certify_scalar(const LatticeNodes &l, const Quantisation &input, const Quantisation &output, CertifiedBatch &b,
                    std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < n; ++i) {
        const double x = input.scale[0] * b.raw[0][i] + input.offset[0];
        const double y = input.scale[1] * b.raw[1][i] + input.offset[1];
        interpolate(l, x, y, b.a[0][i], b.a[1][i]);
        const bool open0 = certify(b.a[0][i], l.bound[0], output.offset[0], output.scale[0], b.stored[0][i]);
        const bool open1 = certify(b.a[1][i], l.bound[1], output.offset[1], output.scale[1], b.stored[1][i]);
        b.open[i] = static_cast<std::uint8_t>(static_cast<unsigned>(open0) | static_cast<unsigned>(open1) << 1);
    }
}

using namespace kernel;

LANE_HELPER Doubles to_doubles(Ints v) { return __builtin_convertvector(v, Doubles); }

LANE_HELPER void store_doubles(double *at, Doubles v) { std::memcpy(at, &v, sizeof v); }

LANE_HELPER Doubles load_doubles(const double *at) {
    Doubles v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// weights() on four points: std::clamp is std::min(std::max(t, lo), hi).
LANE_HELPER Ints lane_weights(Doubles t, int n, Doubles w[3]) {
    const Doubles zero = splat(0.0), cells = splat(static_cast<double>(n));
    t = t < zero ? zero : t;
    t = cells < t ? cells : t;
    Ints k = __builtin_convertvector(t + splat(0.5), Ints);  // toward zero
    const Ints one = Ints{} + 1, last = Ints{} + (n - 1);
    k = k < one ? one : k;
    k = last < k ? last : k;
    const Doubles u = t - to_doubles(k);
    w[0] = splat(0.5) * u * (u - splat(1.0));
    w[1] = (splat(1.0) - u) * (splat(1.0) + u);
    w[2] = splat(0.5) * u * (u + splat(1.0));
    return k;
}

using Pair = double __attribute__((vector_size(16)));

// A value of four points laid out for the first two points' outputs side
// by side, [v0, v0, v1, v1], or the last two's, [v2, v2, v3, v3].
LANE_HELPER Doubles first_two(Doubles v) { return __builtin_shufflevector(v, v, 0, 0, 1, 1); }
LANE_HELPER Doubles last_two(Doubles v) { return __builtin_shufflevector(v, v, 2, 2, 3, 3); }

// A node's X and Y for each of two points: [X at p, Y at p, X at q, Y at q].
LANE_HELPER Doubles node_pair(const double *p, const double *q) {
    Pair a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, q, sizeof b);
    return __builtin_shufflevector(a, b, 0, 1, 2, 3);
}

// interpolate() on two points whose first nodes' X and Y lie at p and q,
// both outputs side by side, with weights laid out alike; `rowStep`
// doubles from a row of nodes to the next.
LANE_HELPER Doubles pair_interpolate(const double *p, const double *q, std::ptrdiff_t rowStep, const Doubles wx[3],
                                     const Doubles wy[3]) {
    Doubles sum = splat(0.0);
    for (int j = 0; j < 3; ++j) {
        const double *pr = p + j * rowStep, *qr = q + j * rowStep;
        sum += wy[j] * (wx[0] * node_pair(pr, qr) + wx[1] * node_pair(pr + 2, qr + 2) +
                        wx[2] * node_pair(pr + 4, qr + 4));
    }
    return sum;
}

// certify() on four points: lanes that are open come back true (all ones).
LANE_HELPER Masks lane_certify(Doubles a, Doubles bound, Doubles offset, Doubles scale, std::int32_t *stored) {
    Masks lowFits = Masks{} - 1, highFits = Masks{} - 1;
    const Ints low = quantise_lanes((a - bound - offset) / scale, lowFits);
    const Ints high = quantise_lanes((a + bound - offset) / scale, highFits);
    store_lanes(stored, low);
    const Masks same = __builtin_convertvector(low == high, Masks);
    return ~(lowFits & highFits & same);
}

// Points a pass of the vector kernel takes before the next pass: the
// passes are short loops whose iterations overlap (one long loop would wait
// on each point's chain of conversions, loads and divisions), and their
// arrays stay in the first level of the cache.
constexpr std::size_t pass_points = 256;

// certify_scalar() on all `n` points, four at a time in three passes: the
// places and weights, the interpolation, the certification; the last few
// points one at a time.
LANE_HELPER void certify_lanes(const LatticeNodes &l, const Quantisation &input, const Quantisation &output,
                               CertifiedBatch &b, std::size_t n) {
    const Doubles inScale[2] = {splat(input.scale[0]), splat(input.scale[1])};
    const Doubles inOffset[2] = {splat(input.offset[0]), splat(input.offset[1])};
    const Doubles outScale[2] = {splat(output.scale[0]), splat(output.scale[1])};
    const Doubles outOffset[2] = {splat(output.offset[0]), splat(output.offset[1])};
    const Doubles bound[2] = {splat(l.bound[0]), splat(l.bound[1])};
    const Doubles x0 = splat(l.x0), y0 = splat(l.y0), perX = splat(l.perX), perY = splat(l.perY);
    const int nx = l.nx, ny = l.ny, row = l.nx + 1;
    const std::ptrdiff_t rowStep = 2 * static_cast<std::ptrdiff_t>(row);
    const double *xy = l.xy;
    // A pass's weights and first nodes, four points to an element.
    struct Place {
        Doubles wx[3], wy[3];
        const double *at[lanes];
    };
    Place places[pass_points / lanes];
    const std::size_t whole = n / lanes * lanes;
    for (std::size_t from = 0; from < whole; from += pass_points) {
        const std::size_t to = std::min(whole, from + pass_points);
        for (std::size_t i = from; i < to; i += lanes) {
            Place &p = places[(i - from) / lanes];
            const Doubles x = inScale[0] * to_doubles(load_lanes(&b.raw[0][i])) + inOffset[0];
            const Doubles y = inScale[1] * to_doubles(load_lanes(&b.raw[1][i])) + inOffset[1];
            const Ints k = lane_weights((x - x0) * perX, nx, p.wx);
            const Ints m = lane_weights((y - y0) * perY, ny, p.wy);
            const Ints first = (m - 1) * row + (k - 1);
            for (std::size_t lane = 0; lane < lanes; ++lane)
                p.at[lane] = xy + 2 * static_cast<std::ptrdiff_t>(first[lane]);
        }
        for (std::size_t i = from; i < to; i += lanes) {
            const Place &p = places[(i - from) / lanes];
            const Doubles wxLow[3] = {first_two(p.wx[0]), first_two(p.wx[1]), first_two(p.wx[2])};
            const Doubles wyLow[3] = {first_two(p.wy[0]), first_two(p.wy[1]), first_two(p.wy[2])};
            const Doubles wxHigh[3] = {last_two(p.wx[0]), last_two(p.wx[1]), last_two(p.wx[2])};
            const Doubles wyHigh[3] = {last_two(p.wy[0]), last_two(p.wy[1]), last_two(p.wy[2])};
            const Doubles low = pair_interpolate(p.at[0], p.at[1], rowStep, wxLow, wyLow);
            const Doubles high = pair_interpolate(p.at[2], p.at[3], rowStep, wxHigh, wyHigh);
            store_doubles(&b.a[0][i], __builtin_shufflevector(low, high, 0, 2, 4, 6));
            store_doubles(&b.a[1][i], __builtin_shufflevector(low, high, 1, 3, 5, 7));
        }
        for (std::size_t i = from; i < to; i += lanes) {
            const Masks open0 = lane_certify(load_doubles(&b.a[0][i]), bound[0], outOffset[0], outScale[0],
                                             &b.stored[0][i]);
            const Masks open1 = lane_certify(load_doubles(&b.a[1][i]), bound[1], outOffset[1], outScale[1],
                                             &b.stored[1][i]);
            for (std::size_t lane = 0; lane < lanes; ++lane)
                b.open[i + lane] = static_cast<std::uint8_t>((open0[lane] & 1) | (open1[lane] & 2));
        }
    }
    certify_scalar(l, input, output, b, whole, n);
}

[[gnu::target("avx2")]] void certify_avx2(const LatticeNodes &l, const Quantisation &input,
                                          const Quantisation &output, CertifiedBatch &b, std::size_t n) {
    certify_lanes(l, input, output, b, n);
}

// The same four-lane code where the processor has AVX-512: twice the
// registers, comparisons into mask registers, the same IEEE operations.
[[gnu::target("avx512f,avx512vl,avx512dq,avx512bw")]] void certify_avx512(const LatticeNodes &l,
                                                                          const Quantisation &input,
                                                                          const Quantisation &output,
                                                                          CertifiedBatch &b, std::size_t n) {
    certify_lanes(l, input, output, b, n);
}

bool has_avx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The extremes of a batch's stored values, in loops the compiler
// vectorises (with AVX2's 32-bit minimum and maximum where it can).
[[gnu::always_inline]] inline void extremes_of(const CertifiedBatch &b, std::size_t n, StoredExtremes &e) {
    for (int axis = 0; axis < 3; ++axis) {
        const std::int32_t *__restrict v = b.stored[axis];
        std::int32_t low = INT32_MAX, high = INT32_MIN;
        for (std::size_t i = 0; i < n; ++i) {
            low = std::min(low, v[i]);
            high = std::max(high, v[i]);
        }
        e.min[axis] = low;
        e.max[axis] = high;
    }
}

[[gnu::target("avx2")]] void extremes_avx2(const CertifiedBatch &b, std::size_t n, StoredExtremes &e) {
    extremes_of(b, n, e);
}

void extremes_portable(const CertifiedBatch &b, std::size_t n, StoredExtremes &e) { extremes_of(b, n, e); }

// The smallest and largest stored X and Y of records [from, count).
void box_scalar(const std::uint8_t *records, std::size_t from, std::size_t count, std::size_t recordLength,
                std::int32_t low[2], std::int32_t high[2]) {
    for (std::size_t i = from; i < count; ++i) {
        const std::uint8_t *r = records + i * recordLength;
        for (int axis = 0; axis < 2; ++axis) {
            const std::int32_t v = tessvane::load<std::int32_t>(r + 4 * axis);
            low[axis] = std::min(low[axis], v);
            high[axis] = std::max(high[axis], v);
        }
    }
}

// The same, four records at a time.
[[gnu::target("avx2")]] void box_avx2(const std::uint8_t *records, std::size_t count, std::size_t recordLength,
                                      std::int32_t low[2], std::int32_t high[2]) {
    Ints lowLanes[2] = {Ints{} + low[0], Ints{} + low[1]}, highLanes[2] = {Ints{} + high[0], Ints{} + high[1]};
    const std::size_t whole = count / lanes * lanes;
    for (std::size_t i = 0; i < whole; i += lanes) {
        const std::uint8_t *r = records + i * recordLength;
        for (int axis = 0; axis < 2; ++axis) {
            const std::uint8_t *at = r + 4 * axis;
            const Ints v = {tessvane::load<std::int32_t>(at), tessvane::load<std::int32_t>(at + recordLength),
                            tessvane::load<std::int32_t>(at + 2 * recordLength),
                            tessvane::load<std::int32_t>(at + 3 * recordLength)};
            lowLanes[axis] = v < lowLanes[axis] ? v : lowLanes[axis];
            highLanes[axis] = v > highLanes[axis] ? v : highLanes[axis];
        }
    }
    for (int axis = 0; axis < 2; ++axis)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            low[axis] = std::min(low[axis], lowLanes[axis][lane]);
            high[axis] = std::max(high[axis], highLanes[axis][lane]);
        }
    box_scalar(records, whole, count, recordLength, low, high);
}

}  // namespace

void stored_box(const std::uint8_t *records, std::size_t count, std::size_t recordLength, std::int32_t low[2],
                std::int32_t high[2]) {
    low[0] = low[1] = INT32_MAX;
    high[0] = high[1] = INT32_MIN;
    if (has_avx2()) box_avx2(records, count, recordLength, low, high);
    else box_scalar(records, 0, count, recordLength, low, high);
}

void read_stored(const std::uint8_t *records, std::size_t n, std::size_t recordLength, CertifiedBatch &b) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *r = records + i * recordLength;
        b.raw[0][i] = tessvane::load<std::int32_t>(r);
        b.raw[1][i] = tessvane::load<std::int32_t>(r + 4);
        b.raw[2][i] = tessvane::load<std::int32_t>(r + 8);
    }
}

bool certify_kernel_runs(CertifyKernel kernel) {
    switch (kernel) {
    case CertifyKernel::avx512: return has_avx512();
    case CertifyKernel::avx2: return has_avx2();
    default: return true;
    }
}

void certify_points(const LatticeNodes &l, const Quantisation &input, const Quantisation &output,
                    CertifiedBatch &b, std::size_t n, CertifyKernel kernel) {
    if (kernel == CertifyKernel::fastest) kernel = has_avx512() ? CertifyKernel::avx512 : CertifyKernel::avx2;
    if (kernel == CertifyKernel::avx512 && has_avx512()) certify_avx512(l, input, output, b, n);
    else if (kernel != CertifyKernel::portable && has_avx2()) certify_avx2(l, input, output, b, n);
    else certify_scalar(l, input, output, b, 0, n);
}

void write_stored(const CertifiedBatch &b, std::uint8_t *records, std::size_t n, std::size_t recordLength,
                  StoredExtremes &written) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t *r = records + i * recordLength;
        tessvane::store(r, b.stored[0][i]);
        tessvane::store(r + 4, b.stored[1][i]);
        tessvane::store(r + 8, b.stored[2][i]);
    }
    if (n == 0) return;
    StoredExtremes batch;
    if (has_avx2()) extremes_avx2(b, n, batch);
    else extremes_portable(b, n, batch);
    for (int axis = 0; axis < 3; ++axis) {
        written.min[axis] = written.any ? std::min(written.min[axis], batch.min[axis]) : batch.min[axis];
        written.max[axis] = written.any ? std::max(written.max[axis], batch.max[axis]) : batch.max[axis];
    }
    written.any = true;
}

}  // namespace tessvane
