#pragma once
// How far a picture a test got lies from the one it expected, for the captures and frames
// that pass through a lossy step (scaling, JPEG) and so never match to the pixel.

#include <QImage>

namespace kd::test {

// The mean absolute difference per colour channel (0 to 255) of `a`, scaled to `b`'s size
// first, and `b`; a huge value when either is null.
double meanDifference(const QImage &a, const QImage &b);

}  // namespace kd::test
