// The hand-off's reads of the screen: which windows are visible and whether one is
// sensitive, raising the phone's window, and finding the launcher's text field.

#include "voice/SkydiveBridge.h"

#include "base/Text.h"
#include "platform/Desktop.h"
#include "windows/WindowPrivacy.h"

#include <cmath>
#include <deque>
#include <map>

namespace kd {

namespace {

constexpr int statusLayer = 25;
constexpr double statusStripMaxHeight = 32;
constexpr double frameTolerance = 2;
constexpr int searchMaxDepth = 6;  // elements this deep are looked at, not opened
constexpr size_t searchChildrenPerElement = 24;
constexpr int searchMaxVisits = 120;
const QString hubBundleFamily = QStringLiteral("net.kelpdrum.hub");

// A menu-bar status item: never a window the user looks at.
bool isStatusStrip(int layer, const QRectF &bounds) {
    return layer == statusLayer && bounds.height() > 0 && bounds.height() <= statusStripMaxHeight;
}

template <class T>
std::optional<T> read(Accessibility &ax, AXElement element, const char *attribute) {
    const auto v = ax.attribute(element, QLatin1String(attribute));
    if (!v) return std::nullopt;
    if (const T *x = std::get_if<T>(&*v)) return *x;
    return std::nullopt;
}

bool near(double a, double b) { return std::abs(a - b) <= frameTolerance; }

}  // namespace

std::optional<std::vector<SkydiveOnScreenWindow>> SkydiveBridge::liveOnScreenWindows(Desktop &desktop) {
    const auto list = desktop.windowList().onScreen();
    if (!list) return std::nullopt;
    std::map<qint32, QString> bundles, names;
    for (const RunningApp &app : desktop.runningApps().list()) {
        if (app.bundleId && !app.bundleId->isEmpty()) bundles[app.pid] = *app.bundleId;
        if (!app.name.isEmpty()) names[app.pid] = app.name;
    }
    auto entry = [](const std::map<qint32, QString> &m, qint32 pid) {
        const auto it = m.find(pid);
        return it == m.end() ? QString() : it->second;
    };
    std::vector<SkydiveOnScreenWindow> out;
    for (const WindowInfo &w : *list) {
        const QRectF bounds = w.bounds.value_or(QRectF());
        if (isStatusStrip(w.layer, bounds)) continue;
        out.push_back({entry(bundles, w.ownerPid), w.ownerName.isEmpty() ? entry(names, w.ownerPid) : w.ownerName,
                       w.name.value_or(QString()), w.layer, bounds});
    }
    return out;
}

bool SkydiveBridge::hasSensitiveVisibleWindow(const std::vector<SkydiveOnScreenWindow> &windows,
                                              const QStringList &hiddenApps, const std::optional<QString> &ownBundleId) {
    const QString own = ownBundleId ? ownBundleId->toLower() : QString();
    const std::vector<QString> hidden(hiddenApps.begin(), hiddenApps.end());
    for (const SkydiveOnScreenWindow &w : windows) {
        if (isStatusStrip(w.layer, w.bounds)) continue;
        // The hub's own windows, and its helpers', are where the phone's user looks.
        const QString id = text::trimmed(w.bundleId).toLower();
        if ((!own.isEmpty() && id == own) || id.startsWith(hubBundleFamily)) continue;
        if (WindowPrivacy::isBlocked(w.bundleId, w.appName, w.title, std::nullopt, hidden)) return true;
    }
    return false;
}

void SkydiveBridge::defaultRaiseWindow(Desktop &desktop, qint32 pid, quint32 windowId) {
    if (const auto app = desktop.runningApps().byPid(pid); app && !app->active) desktop.runningApps().activate(pid);
    Accessibility &ax = desktop.accessibility();
    const auto windows = read<AXElementList>(ax, ax.application(pid), ax::windows);
    if (!windows) return;
    for (const AXElement &w : *windows)
        if (ax.windowNumber(w) == windowId) {
            ax.performAction(w, QLatin1String(ax::raise));
            return;
        }

    // No number known: the one accessibility window that sits where the listed one does.
    const auto entries = desktop.windowList().single(windowId);
    if (!entries || entries->empty() || !entries->front().bounds) return;
    const QRectF reference = *entries->front().bounds;
    const QString referenceTitle = entries->front().name.value_or(QString());
    std::optional<AXElement> match;
    int matches = 0;
    for (const AXElement &w : *windows) {
        const auto position = read<QPointF>(ax, w, ax::position);
        const auto size = read<QSizeF>(ax, w, ax::size);
        if (!position || !size) continue;
        if (!near(position->x(), reference.x()) || !near(position->y(), reference.y()) ||
            !near(size->width(), reference.width()) || !near(size->height(), reference.height()))
            continue;
        if (!referenceTitle.isEmpty())
            if (const auto title = read<QString>(ax, w, ax::title); title && *title != referenceTitle) continue;
        match = w;
        ++matches;
    }
    if (matches == 1) ax.performAction(*match, QLatin1String(ax::raise));
}

std::optional<AXElement> SkydiveBridge::findLauncherTextEditor(Accessibility &ax, AXElement root) {
    std::deque<std::pair<AXElement, int>> queue{{root, 0}};
    int visits = 0;
    while (!queue.empty() && visits < searchMaxVisits) {
        const auto [element, depth] = queue.front();
        queue.pop_front();
        ++visits;
        if (const auto role = read<QString>(ax, element, ax::role);
            role && (*role == QLatin1String("AXTextArea") || *role == QLatin1String("AXTextField")))
            return element;
        if (depth >= searchMaxDepth) continue;
        // The application's children are its windows.
        const auto children = read<AXElementList>(ax, element, depth == 0 ? ax::windows : ax::children);
        if (!children) continue;
        const size_t n = std::min(children->size(), searchChildrenPerElement);
        for (size_t i = 0; i < n; ++i) queue.emplace_back((*children)[i], depth + 1);
    }
    return std::nullopt;
}

}  // namespace kd
