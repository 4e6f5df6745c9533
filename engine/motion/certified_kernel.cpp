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

// f at `first + offset` of each lane: four loads.
LANE_HELPER Doubles gather(const double *f, Ints first, int offset) {
    return Doubles{f[first[0] + offset], f[first[1] + offset], f[first[2] + offset], f[first[3] + offset]};
}

// interpolate() on four points, one output.
LANE_HELPER Doubles lane_interpolate(const double *f, Ints first, int row, const Doubles wx[3], const Doubles wy[3]) {
    Doubles sum = splat(0.0);
    for (int j = 0; j < 3; ++j) {
        const int r = j * row;
        sum += wy[j] * (wx[0] * gather(f, first, r) + wx[1] * gather(f, first, r + 1) +
                        wx[2] * gather(f, first, r + 2));
    }
    return sum;
}

// certify() on four points: lanes that are open come back true (all ones).
LANE_HELPER Masks lane_certify(Doubles a, double bound, double offset, double scale, std::int32_t *stored) {
    Masks lowFits = Masks{} - 1, highFits = Masks{} - 1;
    const Ints low = quantise_lanes((a - splat(bound) - splat(offset)) / splat(scale), lowFits);
    const Ints high = quantise_lanes((a + splat(bound) - splat(offset)) / splat(scale), highFits);
    store_lanes(stored, low);
    const Masks same = __builtin_convertvector(low == high, Masks);
    return ~(lowFits & highFits & same);
}

[[gnu::target("avx2")]] void certify_avx2(const LatticeNodes &l, const Quantisation &input,
                                          const Quantisation &output, CertifiedBatch &b, std::size_t n) {
    const int row = l.nx + 1;
    const std::size_t whole = n / lanes * lanes;
    for (std::size_t i = 0; i < whole; i += lanes) {
        const Doubles x = splat(input.scale[0]) * to_doubles(load_lanes(&b.raw[0][i])) + splat(input.offset[0]);
        const Doubles y = splat(input.scale[1]) * to_doubles(load_lanes(&b.raw[1][i])) + splat(input.offset[1]);
        Doubles wx[3], wy[3];
        const Ints k = lane_weights((x - splat(l.x0)) * splat(l.perX), l.nx, wx);
        const Ints m = lane_weights((y - splat(l.y0)) * splat(l.perY), l.ny, wy);
        const Ints first = (m - 1) * row + (k - 1);
        const Doubles ax = lane_interpolate(l.f[0], first, row, wx, wy);
        const Doubles ay = lane_interpolate(l.f[1], first, row, wx, wy);
        store_doubles(&b.a[0][i], ax);
        store_doubles(&b.a[1][i], ay);
        const Masks open0 = lane_certify(ax, l.bound[0], output.offset[0], output.scale[0], &b.stored[0][i]);
        const Masks open1 = lane_certify(ay, l.bound[1], output.offset[1], output.scale[1], &b.stored[1][i]);
        for (std::size_t lane = 0; lane < lanes; ++lane)
            b.open[i + lane] = static_cast<std::uint8_t>((open0[lane] & 1) | (open1[lane] & 2));
    }
    certify_scalar(l, input, output, b, whole, n);
}

}  // namespace

void read_stored(const std::uint8_t *records, std::size_t n, std::size_t recordLength, CertifiedBatch &b) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t *r = records + i * recordLength;
        b.raw[0][i] = tessvane::load<std::int32_t>(r);
        b.raw[1][i] = tessvane::load<std::int32_t>(r + 4);
        b.raw[2][i] = tessvane::load<std::int32_t>(r + 8);
    }
}

void certify_points(const LatticeNodes &l, const Quantisation &input, const Quantisation &output,
                    CertifiedBatch &b, std::size_t n, KernelChoice choice) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (choice == KernelChoice::fastest && avx2) certify_avx2(l, input, output, b, n);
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
    for (int axis = 0; axis < 3; ++axis) {
        const std::int32_t *__restrict v = b.stored[axis];
        std::int32_t low = INT32_MAX, high = INT32_MIN;
        for (std::size_t i = 0; i < n; ++i) {
            low = std::min(low, v[i]);
            high = std::max(high, v[i]);
        }
        if (n == 0) continue;
        written.min[axis] = written.any ? std::min(written.min[axis], low) : low;
        written.max[axis] = written.any ? std::max(written.max[axis], high) : high;
    }
    written.any = written.any || n > 0;
}

}  // namespace tessvane
