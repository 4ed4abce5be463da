#pragma once
// Tells the desktop user's real pointer movement from jitter: moves that follow each other
// within `windowSeconds` form one chain, and a chain of `thresholdPoints` counts as use.

#include <QtGlobal>

#include <optional>

namespace kd {

struct HIDMouseJitterFilter {
    double thresholdPoints = 28;
    double windowSeconds = 0.45;
    double accumulatedDistance = 0;
    std::optional<qint64> lastMoveAt;  // monotonic milliseconds of the chain's last move

    bool operator==(const HIDMouseJitterFilter &) const = default;

    // Counts one move at `atMs` (monotonic milliseconds); true once the chain has reached
    // the threshold. A pause longer than the window starts a new chain.
    bool recordMove(double deltaX, double deltaY, qint64 atMs);
    // Forgets the chain; keeps the threshold and the window.
    void reset();
};

}  // namespace kd
