// The pairing link's countdown: minutes rounded up, expiry, the later of the two clocks.

#include "views/PairCountdown.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kd;
using P = PairCountdown::Phase;

// The row names call now the poll and tick the tick. Time left is exp minus the larger of the two,
// rounded up to whole minutes: 841 s gives 15, 840 s gives 14. With now at t + 120 s and exp at t
// + 300 s, 180 s are left, so 3. Nothing left, even exactly 0, is expired, so a valid countdown
// shows at least 1.
TEST(PairCountdown, MinutesLeftFromTheLaterClock) {
    const qint64 t = 1'718'006'400'000;
    const struct {
        const char *name;
        // In milliseconds, and a double, so it can exceed a qint64. 6.0e20 does, yet divided by
        // 60000 it is 1e16, which fits; so the division has to come before the conversion. 1e300
        // and infinity stop at the largest qint64, and NaN counts as expired.
        double exp;
        qint64 now, tick;
        P phase;
        qint64 minutes;
    } cases[] = {
        {"exactly 60 s", t + 60'000.0, t, t, P::valid, 1},
        {"61 s", t + 61'000.0, t, t, P::valid, 2},
        {"half a second", t + 500.0, t, t, P::valid, 1},
        {"15 minutes", t + 900'000.0, t, t, P::valid, 15},
        {"a second over 14 minutes", t + 841'000.0, t, t, P::valid, 15},
        {"14 minutes to the second", t + 840'000.0, t, t, P::valid, 14},
        {"just passed", t - 1.0, t, t, P::expired, 0},
        {"expires now", double(t), t, t, P::expired, 0},
        {"the poll ahead of the tick", t + 300'000.0, t + 120'000, t, P::valid, 3},
        {"the tick ahead of the poll", t + 300'000.0, t, t + 120'000, P::valid, 3},
        {"expired by the tick alone", t + 60'000.0, t, t + 60'000, P::expired, 0},
        {"far beyond any count", 1e300, t, t, P::valid, std::numeric_limits<qint64>::max()},
        {"a count that fits", 6.0e20, 0, 0, P::valid, 10'000'000'000'000'000},
        {"no number at all", std::numeric_limits<double>::quiet_NaN(), t, t, P::expired, 0},
        {"infinitely far", std::numeric_limits<double>::infinity(), t, t, P::valid, std::numeric_limits<qint64>::max()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PairCountdown d = PairCountdown::of(PairCode{QStringLiteral("kd://pair/x"), c.exp}, c.now, c.tick);
        EXPECT_EQ(d.phase, c.phase);
        EXPECT_EQ(d.minutes, c.minutes);
    }
}

TEST(PairCountdown, Texts) {
    const PairCountdown waiting = PairCountdown::of(std::nullopt, 0, 0);
    EXPECT_EQ(waiting.phase, P::waiting);
    EXPECT_EQ(waiting.title(), QStringLiteral("用手機掃一下"));
    // One space, not an empty text, while there is no code.
    EXPECT_EQ(waiting.detail(), QStringLiteral(" "));
    const PairCountdown valid{P::valid, 12};
    EXPECT_EQ(valid.title(), QStringLiteral("用手機掃一下"));
    EXPECT_EQ(valid.detail(), QStringLiteral("還有 12 分鐘，只能用一次"));
    const PairCountdown expired{P::expired, 0};
    EXPECT_EQ(expired.title(), QStringLiteral("這張碼過期了"));
    EXPECT_EQ(expired.detail(), QStringLiteral("為了安全，每張只能用 15 分鐘。"));
}
