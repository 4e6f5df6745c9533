// The steps motions are built from: the EPSG worked examples, turns about
// axes, scales and pivots, the vertical turn-and-shift against the kernel it
// mirrors, and composing, undoing and refusing affine motions.
#include "motion/affine.h"
#include "motion/motion_error.h"
#include "motion_oracle.h"
#include "motion/steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tessvane::motion {
namespace {

void expect_near(const Point3 &got, const Point3 &want, double tolerance) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << "axis " << k;
}

TEST(Helmert, EpsgWorkedExampleWgs72ToWgs84) {
    // Position vector (EPSG 9606): tZ = +4.5 m, rZ = +0.554", dS = +0.219 ppm;
    // the coordinate frame twin (9607) writes rZ = -0.554" for the same motion.
    const Point3 from{3657660.66, 255768.55, 5201382.11}, to{3657660.78, 255778.43, 5201387.75};
    Helmert pv;
    pv.tz = 4.5, pv.rz = 0.554, pv.ppm = 0.219;
    Helmert cf = pv;
    cf.rz = -0.554;
    cf.convention = HelmertConvention::coordinate_frame;
    // The published X (.78) lies 6 mm from what the method's own formula
    // gives (.774); Y and Z agree to their two decimals.
    const double rz = 0.554 * M_PI / (180 * 3600), k = 1 + 0.219e-6;
    for (const Helmert &h : {pv, cf}) {
        const Point3 got = from_helmert(h).apply(from);
        expect_near(got, to, 0.01);
        EXPECT_NEAR(got[0], k * (from[0] - rz * from[1]), 1e-8);
        EXPECT_NEAR(got[1], 255778.43, 0.005);
        EXPECT_NEAR(got[2], 5201387.75, 0.005);
    }
    // The small-angle matrix itself, not an exact rotation.
    const Affine a = from_helmert(pv);
    EXPECT_DOUBLE_EQ(a.L[0][1], -k * rz);
    EXPECT_DOUBLE_EQ(a.L[1][0], k * rz);
    EXPECT_DOUBLE_EQ(a.L[0][0], k);
    EXPECT_EQ(a.t, (std::array<double, 3>{0, 0, 4.5}));
}

TEST(Helmert, WithAPivotTheRotationAndScaleActAboutIt) {
    Helmert h;
    h.tx = 1, h.ty = -2, h.tz = 3, h.rx = 10, h.ry = -20, h.rz = 30, h.ppm = 5;
    h.pivot = Point3{3800000.5, 600000.25, 5000000.75};
    const Affine a = from_helmert(h);
    expect_near(a.apply(*h.pivot), {3800001.5, 599998.25, 5000003.75}, 1e-8);
    // Elsewhere: (1 + dS)·R·(X - P) + P + T, in exact arithmetic.
    const Point3 x{3800100.0, 599900.0, 5000050.0};
    const Point3 got = a.apply(x);
    const double r = M_PI / (180 * 3600), k = 1 + 5e-6;
    const double d[3] = {x[0] - (*h.pivot)[0], x[1] - (*h.pivot)[1], x[2] - (*h.pivot)[2]};
    const double R[3][3] = {{1, -30 * r, -20 * r}, {30 * r, 1, -10 * r}, {20 * r, 10 * r, 1}};
    for (int i = 0; i < 3; ++i) {
        const double want = k * (R[i][0] * d[0] + R[i][1] * d[1] + R[i][2] * d[2]) + (*h.pivot)[i] + (i == 0 ? 1 : i == 1 ? -2 : 3);
        EXPECT_NEAR(got[i], want, 1e-8);
    }
}

