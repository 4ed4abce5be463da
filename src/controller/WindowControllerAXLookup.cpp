// Finding a list window's accessibility element, whether it is minimised, and an
// application's first usable window. Nothing is cached: every call reads afresh.
#include "controller/WindowController.h"

#include "platform/Desktop.h"

#include <cmath>

namespace kd {

namespace {

// Applied to x, y, width and height separately, with the limit included: a listed x of 100 matches
// 102 but not 102.5.
constexpr double kGeometryTolerance = 2.0;

// Gives none both when the attribute can't be read and when it holds another type, so a caller
// that must tell the two apart has to look at the raw value.
template <class T>
std::optional<T> read(Accessibility &ax, AXElement element, const char *attribute) {
    const auto value = ax.attribute(element, QLatin1String(attribute));
    if (!value) return std::nullopt;
    if (const T *v = std::get_if<T>(&*value)) return *v;
    return std::nullopt;
}

std::optional<AXElementList> windowsOf(Accessibility &ax, qint32 pid) {
    return read<AXElementList>(ax, ax.application(pid), ax::windows);
}

bool near(double a, double b) { return std::abs(a - b) <= kGeometryTolerance; }

// The accessibility window has the list entry's geometry, and its title when the entry
// names one (an unreadable title does not count against it).
bool matches(Accessibility &ax, AXElement window, const QRectF &bounds, const QString &name) {
    const auto position = read<QPointF>(ax, window, ax::position);
    const auto size = read<QSizeF>(ax, window, ax::size);
    if (!position || !size) return false;
    // All four numbers must agree, so a window that was moved or resized between the two readings
    // does not match.
    if (!near(position->x(), bounds.x()) || !near(position->y(), bounds.y()) ||
        !near(size->width(), bounds.width()) || !near(size->height(), bounds.height()))
        return false;
    // An unnamed list entry is matched by geometry alone, which makes two stacked windows of equal
    // size ambiguous to the caller.
    if (name.isEmpty()) return true;
    const auto title = ax.attribute(window, QLatin1String(ax::title));
    if (!title) return true;
    const QString *text = std::get_if<QString>(&*title);
    return !text || *text == name;
}

// An unreadable size counts as no area.
bool hasArea(Accessibility &ax, AXElement window) {
    const auto size = read<QSizeF>(ax, window, ax::size);
    return size && size->width() > 0 && size->height() > 0;
}

}  // namespace

// Tries the exact window number first and falls back to geometry only when no window of the
// process carries it.
std::optional<AXElement> WindowController::axWindowElement(qint32 pid, quint32 windowId) {
    Accessibility &ax = desk().accessibility();
    const auto windows = windowsOf(ax, pid);
    if (!windows) return std::nullopt;
    for (const AXElement w : *windows)
        if (ax.windowNumber(w) == windowId) return w;

    // Without the number mapping, the one window with the list entry's geometry.
    const auto list = desk().windowList().single(windowId);
    if (!list || list->empty()) return std::nullopt;
    const WindowInfo &entry = list->front();
    if (!entry.bounds) return std::nullopt;
    const QString name = entry.name.value_or(QString());
    std::optional<AXElement> found;
    for (const AXElement w : *windows) {
        if (!matches(ax, w, *entry.bounds, name)) continue;
        // A second match gives up at once, so callers never act on the wrong one of two identical
        // windows.
        if (found) return std::nullopt;  // ambiguity is never settled by order
        found = w;
    }
    return found;
}

bool WindowController::axWindowIsMinimized(qint32 pid, quint32 windowId) {
    const auto window = axWindowElement(pid, windowId);
    // A window that can't be found reads as not minimised, the same answer as for an unreadable
    // state.
    if (!window) return false;
    const auto value = desk().accessibility().attribute(*window, QLatin1String(ax::minimized));
    if (!value) return false;
    if (const bool *b = std::get_if<bool>(&*value)) return *b;
    // The flag may also arrive as a number; any nonzero value means minimised.
    if (const double *d = std::get_if<double>(&*value)) return *d != 0;
    return false;
}

std::optional<AXElement> WindowController::firstStandardAXWindow(qint32 pid) {
    Accessibility &ax = desk().accessibility();
    const auto windows = windowsOf(ax, pid);
    if (!windows) return std::nullopt;
    // Two passes, so a standard window later in the list wins over an earlier one of another kind;
    // a missing subrole fails the comparison.
    for (const AXElement w : *windows)
        if (hasArea(ax, w) && read<QString>(ax, w, ax::subrole) == QLatin1String(ax::standardWindowSubrole)) return w;
    for (const AXElement w : *windows)
        if (hasArea(ax, w)) return w;
    return std::nullopt;
}

std::optional<QRectF> WindowController::axWindowFrame(qint32 pid, quint32 windowId) {
    // The provider's answer is final: when it gives none, the built-in lookup is not tried.
    if (axWindowFrameProvider) return axWindowFrameProvider(pid, windowId);
    const auto window = axWindowElement(pid, windowId);
    if (!window) return std::nullopt;
    Accessibility &ax = desk().accessibility();
    const auto position = read<QPointF>(ax, *window, ax::position);
    const auto size = read<QSizeF>(ax, *window, ax::size);
    // Half a frame is never returned; position and size must both be readable.
    if (!position || !size) return std::nullopt;
    return QRectF(*position, *size);
}

}  // namespace kd
