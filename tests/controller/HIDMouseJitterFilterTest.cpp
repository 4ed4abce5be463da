// Pointer jitter against real movement: a chain of moves, each within 0.45 s of the last,
// counts once it reaches 28 points.

#include "controller/HIDMouseJitterFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kd;

namespace {

struct Move {
    double dx, dy;
    qint64 atMs;
    bool fires;
};

}  // namespace

TEST(HIDMouseJitterFilter, ChainsMovesWithinTheWindow) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *why;
        std::vector<Move> moves;
    } cases[] = {
        {"9+9+9 is short, one more point reaches 28",
         {{9, 0, 0, false}, {0, 9, 200, false}, {-9, 0, 400, false}, {1, 0, 600, true}}},
        {"10+10+10 fires on the third", {{10, 0, 0, false}, {10, 0, 300, false}, {0, -10, 600, true}}},
        {"a pause over 0.45 s starts again", {{20, 0, 0, false}, {20, 0, 500, false}, {7, 0, 900, false}}},
        {"a pause of exactly 0.45 s keeps the chain", {{20, 0, 0, false}, {8, 0, 450, true}}},
        {"a slow chain keeps adding up", {{7, 0, 0, false}, {7, 0, 400, false}, {7, 0, 800, false}, {7, 0, 1200, true}}},
        {"diagonal moves count their length", {{12, 16, 0, false}, {6, 8, 100, true}}},  // 20 + 10
        {"non-finite moves add nothing but keep the chain alive",
         {{20, 0, 0, false}, {nan, 1, 400, false}, {inf, 0, 800, false}, {8, 0, 1200, true}}},
        {"a zero move keeps the chain alive", {{20, 0, 0, false}, {0, 0, 400, false}, {8, 0, 800, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        HIDMouseJitterFilter f;
        for (const auto &m : c.moves) EXPECT_EQ(f.recordMove(m.dx, m.dy, m.atMs), m.fires) << "at " << m.atMs;
        EXPECT_EQ(f.lastMoveAt, c.moves.back().atMs);
    }
}

TEST(HIDMouseJitterFilter, ResetForgetsTheChainButKeepsItsSettings) {
    HIDMouseJitterFilter f;
    f.thresholdPoints = 5;
    f.windowSeconds = 2;
    EXPECT_FALSE(f.recordMove(4, 0, 0));
    f.reset();
    EXPECT_EQ(f.accumulatedDistance, 0);
    EXPECT_FALSE(f.lastMoveAt);
    EXPECT_EQ(f.thresholdPoints, 5);
    EXPECT_EQ(f.windowSeconds, 2);
    EXPECT_FALSE(f.recordMove(4, 0, 100));
    EXPECT_TRUE(f.recordMove(1, 0, 1900));  // within the 2 s window set above
    HIDMouseJitterFilter g;
    EXPECT_NE(f, g);
    f = g;
    EXPECT_EQ(f, g);
}
