// The one strict reading of numbers written as text: what it takes, to
// which double, and what it refuses, as tables.
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tessvane {
namespace {

TEST(NumberText, DecimalNumbersReadToTheNearestDouble) {
    const struct {
        const char *text;
        double value;
    } accepted[] = {
        {"5", 5},
        {"-5", -5},
        {"+5", 5},
        {"0", 0},
        {"007", 7},
        {"2.5", 2.5},
        {"-0.125", -0.125},
        {"+3.10", 3.1},
        {"5.", 5},
        {".5", 0.5},
        {"-.5", -0.5},
        {"5e2", 500},
        {"5E2", 500},
        {"1e+3", 1000},
        {"1.5e-3", 0.0015},
        {".5e1", 5},
        {"5.e1", 50},
        {"0.1", 0.1},
        {"512000.5", 512000.5},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"1e-400", 0},  // below every double: zero
    };
    for (const auto &a : accepted) {
        SCOPED_TRACE(a.text);
        EXPECT_TRUE(decimal_shape(a.text));
        const auto value = decimal_number(a.text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, a.value);
    }
    // The sign of a zero is kept, also of one too small for a double.
    for (const char *text : {"-0", "-0.0", "-1e-400", "-0.000001e-330"}) {
        SCOPED_TRACE(text);
        const auto value = decimal_number(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, 0.0);
        EXPECT_TRUE(std::signbit(*value));
    }
}

TEST(NumberText, AnythingElseIsNoDecimalNumber) {
    const char *refused[] = {
        "", " ", " 5", "5 ", "\t5", "5\n", "5 5", "+", "-", ".", "+.", "-.e1", "e5", "5e", "5e+", "5e-",
        "5.5.5", "5..", "--5", "+-5", "5-", "1,5", "12abc", "1.5m", "five",
        "0x1p3", "0x10", "0X1P3", "1p3", "inf", "-inf", "+inf", "infinity", "INF", "nan", "NAN", "-nan", "nan(1)",
        "\xef\xbc\x95",  // a full-width digit
    };
    for (const char *text : refused) {
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_FALSE(decimal_shape(text));
        EXPECT_FALSE(decimal_number(text).has_value());
    }
    // The right form, beyond every finite double.
    for (const char *text : {"1e999", "-1e999", "1.8e308", "1000000e303", "1e99999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(decimal_shape(text));
        EXPECT_FALSE(decimal_number(text).has_value());
    }
}

TEST(NumberText, WholeNumbersAreDigitsThatFit64Bits) {
    const struct {
        const char *text;
        std::uint64_t value;
    } accepted[] = {
        {"0", 0}, {"7", 7}, {"007", 7}, {"128", 128}, {"10000000", 10'000'000},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto &a : accepted) {
        SCOPED_TRACE(a.text);
        EXPECT_EQ(whole_number(a.text), std::optional<std::uint64_t>(a.value));
    }
    for (const char *text : {"", " 5", "5 ", "+5", "-5", "5.", "5.0", "5e2", "0x10", "inf", "nan", "1,000",
                             "18446744073709551616", "99999999999999999999999"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_FALSE(whole_number(text).has_value());
    }
}

}  // namespace
}  // namespace tessvane
