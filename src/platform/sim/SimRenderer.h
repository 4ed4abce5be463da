#pragma once
// Draws a simulated window from its content (title, controls, their texts and focus), so
// that captured frames change when the application does.

#include "platform/sim/SimWorld.h"

#include <QImage>
#include <QSize>

namespace kd::sim {

class SimRenderer {
public:
    // The window scaled to fit `pixels`, centred on black; ARGB32 (BGRA in memory).
    // A null image when there is no such window.
    static QImage render(const SimWorld &world, quint32 window, QSize pixels);
    // The window's focused text control shows a blinking caret.
    static bool blinks(const SimWindow &window) { return window.caretBlinkMs.value_or(0) > 0; }
    // Its caret is on now: in the first half of every blink, counted on the world's clock.
    static bool caretShown(const SimWorld &world, const SimWindow &window) {
        return blinks(window) && (world.clock().monotonicMs() / *window.caretBlinkMs) % 2 == 0;
    }
};

}  // namespace kd::sim
