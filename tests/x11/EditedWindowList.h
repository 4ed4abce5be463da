#pragma once
// A window list that answers what another one does, changed by the test where it says so
// (an odd desktop: a twin of a window).

#include "platform/WindowList.h"

#include <functional>

namespace kd::test {

class EditedWindowList final : public WindowList {
public:
    explicit EditedWindowList(const WindowList &real) : real_(real) {}

    std::function<void(std::vector<WindowInfo> &)> edit;

    std::optional<std::vector<WindowInfo>> all() const override { return edited(real_.all()); }
    std::optional<std::vector<WindowInfo>> onScreen() const override { return edited(real_.onScreen()); }
    std::optional<std::vector<WindowInfo>> onScreenAbove(quint32 window) const override {
        return edited(real_.onScreenAbove(window));
    }
    std::optional<std::vector<WindowInfo>> single(quint32 window) const override { return real_.single(window); }
    std::vector<QRectF> displayBounds() const override { return real_.displayBounds(); }
    QPointF mouseLocation() const override { return real_.mouseLocation(); }

private:
    std::optional<std::vector<WindowInfo>> edited(std::optional<std::vector<WindowInfo>> list) const {
        if (list && edit) edit(*list);
        return list;
    }

    const WindowList &real_;
};

}  // namespace kd::test
