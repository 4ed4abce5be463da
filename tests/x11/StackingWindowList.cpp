/*
 * Lists the windows from the root's _NET_CLIENT_LIST_STACKING, topmost first. The other window
 * queries filter what all() returns, and `edit` runs inside it, so a test's change shows in them
 * too. Each call asks the server anew.
 */
#include "StackingWindowList.h"

#include <algorithm>

namespace kd::test {

using x11::Atom;
using x11::XPtr;

std::optional<std::vector<WindowInfo>> StackingWindowList::all() const {
    auto clients = x_.propertyWords(x_.root(), x_.atom(Atom::_NET_CLIENT_LIST_STACKING), XCB_ATOM_WINDOW);
    if (!clients) return std::nullopt;
    std::vector<WindowInfo> out;
    // The property runs from bottom to top, so it is read backwards: 5, 7, 9 becomes 9, 7, 5.
    for (auto it = clients->rbegin(); it != clients->rend(); ++it) {
        const xcb_window_t w = *it;
        WindowInfo info;
        info.number = w;
        info.ownerPid = qint32(x_.propertyWord(w, x_.atom(Atom::_NET_WM_PID), XCB_ATOM_CARDINAL).value_or(0));
        if (const auto name = x_.propertyBytes(w, x_.atom(Atom::_NET_WM_NAME), x_.atom(Atom::UTF8_STRING)))
            info.name = QString::fromUtf8(*name);
        auto geometry = x_.reply<xcb_get_geometry_reply_t>(xcb_get_geometry(x_.raw(), w));
        // A window's geometry is relative to its parent, which may be the window manager's frame,
        // so the position is translated to the root. A window that vanished meanwhile stays
        // listed, without bounds and off screen.
        auto at = x_.reply<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates(x_.raw(), w, x_.root(), 0, 0));
        if (geometry && at) info.bounds = QRectF(at->dst_x, at->dst_y, geometry->width, geometry->height);
        auto attributes = x_.reply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(x_.raw(), w));
        info.onScreen = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        out.push_back(std::move(info));
    }
    if (edit) edit(out);
    return out;
}

std::optional<std::vector<WindowInfo>> StackingWindowList::onScreen() const {
    auto list = all();
    if (list) list->erase(std::remove_if(list->begin(), list->end(), [](const WindowInfo &w) { return !w.onScreen; }),
                          list->end());
    return list;
}

std::optional<std::vector<WindowInfo>> StackingWindowList::onScreenAbove(quint32 window) const {
    auto list = onScreen();
    if (!list) return list;
    const auto it = std::find_if(list->begin(), list->end(), [&](const WindowInfo &w) { return w.number == window; });
    if (it == list->end()) return std::nullopt;
    // Of 9, 7, 5 with window 7, only 9 is left. An empty list thus means nothing lies above, while
    // nullopt means the window is not on screen.
    list->erase(it, list->end());
    return list;
}

std::optional<std::vector<WindowInfo>> StackingWindowList::single(quint32 window) const {
    auto list = all();
    if (list) list->erase(std::remove_if(list->begin(), list->end(), [&](const WindowInfo &w) { return w.number != window; }),
                          list->end());
    return list;
}

std::vector<QRectF> StackingWindowList::displayBounds() const {
    return {QRectF(0, 0, x_.screen()->width_in_pixels, x_.screen()->height_in_pixels)};
}

}  // namespace kd::test
