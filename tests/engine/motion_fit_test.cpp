// Motions fitted to control points: a known similarity recovered from noisy
// points within the noise, exact recovery without noise, no reflections, and
// the point sets a model cannot be fitted to.
#include "motion/fit.h"
#include "motion/motion_error.h"
#include "motion/steps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tessvane::motion {
namespace {

std::vector<ControlPoint> control_points(const Affine &truth, std::mt19937_64 &rng, int count, double noise,
                                         const Point3 &near) {
    std::uniform_real_distribution<double> spread(-800, 800);
    std::normal_distribution<double> error(0, noise);
    std::vector<ControlPoint> points;
    for (int k = 0; k < count; ++k) {
        ControlPoint p;
        p.line = k + 1;
        p.from = {near[0] + spread(rng), near[1] + spread(rng), near[2] + spread(rng) / 10};
        p.to = truth.apply(p.from);
        for (double &v : p.to) v += noise > 0 ? error(rng) : 0;
        points.push_back(p);
    }
    return points;
}

TEST(Fit, RecoversASimilarityWithinTheNoise) {
    std::mt19937_64 rng(23);
    const Point3 utm{512000, 5400000, 150};
    Helmert h;
    h.tx = 12.5, h.ty = -7.25, h.tz = 0.8, h.rx = 2.0, h.ry = -3.0, h.rz = 40.0, h.ppm = 25;
    h.pivot = utm;
    const Affine truth = from_helmert(h);
    const double noise = 0.005;
    const auto points = control_points(truth, rng, 12, noise, utm);
    const FitResult fit = fit_motion(points, FitModel::similarity);
    EXPECT_LT(fit.rms, 2 * noise);
    EXPECT_GT(fit.rms, 0.2 * noise);
    EXPECT_NEAR(fit.scale, 1 + 25e-6, 1e-5);
    EXPECT_NEAR(fit.anglesDegrees[2], 40.0 / 3600, 2.0 / 3600);
    ASSERT_EQ(fit.residuals.size(), points.size());
    double largest = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point3 got = fit.motion.apply(points[k].from), want = truth.apply(points[k].from);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 3 * noise);
        largest = std::max(largest, fit.residuals[k].length);
        EXPECT_NEAR(fit.residuals[k].length, std::hypot(fit.residuals[k].vector[0], fit.residuals[k].vector[1],
                                                        fit.residuals[k].vector[2]), 1e-12);
    }
    EXPECT_EQ(fit.largest, largest);
    EXPECT_EQ(fit.residuals[fit.largestIndex].length, largest);
}

TEST(Fit, ExactWithoutNoiseForEachModel) {
    std::mt19937_64 rng(29);
    const Point3 geocentric{4100000, 1200000, 4700000};
    const Affine rigid = from_axis_turns({{0, 1.5}, {1, -2.25}, {2, 30}}, geocentric);
    Affine general = rigid;
    general.L[0][1] += 0.01, general.L[2][0] -= 0.02, general.L[1][1] *= 1.001;
    const struct {
        FitModel model;
        Affine truth;
    } cases[] = {{FitModel::rigid, rigid},
                 {FitModel::similarity, compose(rigid, from_uniform_scale(0.9999, geocentric))},
                 {FitModel::affine, general}};
    for (const auto &c : cases) {
        const FitResult fit = fit_motion(control_points(c.truth, rng, 6, 0, geocentric), c.model);
        EXPECT_LT(fit.rms, 1e-6);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(fit.motion.L[i][j], c.truth.L[i][j], 1e-9);
        if (c.model == FitModel::rigid) {
            EXPECT_EQ(fit.scale, 1);
            EXPECT_NEAR(fit.anglesDegrees[0], 1.5, 1e-9);
            EXPECT_NEAR(fit.anglesDegrees[1], -2.25, 1e-9);
            EXPECT_NEAR(fit.anglesDegrees[2], 30, 1e-9);
            // The angles rebuild the rotation.
            const auto rebuilt = axis_turns_matrix(
                {{0, fit.anglesDegrees[0]}, {1, fit.anglesDegrees[1]}, {2, fit.anglesDegrees[2]}});
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(rebuilt[i][j], fit.rotation[i][j], 1e-12);
        }
    }
}

TEST(Fit, NeverAReflection) {
    std::mt19937_64 rng(31);
    Affine mirror;
    mirror.L[0][0] = -1;  // x mirrored: no rotation does it
    mirror.L[0][1] = 0.05;
    for (FitModel model : {FitModel::rigid, FitModel::affine}) {
        const FitResult fit = fit_motion(control_points(mirror, rng, 8, 0, {0, 0, 0}), model);
        Affine rotation;
        rotation.L = fit.rotation;
        EXPECT_NEAR(determinant(rotation), 1, 1e-12);
        if (model != FitModel::affine) continue;
        // The affine fit keeps the mirror, in its stretch: rotation·stretch
        // is the motion, the stretch symmetric with one principal scale below 0.
        Affine stretch;
        stretch.L = fit.stretch;
        const Affine whole = compose(stretch, rotation);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(whole.L[i][j], mirror.L[i][j], 1e-12) << i << "," << j;
                EXPECT_NEAR(fit.stretch[i][j], fit.stretch[j][i], 1e-12) << i << "," << j;
            }
        EXPECT_GT(fit.principalScales[1], 0);
        EXPECT_LT(fit.principalScales[2], 0);
        EXPECT_NEAR(fit.principalScales[0] * fit.principalScales[1] * fit.principalScales[2], -1, 1e-12);
    }
}

TEST(Fit, RefusesWhatCannotBeFitted) {
    auto row = [](Point3 from) {
        ControlPoint p;
        p.from = from;
        p.to = from;
        return p;
    };
    const std::vector<ControlPoint> two{row({0, 0, 0}), row({1, 0, 0})};
    const std::vector<ControlPoint> line{row({5e5, 5e6, 0}), row({5e5 + 1, 5e6 + 2, 3}), row({5e5 + 2, 5e6 + 4, 6}),
                                         row({5e5 + 3, 5e6 + 6, 9})};
    const std::vector<ControlPoint> same{row({1, 2, 3}), row({1, 2, 3}), row({1, 2, 3})};
    const std::vector<ControlPoint> plane{row({0, 0, 0}), row({1, 0, 0}), row({0, 1, 0}), row({1, 1, 0}),
                                          row({2, 3, 0})};
    std::vector<ControlPoint> infinite = plane;
    infinite[2].to[1] = INFINITY;
    const struct {
        const std::vector<ControlPoint> &points;
        FitModel model;
        const char *message;
    } cases[] = {
        {two, FitModel::rigid, "at least 3"},   {two, FitModel::similarity, "at least 3"},
        {plane, FitModel::affine, "one plane"}, {line, FitModel::rigid, "one line"},
        {line, FitModel::affine, "one line"},   {same, FitModel::similarity, "one line"},
        {std::vector<ControlPoint>(plane.begin(), plane.begin() + 3), FitModel::affine, "at least 4"},
        {infinite, FitModel::rigid, "not finite"},
    };
    for (const auto &c : cases) {
        try {
            fit_motion(c.points, c.model);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const MotionError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(fit_motion(plane, FitModel::rigid));  // a plane is enough for a rotation
}

}  // namespace
}  // namespace tessvane::motion
