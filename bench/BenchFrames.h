#pragma once
// The frames the benchmarks encode, drawn once per process and shared.

#include <QImage>

namespace kd::bench {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1440;
// The quality a stream starts at when the phone names none.
constexpr double kStreamQuality = 0.62;

// Looks like a desktop application: flat panels, lines of text, a table and a few photos.
const QImage &uiFrame();
// Random pixels, the worst case for the encoder.
const QImage &noiseFrame();

}  // namespace kd::bench
