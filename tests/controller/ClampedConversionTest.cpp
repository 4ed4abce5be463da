// Doubles into integers: rounding half away from zero or truncating, and never undefined
// behaviour for values that are huge, infinite or not numbers.

#include "controller/ClampedConversion.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <limits>

using namespace kd;

TEST(ClampedConversion, RoundsAndTruncatesWithinTheRange) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int maxInt = std::numeric_limits<int>::max();
    constexpr int minInt = std::numeric_limits<int>::min();
    const struct {
        double v;
        int rounded, truncated;
    } cases[] = {
        {2.5, 3, 2},    {-2.5, -3, -2},          {2.49, 2, 2},           {-0.4, 0, 0},
        {nan, minInt, minInt}, {inf, maxInt, maxInt}, {-inf, minInt, minInt}, {1e300, maxInt, maxInt},
        {2147483647.4, maxInt, maxInt}, {-2147483648.6, minInt, minInt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(clamped::roundHalfAway<int>(c.v), c.rounded) << c.v;
        EXPECT_EQ(clamped::truncate<int>(c.v), c.truncated) << c.v;
    }
    EXPECT_EQ(clamped::roundHalfAway<int>(nan, 1), 1);
    EXPECT_EQ(clamped::roundHalfAway<int>(0.2, 1), 1);
    EXPECT_EQ(clamped::roundHalfAway<qint64>(1e19), std::numeric_limits<qint64>::max());
    EXPECT_EQ(clamped::roundHalfAway<qint64>(-9.3e18), std::numeric_limits<qint64>::min());
}
