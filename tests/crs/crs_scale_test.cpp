#include "crs_scale.h"

#include <gtest/gtest.h>

using namespace tessvane::crs;

namespace {

TEST(CrsScale, KeepsTheResolutionInTheNewUnit) {
    using U = AxisUnit;
    struct Case {
        std::array<double, 3> in;
        U from, to;
        std::array<double, 3> out;
    };
    const std::vector<Case> cases = {
        {{0.01, 0.01, 0.01}, U::metre, U::internationalFoot, {0.01, 0.01, 0.01}},
        {{0.001, 0.001, 0.01}, U::usSurveyFoot, U::metre, {0.001, 0.001, 0.01}},
        {{0.01, 0.01, 0.001}, U::metre, U::degree, {1e-7, 1e-7, 0.001}},
        {{1e-7, 1e-7, 0.01}, U::degree, U::metre, {0.01, 0.01, 0.01}},
        {{1e-7, 1e-7, 0.01}, U::degree, U::internationalFoot, {0.01, 0.01, 0.01}},
        {{1e-9, 1e-9, 0.001}, U::degree, U::metre, {0.0001, 0.0001, 0.001}},
        {{1e-8, 1e-8, 0.01}, U::degree, U::degree, {1e-8, 1e-8, 0.01}},
        {{0.25, 0.25, 0.25}, U::none, U::metre, {0.25, 0.25, 0.25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(unit_name(c.from)) + " to " + unit_name(c.to));
        EXPECT_EQ(propose_scale(c.in, c.from, c.to), c.out);
    }
}

}  // namespace
