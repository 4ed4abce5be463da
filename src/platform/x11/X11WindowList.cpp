#include "platform/x11/X11WindowList.h"

#include <xcb/randr.h>

#include <algorithm>

namespace kd::x11 {

std::optional<int> X11WindowList::layerOf(const ManagedWindow &w) {
    int layer = 0;
    switch (w.kind) {
    case WindowKind::desktop: return std::nullopt;
    case WindowKind::normal:
    case WindowKind::dialog:
    case WindowKind::utility:
    case WindowKind::toolbar: layer = 0; break;
    case WindowKind::splash: layer = kFloatingLayer; break;
    case WindowKind::dock: layer = kDockLayer; break;
    case WindowKind::notification: layer = kNoticeLayer; break;
    case WindowKind::menu: layer = kMenuLayer; break;
    }
    if (w.above) layer = std::max(layer, kFloatingLayer);
    return layer;
}

std::optional<std::vector<WindowInfo>> X11WindowList::entries(const std::optional<ManagedWindows> &windows) const {
    if (!windows) return std::nullopt;
    apps_.refresh();
    std::vector<WindowInfo> out;
    out.reserve(windows->frontToBack.size());
    for (const ManagedWindow &w : windows->frontToBack) {
        const auto layer = layerOf(w);
        if (!layer) continue;
        WindowInfo info;
        info.number = w.id;
        info.ownerPid = w.pid;
        info.ownerName = apps_.resolve(w).name;
        info.name = w.title;
        info.layer = *layer;
        if (w.bounds) info.bounds = QRectF(*w.bounds);
        info.onScreen = w.onScreen();
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<std::vector<WindowInfo>> X11WindowList::all() const { return entries(windows_.read()); }

std::optional<std::vector<WindowInfo>> X11WindowList::onScreen() const {
    auto list = all();
    if (list) std::erase_if(*list, [](const WindowInfo &w) { return !w.onScreen; });
    return list;
}

std::optional<std::vector<WindowInfo>> X11WindowList::onScreenAbove(quint32 window) const {
    auto list = all();
    if (!list) return std::nullopt;
    const auto it = std::find_if(list->begin(), list->end(), [&](const WindowInfo &w) { return w.number == window; });
    // Without the window there is no "in front of it": unknown, not empty.
    if (it == list->end()) return std::nullopt;
    list->erase(it, list->end());
    std::erase_if(*list, [](const WindowInfo &w) { return !w.onScreen; });
    return list;
}

std::optional<std::vector<WindowInfo>> X11WindowList::single(quint32 window) const {
    return entries(windows_.readOne(window));
}

std::vector<QRectF> X11WindowList::displayBounds() const {
    const QRectF screen(0, 0, x_.screen()->width_in_pixels, x_.screen()->height_in_pixels);
    if (!x_.ok()) return {};
    if (!x_.extension(&xcb_randr_id)) return {screen};
    auto r = x_.reply<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(x_.raw(), x_.root(), 1));
    if (!r) return {screen};
    std::vector<QRectF> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const QRectF bounds(it.data->x, it.data->y, it.data->width, it.data->height);
        if (it.data->primary) out.insert(out.begin(), bounds);
        else out.push_back(bounds);
    }
    if (out.empty()) out.push_back(screen);
    return out;
}

QPointF X11WindowList::mouseLocation() const {
    if (!x_.ok()) return {};
    auto r = x_.reply<xcb_query_pointer_reply_t>(xcb_query_pointer(x_.raw(), x_.root()));
    if (!r) return {};
    return QPointF(r->root_x, r->root_y);
}

}  // namespace kd::x11
