#include "platform/sim/SimWindowList.h"

#include <algorithm>

namespace kd::sim {

WindowInfo SimWindowList::entry(quint32 number) const {
    const SimWindow &w = *world_.window(number);
    WindowInfo info;
    info.number = w.number;
    info.ownerPid = w.pid;
    if (const SimApp *app = world_.app(w.pid)) info.ownerName = app->name;
    info.name = w.title;
    info.layer = w.layer;
    if (w.boundsReadable) info.bounds = w.bounds;
    info.onScreen = world_.isOnScreen(w);
    return info;
}

std::optional<std::vector<WindowInfo>> SimWindowList::all() const {
    if (!world_.windowListReadable) return std::nullopt;
    std::vector<WindowInfo> out;
    for (quint32 n : world_.orderedWindows()) out.push_back(entry(n));
    return out;
}

std::optional<std::vector<WindowInfo>> SimWindowList::onScreen() const {
    auto list = all();
    if (list) std::erase_if(*list, [](const WindowInfo &w) { return !w.onScreen; });
    return list;
}

std::optional<std::vector<WindowInfo>> SimWindowList::onScreenAbove(quint32 window) const {
    auto list = all();
    if (!list) return std::nullopt;
    auto it = std::find_if(list->begin(), list->end(), [&](const WindowInfo &w) { return w.number == window; });
    // Without the reference window there is no "above": unknown, not empty.
    if (it == list->end()) return std::nullopt;
    list->erase(it, list->end());
    std::erase_if(*list, [](const WindowInfo &w) { return !w.onScreen; });
    return list;
}

std::optional<std::vector<WindowInfo>> SimWindowList::single(quint32 window) const {
    if (!world_.windowListReadable) return std::nullopt;
    std::vector<WindowInfo> out;
    if (world_.window(window)) out.push_back(entry(window));
    return out;
}

}  // namespace kd::sim
