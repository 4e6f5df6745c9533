// Scale factors and offsets: which ones the engine refuses, and the offsets
// it chooses when moved coordinates leave the old ones behind.
#include "format/quantisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessvane {
namespace {

TEST(CheckGeoreference, NamesTheFirstAxisThatCannotCarryItsValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double scale, offset;
        std::optional<QuantisationProblem::Kind> kind;
    };
    const Case cases[] = {
        {0.01, 500000, std::nullopt}, {-0.001, 0, std::nullopt}, {0, 0, QuantisationProblem::no_coordinates},
        {inf, 0, QuantisationProblem::no_coordinates}, {0.01, NAN, QuantisationProblem::no_coordinates},
        {0.01, 1e300, QuantisationProblem::too_coarse},
    };
    for (const Case &c : cases)
        for (int axis = 0; axis < 3; ++axis) {
            Quantisation quant;
            quant.scale[axis] = c.scale;
            quant.offset[axis] = c.offset;
            const auto problem = check_quantisation(quant);
            ASSERT_EQ(problem.has_value(), c.kind.has_value()) << c.scale << " " << c.offset;
            if (!problem) continue;
            EXPECT_EQ(problem->kind, *c.kind);
            EXPECT_EQ(problem->axis, axis);
        }
}

TEST(ChooseOffset, ARoundMultipleOfTheScaleNearTheMiddleThatFitsEverything) {
    struct Case {
        double low, high, scale, offset;
    };
    const Case cases[] = {
        {30'000'000.0, 30'001'000.0, 0.01, 30'000'000.0},   // 10^7 scale units = 100000
        {30'040'000.0, 30'041'000.0, 0.01, 30'000'000.0},
        {-30'041'000.0, -30'040'000.0, 0.01, -30'000'000.0},
        {1'000'000.0, 40'000'000.0, 0.01, 20'500'000.0},    // wide: 10^6 scale units
        {1'000'000.0, 40'000'000.0, -0.01, 20'500'000.0},   // a negative scale
        {12.3, 12.4, 0.001, 0.0},
    };
    for (const Case &c : cases) {
        const auto offset = choose_offset(c.low, c.high, c.scale);
        ASSERT_TRUE(offset.has_value()) << c.low;
        EXPECT_DOUBLE_EQ(*offset, c.offset) << c.low << ".." << c.high;
        EXPECT_TRUE(fits_offset(c.low, c.high, c.scale, *offset));
        const double units = *offset / c.scale;
        EXPECT_EQ(units, std::round(units)) << "a whole multiple of the scale factor";
    }
}

TEST(ChooseOffset, NothingWhenTheRangeIsTooWideForThirtyTwoBits) {
    EXPECT_FALSE(choose_offset(0.0, 50'000'000.0, 0.01).has_value());
    EXPECT_FALSE(choose_offset(0.0, NAN, 0.01).has_value());
    EXPECT_TRUE(choose_offset(0.0, 40'000'000.0, 0.01).has_value());
}

}  // namespace
}  // namespace tessvane
