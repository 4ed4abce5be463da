#pragma once
// Doubles into integers without undefined behaviour: sizes from window frames and numbers
// from the phone may be huge, infinite or not numbers at all.

#include <cmath>
#include <limits>

namespace kd::clamped {

// `v` rounded half away from zero, within lo...hi; a value that is not a number gives lo.
template <class I>
I roundHalfAway(double v, I lo = std::numeric_limits<I>::min(), I hi = std::numeric_limits<I>::max()) {
    if (std::isnan(v)) return lo;
    const double r = std::round(v);
    if (r <= double(lo)) return lo;
    if (r >= double(hi)) return hi;
    return I(r);
}

// `v` truncated toward zero, within lo...hi; a value that is not a number gives lo.
template <class I>
I truncate(double v, I lo = std::numeric_limits<I>::min(), I hi = std::numeric_limits<I>::max()) {
    if (std::isnan(v)) return lo;
    const double t = std::trunc(v);
    if (t <= double(lo)) return lo;
    if (t >= double(hi)) return hi;
    return I(t);
}

}  // namespace kd::clamped
