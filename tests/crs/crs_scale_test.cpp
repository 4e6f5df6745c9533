#include "crs/crs_scale.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessvane::crs;

namespace {

const GridUnits metres{false, 1.0, 1.0};
const GridUnits feet{false, 0.3048, 0.3048};
const GridUnits usFeet{false, 1200.0 / 3937.0, 1200.0 / 3937.0};
const GridUnits degrees{true, M_PI / 180.0, 1.0};

TEST(CrsScale, KeepsTheResolutionInTheNewUnit) {
    struct Case {
        const char *what;
        std::array<double, 3> in;
        GridUnits from, to;
        double latitude;
        std::array<double, 3> out;
    };
    const std::vector<Case> cases = {
        {"metres to feet keep the number: a finer step", {0.01, 0.01, 0.01}, metres, feet, 45, {0.01, 0.01, 0.01}},
        {"feet to metres: the number would be 3.3 times coarser", {0.01, 0.01, 0.01}, feet, metres, 45,
         {0.001, 0.001, 0.001}},
        {"US feet to metres", {0.001, 0.001, 0.01}, usFeet, metres, 45, {0.0001, 0.0001, 0.001}},
        {"US feet and feet share their numbers", {0.01, 0.01, 0.01}, usFeet, feet, 45, {0.01, 0.01, 0.01}},
        {"metres to degrees", {0.01, 0.01, 0.001}, metres, degrees, 45, {1e-7, 1e-7, 0.001}},
        {"millimetres to degrees", {0.001, 0.001, 0.001}, metres, degrees, 45, {1e-8, 1e-8, 0.001}},
        {"degrees to metres", {1e-7, 1e-7, 0.01}, degrees, metres, 0, {0.01, 0.01, 0.01}},
        {"degrees to metres far north: longitude's step is short", {1e-7, 1e-7, 0.01}, degrees, metres, 70,
         {0.001, 0.01, 0.01}},
        {"degrees to feet", {1e-7, 1e-7, 0.01}, degrees, feet, 0, {0.01, 0.01, 0.01}},
        {"fine degrees to metres", {1e-9, 1e-9, 0.001}, degrees, metres, 0, {0.0001, 0.0001, 0.001}},
        {"degrees stay degrees", {1e-8, 1e-8, 0.01}, degrees, degrees, 30, {1e-8, 1e-8, 0.01}},
        {"a unit that stays keeps any number", {0.25, 0.25, 0.0025}, metres, metres, 0, {0.25, 0.25, 0.0025}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = propose_scale(c.in, c.from, c.to, c.latitude);
        for (int axis = 0; axis < 3; ++axis) EXPECT_DOUBLE_EQ(out[axis], c.out[axis]) << "axis " << axis;
        // Never coarser on the ground than twice the input's step.
        const auto before = ground_steps(c.in, c.from, c.latitude), after = ground_steps(out, c.to, c.latitude);
        for (int axis = 0; axis < 3; ++axis) EXPECT_LE(after[axis], 2 * before[axis] * (1 + 1e-9));
    }
}

TEST(CrsScale, GroundStepOfDegreesShrinksWithLatitude) {
    const auto equator = ground_steps({1e-7, 1e-7, 0.01}, degrees, 0);
    const auto sixty = ground_steps({1e-7, 1e-7, 0.01}, degrees, 60);
    EXPECT_NEAR(equator[0], 0.0111319, 1e-6);
    EXPECT_NEAR(sixty[0], equator[0] / 2, 1e-9);
    EXPECT_DOUBLE_EQ(sixty[1], equator[1]);
    EXPECT_DOUBLE_EQ(sixty[2], 0.01);
}

}  // namespace
