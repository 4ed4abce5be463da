#pragma once
// The window list of an X11 desktop: the window manager's client windows, front to back
// as it stacks them (_NET_CLIENT_LIST_STACKING), each numbered by its X window id. Bounds
// are the client area in root pixels, the window manager's frame left out: what is
// captured and tapped. Desktop windows are left out of every answer.

#include "platform/WindowList.h"
#include "platform/x11/X11AppResolver.h"
#include "platform/x11/X11ManagedWindows.h"

namespace kd::x11 {

class X11WindowList final : public WindowList {
public:
    // Layers, as the controller tells ordinary windows from those floating in front.
    static constexpr int kFloatingLayer = 3;   // above-state and splash windows
    static constexpr int kDockLayer = 20;      // panels and docks
    static constexpr int kNoticeLayer = 25;    // notifications
    static constexpr int kMenuLayer = 101;     // menus, tooltips, drag icons

    X11WindowList(X11Connection &x, X11ManagedWindows &windows, X11AppResolver &apps)
        : x_(x), windows_(windows), apps_(apps) {}

    std::optional<std::vector<WindowInfo>> all() const override;
    std::optional<std::vector<WindowInfo>> onScreen() const override;
    std::optional<std::vector<WindowInfo>> onScreenAbove(quint32 window) const override;
    std::optional<std::vector<WindowInfo>> single(quint32 window) const override;
    // The RandR monitors, the primary one first; the whole screen without them.
    std::vector<QRectF> displayBounds() const override;
    QPointF mouseLocation() const override;

    // The layer of a window; none for a desktop window, which is never listed.
    static std::optional<int> layerOf(const ManagedWindow &w);

private:
    std::optional<std::vector<WindowInfo>> entries(const std::optional<ManagedWindows> &windows) const;

    X11Connection &x_;
    X11ManagedWindows &windows_;
    X11AppResolver &apps_;
};

}  // namespace kd::x11
