// The per-point work of the certified way (certified_map.h), a batch of
// records at a time: each point's place among the lattice's nodes, its
// interpolated X and Y, and the stored values the ends of its interval
// round to, four points at a time without branches (AVX2 or AVX-512 where
// the processor has it), in short passes over small arrays. Each lane does
// the IEEE operations the one-point code does, in its order: the results
// are that code's, bit for bit.
#pragma once

#include "motion/point_map.h"
#include "motion/vertical_turn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessvane {

// What the kernel reads of a lattice of (nx + 1) x (ny + 1) nodes from
// (x0, y0), perX and perY cells a unit of input: the map's X and Y at the
// nodes, side by side (X of node k at xy[2k], Y at xy[2k + 1]), row by row,
// and the bound of the interpolation's error on each output.
struct LatticeNodes {
    double x0 = 0, y0 = 0, perX = 1, perY = 1;
    int nx = 0, ny = 0;
    const double *xy = nullptr;
    double bound[2] = {0, 0};
};

// The interpolation's weights for a point `t` steps from the lattice's
// first node along a side of `n` cells: the middle node `k` of the three
// used, and their weights.
inline void weights(double t, int n, int &k, double w[3]) {
    t = std::clamp(t, 0.0, static_cast<double>(n));
    k = std::clamp(static_cast<int>(t + 0.5), 1, n - 1);
    const double u = t - k;
    w[0] = 0.5 * u * (u - 1);
    w[1] = (1 - u) * (1 + u);
    w[2] = 0.5 * u * (u + 1);
}

// The map's X and Y at (x, y), interpolated.
inline void interpolate(const LatticeNodes &l, double x, double y, double &ax, double &ay) {
    int k, m;
    double wx[3], wy[3];
    weights((x - l.x0) * l.perX, l.nx, k, wx);
    weights((y - l.y0) * l.perY, l.ny, m, wy);
    // At most a few thousand nodes: int indices.
    const int row = l.nx + 1;
    const int first = (m - 1) * row + (k - 1);
    double sum[2] = {0, 0};
    for (int o = 0; o < 2; ++o) {
        const double *f = l.xy + o;
        for (int j = 0; j < 3; ++j) {
            const int r = 2 * (first + j * row);
            sum[o] += wy[j] * (wx[0] * f[r] + wx[1] * f[r + 2] + wx[2] * f[r + 4]);
        }
    }
    ax = sum[0];
    ay = sum[1];
}

// One batch of records the certified way.
struct CertifiedBatch {
    std::int32_t raw[3][map_batch_points];     // the records' stored X, Y, Z as read
    double a[2][map_batch_points];             // interpolated X and Y
    std::int32_t stored[3][map_batch_points];  // the stored values to write
    std::uint8_t open[map_batch_points];       // axes (bits 0 and 1) the interpolation left open
};

// The smallest and largest stored X (low[0], high[0]) and Y of `count`
// records.
void stored_box(const std::uint8_t *records, std::size_t count, std::size_t recordLength, std::int32_t low[2],
                std::int32_t high[2]);

// Reads the stored X, Y and Z of `n` records (at most map_batch_points)
// into b.raw.
void read_stored(const std::uint8_t *records, std::size_t n, std::size_t recordLength, CertifiedBatch &b);

// Which code runs certify_points: the fastest this processor has, or one
// of them (for comparing them: all give the same results).
enum class CertifyKernel { fastest, avx512, avx2, portable };

// Whether this processor runs `kernel`.
bool certify_kernel_runs(CertifyKernel kernel);

// For each of the `n` points of b.raw: its coordinates as the exact path
// reads them against `input`, the map's X and Y interpolated between the
// nine nodes around it into b.a, and, on each of X and Y, the stored value
// against `output` that both ends of [A - bound, A + bound] round to into
// b.stored, or the axis's bit set in b.open when they differ or do not fit.
void certify_points(const LatticeNodes &l, const Quantisation &input, const Quantisation &output,
                    CertifiedBatch &b, std::size_t n, CertifyKernel kernel = CertifyKernel::fastest);

// Writes b.stored into the X, Y and Z of `n` records and widens `written`
// by them.
void write_stored(const CertifiedBatch &b, std::uint8_t *records, std::size_t n, std::size_t recordLength,
                  StoredExtremes &written);

}  // namespace tessvane
