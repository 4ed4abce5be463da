#pragma once
// The window manager's clients as a window list, read straight from the X server for the
// accessibility tests: front to back from _NET_CLIENT_LIST_STACKING, with each client's
// process, title and client area on the root window.

#include "platform/WindowList.h"
#include "platform/x11/X11Connection.h"

#include <functional>

namespace kd::test {

class StackingWindowList final : public WindowList {
public:
    explicit StackingWindowList(x11::X11Connection &x) : x_(x) {}

    // Changes what is listed (a test's odd desktop).
    std::function<void(std::vector<WindowInfo> &)> edit;

    std::optional<std::vector<WindowInfo>> all() const override;
    std::optional<std::vector<WindowInfo>> onScreen() const override;
    std::optional<std::vector<WindowInfo>> onScreenAbove(quint32 window) const override;
    std::optional<std::vector<WindowInfo>> single(quint32 window) const override;
    std::vector<QRectF> displayBounds() const override;
    QPointF mouseLocation() const override { return {}; }

private:
    x11::X11Connection &x_;
};

}  // namespace kd::test
