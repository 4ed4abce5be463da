#include "views/PairCountdown.h"

#include <cmath>
#include <limits>

namespace kd {

PairCountdown PairCountdown::of(const std::optional<PairCode> &code, qint64 nowMs, qint64 tickMs) {
    if (!code) return {};
    const double reference = double(std::max(nowMs, tickMs)) / 1000.0;
    const double remaining = code->exp / 1000.0 - reference;
    // A time that is not a number cannot be trusted to be valid.
    if (!(remaining > 0)) return {Phase::expired, 0};
    const double count = std::trunc((remaining + 59) / 60);
    // 2^63: the first count a qint64 cannot hold; a link that far off shows the largest.
    constexpr double kEnd = 9223372036854775808.0;
    const qint64 minutes = count >= kEnd ? std::numeric_limits<qint64>::max() : qint64(count);
    return {Phase::valid, std::max<qint64>(1, minutes)};
}

QString PairCountdown::title() const {
    return phase == Phase::expired ? QStringLiteral("這張碼過期了") : QStringLiteral("用手機掃一下");
}

QString PairCountdown::detail() const {
    switch (phase) {
    case Phase::waiting: return QStringLiteral(" ");
    case Phase::expired: return QStringLiteral("為了安全，每張只能用 15 分鐘。");
    case Phase::valid: break;
    }
    return QStringLiteral("還有 ") + QString::number(minutes) + QStringLiteral(" 分鐘，只能用一次");
}

}  // namespace kd