TEST(AxisTurns, RightHandedInTheOrderWrittenAboutThePivot) {
    struct Case {
        std::vector<AxisTurn> turns;
        Point3 pivot, from, to;
    };
    const Case cases[] = {
        {{{2, 90}}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{{0, 90}}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{{1, 90}}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
        {{{0, 90}, {2, 90}}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{{0, 90}, {2, 90}}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{{2, 90}, {0, 90}}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {{{2, -270}}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{{2, 180}}, {10, 20, 0}, {11, 20, 5}, {9, 20, 5}},
        {{{2, 45}}, {0, 0, 0}, {1, 0, 0}, {M_SQRT1_2, M_SQRT1_2, 0}},
    };
    for (const Case &c : cases) expect_near(from_axis_turns(c.turns, c.pivot).apply(c.from), c.to, 1e-15);
    // Quarter turns are exact.
    const Affine quarter = from_axis_turns({{0, 90}, {1, -180}, {2, 450}}, {4e6, 4e6, 4e6});
    for (const auto &row : quarter.L)
        for (double v : row) EXPECT_TRUE(v == 0 || v == 1 || v == -1);
    EXPECT_THROW(from_axis_turns({{3, 10}}, {0, 0, 0}), MotionError);
    EXPECT_THROW(from_axis_turns({{0, NAN}}, {0, 0, 0}), MotionError);
}

TEST(UniformScale, AboutThePivot) {
    const Affine a = from_uniform_scale(2, {100, 200, 300});
    expect_near(a.apply({101, 199, 310}), {102, 198, 320}, 0);
    EXPECT_THROW(from_uniform_scale(0, {0, 0, 0}), MotionError);
    EXPECT_THROW(from_uniform_scale(-1, {0, 0, 0}), MotionError);
    EXPECT_THROW(from_uniform_scale(1, {0, INFINITY, 0}), MotionError);
}

TEST(TurnAndShift, TheKernelsOwnCosinesAndTheSameMotion) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> angle(-360, 360), shift(-1000, 1000);
    for (int trial = 0; trial < 50; ++trial) {
        VerticalTurn m;
        m.angle = trial == 0 ? 0 : angle(rng);
        m.rotCenterX = 512000 + shift(rng), m.rotCenterY = 5400000 + shift(rng);
        m.transX = shift(rng), m.transY = shift(rng), m.transZ = shift(rng);
        const Affine a = from_turn_and_shift(m);
        Quantisation geo;
        geo.scale[0] = geo.scale[1] = geo.scale[2] = 0.001;
        geo.offset[0] = 512000, geo.offset[1] = 5400000, geo.offset[2] = 0;
        const RecordTurn t = make_record_turn(m, geo);
        EXPECT_EQ(a.L[0][0], t.cosTheta);
        EXPECT_EQ(a.L[0][1], t.sinTheta);
        EXPECT_EQ(a.L[1][0], t.sinMinusTheta);
        EXPECT_EQ(a.L[1][1], t.cosTheta);
        const MovedPoint p = move_point(t, 123456, -654321, 1000);
        const Point3 x{512000 + 123.456, 5400000 - 654.321, 1.0};
        expect_near(a.apply(x), {p.x, p.y, p.z}, 1e-8);
    }
    VerticalTurn shiftOnly;
    shiftOnly.transX = 1.5, shiftOnly.rotCenterX = 1e6;  // the centre is ignored without a turn
    EXPECT_TRUE(is_translation(from_turn_and_shift(shiftOnly)));
    EXPECT_EQ(from_turn_and_shift(shiftOnly).t, (std::array<double, 3>{1.5, 0, 0}));
}

TEST(AffineAlgebra, ComposeInvertAndTell) {
    const Affine turn = from_axis_turns({{0, 12}, {2, -40}}, {4e6, 1e6, 4.5e6});
    const Affine scale = from_uniform_scale(1.00002, {4e6, 1e6, 4.5e6});
    const Affine both = compose(turn, scale);
    const Point3 x{4000123.25, 1000456.5, 4500789.75};
    expect_near(both.apply(x), scale.apply(turn.apply(x)), 1e-8);
    expect_near(invert(both).apply(both.apply(x)), x, 1e-8);
    const Affine none = compose(turn, invert(turn));
    expect_near(none.apply(x), x, 1e-8);
    EXPECT_NEAR(determinant(turn), 1, 1e-15);
    EXPECT_NEAR(determinant(scale), std::pow(1.00002, 3), 1e-14);
    EXPECT_TRUE(is_identity(Affine::identity()));
    Affine shifted;
    shifted.t = {0, 0, 1};
    EXPECT_TRUE(is_translation(shifted));
    EXPECT_FALSE(is_identity(shifted));
    EXPECT_FALSE(is_translation(turn));

    Affine flat;
    flat.L = {{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}};
    EXPECT_THROW(invert(flat), MotionError);
    Affine nan;
    nan.t[1] = NAN;
    EXPECT_THROW(invert(nan), MotionError);
}

TEST(MatrixStep, SixteenOrTwelveNumbersRowByRow) {
    const double sixteen[] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    const Affine a = from_matrix(sixteen);
    expect_near(a.apply({1, 0, 0}), {10, 21, 30}, 0);
    EXPECT_EQ(from_matrix(std::span(sixteen, 12)).L, a.L);
    struct Refusal {
        std::vector<double> numbers;
        const char *why;
    };
    const Refusal refusals[] = {
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}, "last row"},
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1}, "last row"},
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "singular"},
        {{1, 2, 3, 0, 2, 4, 6, 0, 1, 1, 1, 0}, "singular"},
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, INFINITY}, "finite"},
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "16 numbers"},
    };
    for (const Refusal &r : refusals) {
        try {
            from_matrix(r.numbers);
            ADD_FAILURE() << "accepted: " << r.why;
        } catch (const MotionError &e) {
            EXPECT_NE(std::string(e.what()).find(r.why), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tessvane::motion
