#pragma once
// Rules that tell the window list's stand-ins from real windows: untitled off-screen
// backing windows, and the small thumbnails a Stage Manager style strip shows at the left
// edge of a display. Frames are in screen points, origin at the top left of the main
// display. Nothing here keeps state.

#include "windows/WindowServerFrame.h"

#include <QRectF>
#include <QString>

#include <vector>

namespace kd {

class WindowList;

class WindowStageGeometry {
public:
    WindowStageGeometry() = delete;

    // A window at most this large may be a strip thumbnail.
    static constexpr double kSmallMaxWidth = 320;
    static constexpr double kSmallMaxHeight = 260;
    // Right edge at most this far right of the display's left edge: strip.
    static constexpr double kStripMaxRightEdge = 96;
    // Otherwise a left edge at most this far right of it: strip.
    static constexpr double kStripMaxLeftEdge = 64;
    // A right edge further than this left of the display's left edge: no strip.
    static constexpr double kStripFarLeft = 320;

    // Used when the system reports no usable display.
    static QRectF fallbackDisplay() { return QRectF(0, 0, 1920, 1080); }

    // True exactly when the window is off screen, its title is blank and it is not a
    // minimised window (which is off screen too, and stays listed).
    static bool isUntitledOffscreenBackingWindow(bool onScreen, const QString &title, bool isMinimizedAXWindow);

    // The rows without an application's small windows (at most 320 x 260 points) that
    // repeat the title of one of its larger windows or merely show the application's name;
    // order kept.
    static std::vector<MacWindowInfo> filterAndDeduplicateAppWindows(const std::vector<MacWindowInfo> &rows);

    // The displays with a positive size, in the system's order; the fallback display when
    // none remains.
    static std::vector<QRectF> currentDisplayBounds(const WindowList &windows);

    // Whether `frame` lies where a strip thumbnail sits, judged against the display holding
    // its centre (else the nearest one; the fallback when `displayBounds` is empty).
    static bool isStageManagerStripFrame(const QRectF &frame, const std::vector<QRectF> &displayBounds);
};

}  // namespace kd
