#include "motion/certified_map.h"

#include "motion/certified_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace tessvane {

namespace {

// Calls with fewer points go point by point: the lattice (some 60
// evaluations at least) would cost more than it saves.
constexpr std::size_t fewest_points = 1024;
// Lattice nodes: at most one for every `points_per_node` points of a call,
// and never more than `most_nodes` (a few hundred kilobytes a thread).
constexpr std::size_t points_per_node = 128;
constexpr std::size_t most_nodes = 4096;
// Cells a side at least: third differences need four nodes.
constexpr int fewest_cells = 3;
// The cells are chosen for an interpolation error of this many stored units.
constexpr double target_units = 1e-4;
// Past this many stored units of bound too many points would go one by
// one: the whole call does.
constexpr double widest_units = 0.05;
// The third derivatives sampled by third differences, times this, bound
// them over the lattice.
constexpr double safety = 4;
// PROJ's own rounding (and the interpolation's), relative to the size of
// the coordinates, the largest before, between and after the map's steps
// (a shift after a change of CRS can make small coordinates of large
// ones, with the large ones' rounding): some hundreds of units in the last
// place.
constexpr double noise = 1e-13;
// Quadratic interpolation through nodes at -1, 0, 1 (a step each) at u in
// [-1, 1]: the error is f'''(ξ) / 6 * u (u² - 1) steps³, |u (u² - 1)| at
// most 2 / (3√3); the sum of the weights' sizes (the Lebesgue constant)
// is at most 1.25.
constexpr double omega = 0.38490017945975050;
constexpr double lebesgue = 1.25;
constexpr double eps = std::numeric_limits<double>::epsilon();

bool read_flag(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// A lattice of (nx + 1) x (ny + 1) nodes over the box of a call's points,
// the map's X and Y at each, and the bound of the interpolation's error.
struct Lattice {
    double x0 = 0, y0 = 0, hx = 1, hy = 1;
    double perX = 1, perY = 1;  // 1 / hx and 1 / hy
    int nx = 0, ny = 0;
    std::vector<double> pz;    // node heights (scratch for the map)
    std::vector<double> f[2];  // the map's X and Y at the nodes, row by row
    std::vector<double> xy;    // the same side by side, as the kernel reads them
    double bound[2] = {0, 0};
    // The largest X or Y at the nodes after the first change of CRS and
    // every step after it (X and Y both: a turn mixes their roundings):
    // PROJ's rounding, and the steps', is relative to it.
    double size = 0;

    LatticeNodes nodes() const {
        LatticeNodes n;
        n.x0 = x0, n.y0 = y0, n.perX = perX, n.perY = perY, n.nx = nx, n.ny = ny;
        n.xy = xy.data();
        n.bound[0] = bound[0], n.bound[1] = bound[1];
        return n;
    }
};

Lattice &thread_lattice() {
    thread_local Lattice lattice;
    return lattice;
}

// Evaluates the map at the nodes of an nx x ny lattice over the box from
// (x0, y0), hx and hy a cell; false when the map cannot take a node.
bool evaluate(const PointMap &map, Lattice &l, double x0, double y0, double hx, double hy, int nx, int ny) {
    l.x0 = x0, l.y0 = y0, l.hx = hx, l.hy = hy, l.nx = nx, l.ny = ny;
    l.perX = 1 / hx, l.perY = 1 / hy;
    const auto nodes = static_cast<std::size_t>(nx + 1) * static_cast<std::size_t>(ny + 1);
    l.f[0].resize(nodes), l.f[1].resize(nodes), l.pz.assign(nodes, 0.0);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(nx + 1) + static_cast<std::size_t>(i);
            l.f[0][k] = x0 + i * hx;
            l.f[1][k] = y0 + j * hy;
        }
    l.size = map.map_measuring(l.f[0].data(), l.f[1].data(), l.pz.data(), nodes);
    for (std::size_t k = 0; k < nodes; ++k)
        if (!std::isfinite(l.f[0][k]) || !std::isfinite(l.f[1][k]) || !std::isfinite(l.pz[k])) return false;
    l.xy.resize(2 * nodes);
    for (std::size_t k = 0; k < nodes; ++k) l.xy[2 * k] = l.f[0][k], l.xy[2 * k + 1] = l.f[1][k];
    return true;
}

// The largest third and first differences of one output along one
// direction of the lattice (in steps of the lattice, so a derivative times
// the step to that power), and the output's largest size.
struct Differences {
    double third[2] = {0, 0};  // along X, along Y
    double first[2] = {0, 0};
    double size = 0;
};

Differences differences(const Lattice &l, int output) {
    const std::vector<double> &f = l.f[output];
    const auto at = [&](int i, int j) {
        return f[static_cast<std::size_t>(j) * static_cast<std::size_t>(l.nx + 1) + static_cast<std::size_t>(i)];
    };
    Differences d;
    for (int j = 0; j <= l.ny; ++j)
        for (int i = 0; i <= l.nx; ++i) {
            d.size = std::max(d.size, std::fabs(at(i, j)));
            if (i + 1 <= l.nx) d.first[0] = std::max(d.first[0], std::fabs(at(i + 1, j) - at(i, j)));
            if (j + 1 <= l.ny) d.first[1] = std::max(d.first[1], std::fabs(at(i, j + 1) - at(i, j)));
            if (i + 3 <= l.nx)
                d.third[0] = std::max(d.third[0],
                                      std::fabs(at(i + 3, j) - 3 * at(i + 2, j) + 3 * at(i + 1, j) - at(i, j)));
            if (j + 3 <= l.ny)
                d.third[1] = std::max(d.third[1],
                                      std::fabs(at(i, j + 3) - 3 * at(i, j + 2) + 3 * at(i, j + 1) - at(i, j)));
        }
    return d;
}

// The bound of the interpolation's error for output `o`, all of it: the
// sampled third derivatives times the safety factor, PROJ's rounding, and
// the rounding of where a point lies among the nodes (a few units in the
// last place of its coordinate and of its place t, in steps) times the
// interpolant's steepest slope (at most 3 times the largest first
// difference: (f1 - f-1) / 2 + u (f1 - 2 f0 + f-1) with |u| <= 1).
double bound_of(const Lattice &l, int o, double xSize, double ySize) {
    const Differences d = differences(l, o);
    const double interpolation = safety * lebesgue * omega / 6 * (d.third[0] + d.third[1]);
    const double position = 3 * (d.first[0] * (4 * eps * xSize / l.hx + 4 * eps * l.nx) +
                                 d.first[1] * (4 * eps * ySize / l.hy + 4 * eps * l.ny));
    return interpolation + position + noise * std::max(d.size, l.size);
}

// Sets up the lattice for a call's box [xmin, xmax] x [ymin, ymax] of
// `count` points: cells chosen from the third differences of a coarse
// lattice for an error near target_units, capped by the node budget. False
// when the call should go point by point.
bool build(const PointMap &map, Lattice &l, const Quantisation &output, double xmin, double xmax, double ymin,
           double ymax, std::size_t count, const CertifiedOptions &options) {
    const double wx = xmax > xmin ? xmax - xmin : 1.0, wy = ymax > ymin ? ymax - ymin : 1.0;
    if (!std::isfinite(wx) || !std::isfinite(wy)) return false;
    const int coarse = 4;
    if (!evaluate(map, l, xmin, ymin, wx / coarse, wy / coarse, coarse, coarse)) return false;
    // Third derivatives (per unit³) the coarse lattice shows, and the step
    // (the same both ways, in input units) that brings each output's error
    // near the target.
    double step = std::numeric_limits<double>::infinity();
    for (int o = 0; o < 2; ++o) {
        const Differences d = differences(l, o);
        const double cx = wx / coarse, cy = wy / coarse;
        const double third = d.third[0] / (cx * cx * cx) + d.third[1] / (cy * cy * cy);
        const double target = target_units * std::fabs(output.scale[o]);
        if (third > 0) step = std::min(step, std::cbrt(target / (safety * lebesgue * omega / 6 * third)));
    }
    const double budget = static_cast<double>(std::min(most_nodes, std::max<std::size_t>(16, count / points_per_node)));
    double nx = std::isfinite(step) ? std::ceil(wx / step) : fewest_cells;
    double ny = std::isfinite(step) ? std::ceil(wy / step) : fewest_cells;
    nx = std::max<double>(nx, fewest_cells), ny = std::max<double>(ny, fewest_cells);
    if ((nx + 1) * (ny + 1) > budget) {
        // Keep the cells' shape; fewer of them.
        const double shrink = std::sqrt(budget / ((nx + 1) * (ny + 1)));
        nx = std::max<double>(fewest_cells, std::floor(nx * shrink));
        ny = std::max<double>(fewest_cells, std::floor(ny * shrink));
        while ((nx + 1) * (ny + 1) > budget && (nx > fewest_cells || ny > fewest_cells)) {
            if (nx >= ny) --nx;
            else --ny;
        }
    }
    const int cellsX = static_cast<int>(nx), cellsY = static_cast<int>(ny);
    if (!evaluate(map, l, xmin, ymin, wx / cellsX, wy / cellsY, cellsX, cellsY)) return false;
    const double xSize = std::max(std::fabs(xmin), std::fabs(xmin + wx));
    const double ySize = std::max(std::fabs(ymin), std::fabs(ymin + wy));
    for (int o = 0; o < 2; ++o) {
        l.bound[o] = options.zeroBound ? 0.0 : bound_of(l, o, xSize, ySize);
        if (!std::isfinite(l.bound[o]) || l.bound[o] > widest_units * std::fabs(output.scale[o])) return false;
    }
    if (options.zeroBound) return true;
    // A check of the bound at cells' middles across the lattice.
    constexpr int checks = 4;
    double cx[checks * checks], cy[checks * checks], cz[checks * checks] = {};
    for (int s = 0; s < checks * checks; ++s) {
        const int i = (s % checks) * cellsX / checks, j = (s / checks) * cellsY / checks;
        cx[s] = xmin + (i + 0.5) * l.hx;
        cy[s] = ymin + (j + 0.5) * l.hy;
    }
    const LatticeNodes nodes = l.nodes();
    double ex[checks * checks], ey[checks * checks];
    std::copy(cx, cx + checks * checks, ex);
    std::copy(cy, cy + checks * checks, ey);
    if (map.map(ex, ey, cz, checks * checks) != checks * checks) return false;
    for (int s = 0; s < checks * checks; ++s) {
        double ax, ay;
        interpolate(nodes, cx[s], cy[s], ax, ay);
        if (!(std::fabs(ax - ex[s]) <= l.bound[0]) || !(std::fabs(ay - ey[s]) <= l.bound[1])) return false;
    }
    return true;
}

CertifiedBatch &thread_batch() {
    thread_local CertifiedBatch batch;
    return batch;
}

// The points a batch hands to the map: those left open, and every height.
struct ExactScratch {
    std::uint32_t which[map_batch_points];
    double x[map_batch_points], y[map_batch_points], z[map_batch_points];
};

ExactScratch &thread_exact_scratch() {
    thread_local ExactScratch scratch;
    return scratch;
}

enum class BatchResult { done, exact, exactFromNowOn };

// One batch of `n` records the certified way. Writes nothing unless done.
BatchResult certified_batch(const PointMap &map, const LatticeNodes &l, const Quantisation &input,
                            const Quantisation &output, std::uint8_t *first, std::size_t n,
                            std::size_t recordLength, bool keepZ, StoredExtremes &written, std::size_t &exactPoints,
                            const CertifiedOptions &options) {
    CertifiedBatch &b = thread_batch();
    ExactScratch &e = thread_exact_scratch();
    read_stored(first, n, recordLength, b);
    certify_points(l, input, output, b, n);
    // The points left open: few, so eight flags are looked at together.
    std::size_t open = 0;
    for (std::size_t from = 0; from < n; from += 8) {
        std::uint64_t flags = 1;  // a short last group is looked at flag by flag
        if (n - from >= 8) std::memcpy(&flags, b.open + from, 8);
        if (flags == 0) continue;
        for (std::size_t i = from; i < std::min(n, from + 8); ++i)
            if (b.open[i] != 0) e.which[open++] = static_cast<std::uint32_t>(i);
    }
    // A coordinate as the exact path reads it.
    const auto read = [&](int axis, std::size_t i) { return input.scale[axis] * b.raw[axis][i] + input.offset[axis]; };
    // Heights as the map gives them, without X and Y.
    if (keepZ) {
        std::copy(b.raw[2], b.raw[2] + n, b.stored[2]);
    } else {
        for (std::size_t i = 0; i < n; ++i) e.z[i] = read(2, i);
        map.map_heights(e.z, n);
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(e.z[i]) || !quantise((e.z[i] - output.offset[2]) / output.scale[2], b.stored[2][i]))
                return BatchResult::exact;
    }
    // The points left open, through the map itself.
    if (open > 0) {
        for (std::size_t k = 0; k < open; ++k) {
            const std::size_t i = e.which[k];
            e.x[k] = read(0, i), e.y[k] = read(1, i), e.z[k] = read(2, i);
        }
        if (map.map(e.x, e.y, e.z, open) != open) return BatchResult::exact;
        for (std::size_t k = 0; k < open; ++k) {
            const std::size_t i = e.which[k];
            const double exact[2] = {e.x[k], e.y[k]};
            for (int o = 0; o < 2; ++o) {
                // A point outside its bound means the bound is wrong here:
                // the rest of the call goes point by point.
                if (!options.zeroBound && !(std::fabs(exact[o] - b.a[o][i]) <= l.bound[o]))
                    return BatchResult::exactFromNowOn;
                if ((b.open[i] >> o & 1u) == 0) continue;
                if (!quantise((exact[o] - output.offset[o]) / output.scale[o], b.stored[o][i]))
                    return BatchResult::exact;
            }
        }
    }
    write_stored(b, first, n, recordLength, written);
    exactPoints += open;
    return BatchResult::done;
}

}  // namespace

