#include "motion/fit.h"

#include "motion/motion_error.h"

#include <Eigen/Dense>

#include <cmath>
#include <numbers>
#include <string>

namespace tessvane::motion {

namespace {

using Vec = Eigen::Vector3d;
using Mat = Eigen::Matrix3d;

const char *model_name(FitModel m) {
    switch (m) {
        case FitModel::rigid: return "rigid";
        case FitModel::similarity: return "similarity";
        case FitModel::affine: return "affine";
    }
    return "?";
}

// Centroid summed in long double, rounded once.
Vec centroid(const std::vector<ControlPoint> &points, bool to) {
    long double s[3] = {0, 0, 0};
    for (const ControlPoint &p : points)
        for (int k = 0; k < 3; ++k) s[k] += to ? p.to[k] : p.from[k];
    Vec c;
    for (int k = 0; k < 3; ++k) c[k] = static_cast<double>(s[k] / static_cast<long double>(points.size()));
    return c;
}

// The points about their centroid, one a column.
Eigen::Matrix3Xd centred(const std::vector<ControlPoint> &points, const Vec &c, bool to) {
    Eigen::Matrix3Xd m(3, points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) m(k, static_cast<Eigen::Index>(i)) = (to ? points[i].to[k] : points[i].from[k]) - c[k];
    return m;
}

// Rotation = Rz(g)·Ry(b)·Rx(a): turns about x, then y, then z.
Point3 angles_of(const Mat &R) {
    const double toDegrees = 180.0 / std::numbers::pi;
    const double b = std::atan2(-R(2, 0), std::hypot(R(0, 0), R(1, 0)));
    const double a = std::atan2(R(2, 1), R(2, 2));
    const double g = std::atan2(R(1, 0), R(0, 0));
    return {a * toDegrees, b * toDegrees, g * toDegrees};
}

}  // namespace

std::size_t points_needed(FitModel model) { return model == FitModel::affine ? 4 : 3; }

FitResult fit_motion(const std::vector<ControlPoint> &points, FitModel model) {
    const std::size_t n = points.size();
    if (n < points_needed(model))
        throw MotionError(std::string("a ") + model_name(model) + " fit needs at least " +
                          std::to_string(points_needed(model)) + " control points; got " + std::to_string(n));
    for (const ControlPoint &p : points)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(p.from[k]) || !std::isfinite(p.to[k]))
                throw MotionError("control point on line " + std::to_string(p.line) + " has a number that is not finite");

    const Vec muFrom = centroid(points, false), muTo = centroid(points, true);
    const Eigen::Matrix3Xd A = centred(points, muFrom, false), B = centred(points, muTo, true);

    // The spread of the `from` points: its singular values say how many
    // dimensions they span.
    const Eigen::JacobiSVD<Eigen::Matrix3Xd> spread(A);
    const Vec sv = spread.singularValues();
    constexpr double flat = 1e-9;
    if (!(sv[1] > flat * sv[0]))
        throw MotionError("the control points' from coordinates lie on one line (or coincide): a rotation about that "
                          "line cannot be found");
    if (model == FitModel::affine && !(sv[2] > flat * sv[0]))
        throw MotionError("the control points' from coordinates lie in one plane: an affine fit needs points off it");

    FitResult r;
    r.model = model;
    Mat L;
    if (model == FitModel::affine) {
        // Least squares: A^T·L^T = B^T, solved by QR of the centred points.
        const Eigen::Matrix<double, Eigen::Dynamic, 3> At = A.transpose();
        const Eigen::Matrix<double, Eigen::Dynamic, 3> Bt = B.transpose();
        L = At.colPivHouseholderQr().solve(Bt).transpose();
        r.scale = std::cbrt(L.determinant());
        // Polar decomposition L = R·S from L = U·Σ·Vᵀ: R = U·Vᵀ, S = V·Σ·Vᵀ.
        // When U·Vᵀ would mirror, the mirror goes into S instead (its
        // smallest principal scale changes sign), so that R is a rotation.
        const Eigen::JacobiSVD<Mat> svd(L, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Vec s(1, 1, 1);
        if (svd.matrixU().determinant() * svd.matrixV().determinant() < 0) s[2] = -1;
        const Vec principal = svd.singularValues().cwiseProduct(s);
        const Mat R = svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose();
        const Mat S = svd.matrixV() * principal.asDiagonal() * svd.matrixV().transpose();
        for (int i = 0; i < 3; ++i) {
            r.principalScales[i] = principal[i];
            for (int j = 0; j < 3; ++j) {
                r.rotation[i][j] = R(i, j);
                r.stretch[i][j] = S(i, j);
            }
        }
        r.anglesDegrees = angles_of(R);
    } else {
        const Mat sigma = B * A.transpose() / static_cast<double>(n);
        const Eigen::JacobiSVD<Mat> svd(sigma, Eigen::ComputeFullU | Eigen::ComputeFullV);
        Vec s(1, 1, 1);
        // Guard against a reflection: the best proper rotation flips the
        // axis of the smallest singular value instead.
        if (svd.matrixU().determinant() * svd.matrixV().determinant() < 0) s[2] = -1;
        const Mat R = svd.matrixU() * s.asDiagonal() * svd.matrixV().transpose();
        double c = 1;
        if (model == FitModel::similarity) {
            const double varianceFrom = A.squaredNorm() / static_cast<double>(n);
            c = svd.singularValues().dot(s) / varianceFrom;
        }
        L = c * R;
        r.scale = c;
        for (int i = 0; i < 3; ++i) {
            r.principalScales[i] = c;
            r.stretch[i][i] = c;
            for (int j = 0; j < 3; ++j) r.rotation[i][j] = R(i, j);
        }
        r.anglesDegrees = angles_of(R);
    }
    for (int i = 0; i < 3; ++i) {
        long double t = muTo[i];
        for (int j = 0; j < 3; ++j) {
            r.motion.L[i][j] = L(i, j);
            t -= static_cast<long double>(L(i, j)) * muFrom[j];
        }
        r.motion.t[i] = static_cast<double>(t);
    }
    r.translation = r.motion.t;

    long double sumSquares = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Residual res;
        long double squared = 0;
        for (int i = 0; i < 3; ++i) {
            long double v = static_cast<long double>(r.motion.t[i]) - points[k].to[i];
            for (int j = 0; j < 3; ++j) v += static_cast<long double>(r.motion.L[i][j]) * points[k].from[j];
            res.vector[i] = static_cast<double>(v);
            squared += v * v;
        }
        res.length = static_cast<double>(std::sqrt(squared));
        sumSquares += squared;
        if (res.length > r.largest || k == 0) {
            r.largest = res.length;
            r.largestIndex = k;
        }
        r.residuals.push_back(res);
    }
    r.rms = static_cast<double>(std::sqrt(sumSquares / static_cast<long double>(n)));
    return r;
}

}  // namespace tessvane::motion
