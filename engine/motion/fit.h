// Motions fitted to control points (a point's coordinates before and after):
// rigid (rotation and translation) and similarity (with one scale) in closed
// form after Umeyama, with the guard that keeps a reflection out; affine by
// least squares, described by its polar decomposition (a symmetric stretch,
// then a rotation). All sums are taken about the centroids, since UTM and
// geocentric coordinates would lose their last digits in the squares.
#pragma once

#include "motion/affine.h"
#include "motion/motion_parse.h"

#include <array>
#include <cstddef>
#include <vector>

namespace tessvane::motion {

enum class FitModel { rigid, similarity, affine };

// The fewest control points a model needs.
std::size_t points_needed(FitModel model);

struct Residual {
    Point3 vector{};  // fitted image of `from` minus `to`
    double length = 0;
};

struct FitResult {
    FitModel model = FitModel::rigid;
    Affine motion;
    // The rotation, and its angles as turns about x, then y, then z
    // (degrees, in the sense of from_axis_turns). Rigid and similarity:
    // motion.L = scale·rotation. Affine: the polar decomposition
    // motion.L = rotation·stretch, with stretch symmetric; its principal
    // scales (eigenvalues, largest in size first; the last negative when L
    // mirrors) tell how it stretches, and scale is the cube root of det L,
    // the scale of volumes. Rigid and similarity: stretch is scale times
    // the identity and the principal scales are all `scale`.
    std::array<std::array<double, 3>, 3> rotation{};
    Point3 anglesDegrees{};
    double scale = 1;
    std::array<std::array<double, 3>, 3> stretch{};
    Point3 principalScales{};
    Point3 translation{};  // motion.t
    std::vector<Residual> residuals;  // one per control point, in order
    double rms = 0;                   // sqrt(mean of squared lengths)
    double largest = 0;
    std::size_t largestIndex = 0;
};

// Throws MotionError when there are fewer points than the model needs, when
// the `from` points lie on one line (or, for affine, in one plane), or when
// the numbers are not finite.
FitResult fit_motion(const std::vector<ControlPoint> &points, FitModel model);

}  // namespace tessvane::motion
