#include "motion/chain_point_map.h"

#include <cmath>

namespace tessvane {

namespace {

// Whether an affine map leaves Z as it is: its third row (0, 0, 1) and no shift in Z.
bool keeps_z(const motion::Affine &a) {
    return a.L[2][0] == 0 && a.L[2][1] == 0 && a.L[2][2] == 1 && a.t[2] == 0;
}

// Whether an affine map keeps Z and X, Y apart: Z goes into neither X nor
// Y, and X and Y go not into Z.
bool heights_apart(const motion::Affine &a) {
    return a.L[0][2] == 0 && a.L[1][2] == 0 && a.L[2][0] == 0 && a.L[2][1] == 0;
}

// Coordinates of a few million units and a turn's cosines lose their last
// bits in double when the shift cancels the turned position; long double
// keeps them below anything a stored unit can show.
void apply_affine(const motion::Affine &a, double *x, double *y, double *z, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const long double p[3] = {x[i], y[i], z[i]};
        long double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = static_cast<long double>(a.L[r][0]) * p[0] + static_cast<long double>(a.L[r][1]) * p[1] +
                   static_cast<long double>(a.L[r][2]) * p[2] + static_cast<long double>(a.t[r]);
        x[i] = static_cast<double>(q[0]);
        y[i] = static_cast<double>(q[1]);
        z[i] = static_cast<double>(q[2]);
    }
}

}  // namespace

ChainPointMap::ChainPointMap(std::vector<Stage> stages) : stages_(std::move(stages)) {
    for (const Stage &s : stages_) {
        if (s.affine && !keeps_z(*s.affine)) heights_ = true;
        if (s.crs && (s.crs->changes_heights() || s.zFactor != 1)) heights_ = true;
        // Planar: no affine step mixes Z with X and Y, every change of CRS
        // is smooth and planar.
        if (s.affine && !heights_apart(*s.affine)) planar_ = false;
        if (s.crs && !s.crs->smooth_planar()) planar_ = false;
    }
}

// Z through the steps alone: an affine step whose third row is (0, 0, c)
// gives 0 * x + 0 * y + c * z + t, which is c * z + t (but for the sign of
// a zero, which rounds alike), in the same extended precision.
void ChainPointMap::map_heights(double *z, std::size_t n) const {
    for (const Stage &s : stages_) {
        if (s.affine) {
            const long double c = s.affine->L[2][2], t = s.affine->t[2];
            for (std::size_t i = 0; i < n; ++i) z[i] = static_cast<double>(c * static_cast<long double>(z[i]) + t);
        } else if (s.zFactor != 1) {
            for (std::size_t i = 0; i < n; ++i) z[i] *= s.zFactor;
        }
    }
}

// The steps as map() runs them, measured after the first change of CRS
// and after every step that follows it: in the units of the CRSs the points
// are taken to. (A step before the first change of CRS rounds in the
// source's units, which the change scales down to less than its own
// rounding.)
double ChainPointMap::map_measuring(double *x, double *y, double *z, std::size_t n) const {
    double size = 0;
    bool measured = false;
    for (const Stage &s : stages_) {
        if (s.affine) {
            apply_affine(*s.affine, x, y, z, n);
        } else {
            s.crs->map(x, y, z, n);
            if (s.zFactor != 1)
                for (std::size_t i = 0; i < n; ++i) z[i] *= s.zFactor;
            measured = true;
        }
        if (measured) size = largest_size(x, y, n, size);
    }
    return measured ? size : largest_size(x, y, n);
}

std::size_t ChainPointMap::map(double *x, double *y, double *z, std::size_t n) const {
    for (const Stage &s : stages_) {
        if (s.affine) {
            apply_affine(*s.affine, x, y, z, n);
            continue;
        }
        s.crs->map(x, y, z, n);
        if (s.zFactor != 1)
            for (std::size_t i = 0; i < n; ++i) z[i] *= s.zFactor;
    }
    // A point a change of CRS could not take holds values that are not
    // finite; the steps after it keep them so.
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i])) return i;
    return n;
}

}  // namespace tessvane