bool exact_crs_forced() {
    static const bool forced = read_flag("TESSVANE_EXACT_CRS");
    return forced;
}

const CertifiedOptions &certified_options_from_environment() {
    static const CertifiedOptions options{read_flag("TESSVANE_CRS_ZERO_BOUND")};
    return options;
}

bool certified_path_allowed(const PointMap &map, std::size_t waveVectorOffset) {
    return waveVectorOffset == 0 && map.smooth_planar() && !exact_crs_forced();
}

std::optional<QuantisationFault> map_records_certified(const PointMap &map, const Quantisation &input,
                                                       const Quantisation &output, std::uint8_t *records,
                                                       std::size_t count, std::size_t recordLength,
                                                       StoredExtremes &written, MapTally *tally,
                                                       const CertifiedOptions &options) {
    std::size_t exactPoints = 0;
    bool exactFromNowOn = count < fewest_points;
    Lattice &l = thread_lattice();
    if (!exactFromNowOn) {
        // The box of the points as the exact path reads them (the reading
        // is monotonic in the stored value).
        std::int32_t low[2], high[2];
        stored_box(records, count, recordLength, low, high);
        double lo[2], hi[2];
        for (int axis = 0; axis < 2; ++axis) {
            const double a = input.scale[axis] * low[axis] + input.offset[axis];
            const double b = input.scale[axis] * high[axis] + input.offset[axis];
            lo[axis] = std::min(a, b), hi[axis] = std::max(a, b);
        }
        exactFromNowOn = !build(map, l, output, lo[0], hi[0], lo[1], hi[1], count, options);
    }
    const bool keepZ = !map.changes_heights() && same_axis(input, output, 2);
    const LatticeNodes nodes = l.nodes();
    std::optional<QuantisationFault> fault;
    for (std::size_t start = 0; start < count; start += map_batch_points) {
        const std::size_t n = std::min(map_batch_points, count - start);
        std::uint8_t *first = records + start * recordLength;
        if (!exactFromNowOn) {
            const BatchResult r =
                certified_batch(map, nodes, input, output, first, n, recordLength, keepZ, written, exactPoints, options);
            if (r == BatchResult::done) continue;
            exactFromNowOn = r == BatchResult::exactFromNowOn;
        }
        exactPoints += n;
        fault = map_records_exact(map, input, output, first, n, recordLength, written);
        if (fault) {
            fault->record += start;
            break;
        }
    }
    if (tally != nullptr) tally->exactPoints.fetch_add(exactPoints, std::memory_order_relaxed);
    return fault;
}

}  // namespace tessvane
