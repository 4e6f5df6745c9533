// The certified way's per-point kernels: each vectorised one this
// processor runs gives, bit for bit, the interpolated values, stored values
// and open axes of the one-point code, for points inside and outside the lattice, bounds that leave axes
// open or not, and stored values that do not fit.
#include "motion/certified_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tessvane;

struct Case {
    const char *name;
    int nx, ny;
    double bound;     // on both outputs
    double outScale;  // on both outputs
    double spill;     // how far points lie past the lattice's box, in boxes
    std::size_t count;
};

// A smooth map sampled at the lattice's nodes: metres to something like
// degrees, with curvature.
std::vector<double> node_values(const LatticeNodes &l, int output) {
    std::vector<double> f;
    for (int j = 0; j <= l.ny; ++j)
        for (int i = 0; i <= l.nx; ++i) {
            const double x = l.x0 + i / l.perX, y = l.y0 + j / l.perY;
            f.push_back(output == 0 ? -81 + 1e-5 * x + 1e-12 * x * y + std::sin(y * 1e-4)
                                    : 36 + 9e-6 * y - 3e-13 * x * x + std::cos(x * 1e-4));
        }
    return f;
}

TEST(CertifiedKernel, VectorisedEqualsScalarBitForBit) {
    const Case cases[] = {
        {"fine grid, small bound", 20, 30, 1e-10, 1e-8, 0.0, 4096},
        {"bound leaves many open", 10, 10, 3e-8, 1e-8, 0.0, 4093},
        {"no bound", 3, 3, 0.0, 1e-7, 0.0, 1027},
        {"points past the box (clamped)", 12, 7, 1e-10, 1e-8, 0.3, 4001},
        {"stored values past 32 bits", 8, 8, 1e-10, 1e-12, 0.0, 999},
        {"fewer than a lane", 5, 5, 1e-10, 1e-8, 0.0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Quantisation input, output;
        input.scale[0] = input.scale[1] = 0.01;
        input.offset[0] = 500000, input.offset[1] = 4000000;
        output.scale[0] = output.scale[1] = c.outScale;
        LatticeNodes l;
        const double width = 1000, height = 1500;
        l.x0 = 500000, l.y0 = 4000000, l.nx = c.nx, l.ny = c.ny;
        l.perX = c.nx / width, l.perY = c.ny / height;
        const std::vector<double> f0 = node_values(l, 0), f1 = node_values(l, 1);
        std::vector<double> xy;
        for (std::size_t k = 0; k < f0.size(); ++k) xy.push_back(f0[k]), xy.push_back(f1[k]);
        l.xy = xy.data();
        output.offset[0] = std::round(f0[0]), output.offset[1] = std::round(f1[0]);
        l.bound[0] = l.bound[1] = c.bound;

        auto fast = std::make_unique<CertifiedBatch>(), portable = std::make_unique<CertifiedBatch>();
        std::uint64_t state = 7;
        const auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) * 0x1.0p-53;
        };
        for (std::size_t i = 0; i < c.count; ++i) {
            const double u = -c.spill + (1 + 2 * c.spill) * next(), v = -c.spill + (1 + 2 * c.spill) * next();
            fast->raw[0][i] = static_cast<std::int32_t>(std::llround(u * width / input.scale[0]));
            fast->raw[1][i] = static_cast<std::int32_t>(std::llround(v * height / input.scale[1]));
            fast->raw[2][i] = static_cast<std::int32_t>(i);
        }
        std::memcpy(portable->raw, fast->raw, sizeof fast->raw);
        certify_points(l, input, output, *portable, c.count, CertifyKernel::portable);
        std::size_t open = 0;
        for (std::size_t i = 0; i < c.count; ++i) open += portable->open[i] != 0;
        for (const CertifyKernel kernel : {CertifyKernel::fastest, CertifyKernel::avx512, CertifyKernel::avx2}) {
            if (!certify_kernel_runs(kernel)) continue;
            SCOPED_TRACE(static_cast<int>(kernel));
            certify_points(l, input, output, *fast, c.count, kernel);
            for (std::size_t i = 0; i < c.count; ++i) {
                for (int o = 0; o < 2; ++o) {
                    ASSERT_EQ(std::memcmp(&fast->a[o][i], &portable->a[o][i], sizeof(double)), 0) << i;
                    if ((portable->open[i] >> o & 1u) == 0) {
                        ASSERT_EQ(fast->stored[o][i], portable->stored[o][i]) << i;
                    }
                }
                ASSERT_EQ(fast->open[i], portable->open[i]) << i;
            }
        }
        // The cases reach what they are named for.
        if (c.bound == 0) {
            EXPECT_EQ(open, 0u);  // both ends are A
        }
        if (c.outScale < 1e-9) {
            EXPECT_GT(open, 0u);
        }
        if (c.bound == 3e-8) {
            EXPECT_GT(open, c.count / 10);
        }
    }
}

}  // namespace
