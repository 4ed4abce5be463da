#include "controller/HIDMouseJitterFilter.h"

namespace kd {

bool HIDMouseJitterFilter::recordMove(double, double, qint64) { return false; }
void HIDMouseJitterFilter::reset() {
    accumulatedDistance = 0;
    lastMoveAt.reset();
}

}  // namespace kd
