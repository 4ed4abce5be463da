#pragma once
// How long a pairing link has left, as the pairing card tells it: waiting without a link,
// valid with a whole number of minutes (at least 1, rounded up), or expired. Measured
// from the later of the last poll and the card's own clock tick.

#include "client/Replies.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace kd {

struct PairCountdown {
    enum class Phase { waiting, valid, expired };

    Phase phase = Phase::waiting;
    // The minutes shown while valid; 0 otherwise.
    qint64 minutes = 0;

    // `nowMs` and `tickMs`: the last poll's time and the card's tick, epoch milliseconds.
    static PairCountdown of(const std::optional<PairCode> &code, qint64 nowMs, qint64 tickMs);

    QString title() const;
    // The line under the steps; a single blank while waiting, which keeps its height.
    QString detail() const;

    bool operator==(const PairCountdown &) const = default;
};

}  // namespace kd
