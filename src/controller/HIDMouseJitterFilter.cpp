#include "controller/HIDMouseJitterFilter.h"

#include <cmath>

namespace kd {

bool HIDMouseJitterFilter::recordMove(double deltaX, double deltaY, qint64 atMs) {
    // A pause of exactly the window keeps the chain.
    if (!lastMoveAt || double(atMs - *lastMoveAt) / 1000.0 > windowSeconds) accumulatedDistance = 0;
    lastMoveAt = atMs;
    const double distance = std::hypot(deltaX, deltaY);
    if (std::isfinite(distance) && distance > 0) accumulatedDistance += distance;
    return accumulatedDistance >= thresholdPoints;
}

void HIDMouseJitterFilter::reset() {
    accumulatedDistance = 0;
    lastMoveAt.reset();
}

}  // namespace kd
