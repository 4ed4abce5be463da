#include "controller/WindowStageGeometry.h"

#include "base/Text.h"
#include "platform/WindowList.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace kd {

namespace {

// Both limits must hold and both are inclusive: 320 x 260 is small, 320 x 261 is not.
bool isSmall(double width, double height) {
    return width <= WindowStageGeometry::kSmallMaxWidth && height <= WindowStageGeometry::kSmallMaxHeight;
}

// Titles and application keys compare as the user reads them: canonically equivalent
// spellings are one title.
struct CanonicalHash {
    size_t operator()(const QString &s) const { return text::canonicalHash(s); }
};
struct CanonicalEqual {
    bool operator()(const QString &a, const QString &b) const { return text::canonicalEquals(a, b); }
};
using TitleSet = std::unordered_set<QString, CanonicalHash, CanonicalEqual>;

// Rows with a blank bundle id are grouped by application name instead, so they still find their
// larger siblings.
QString appKey(const MacWindowInfo &row) {
    const QString id = text::trimmed(row.bundleId);
    return id.isEmpty() ? row.appName : id;
}

// Straight distance from `p` to the rectangle, 0 inside it.
double distanceTo(const QRectF &r, const QPointF &p) {
    // Only the side the point lies beyond gives a positive term. For a rectangle from 0 to 1920
    // and x = 2000 the terms are -2000, 0 and 80, so dx is 80.
    const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a
// point on the seam between two displays belongs to exactly one of them.
bool holds(const QRectF &r, const QPointF &p) {
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

}  // namespace

bool WindowStageGeometry::isUntitledOffscreenBackingWindow(bool onScreen, const QString &title,
                                                          bool isMinimizedAXWindow) {
    return !onScreen && text::isBlank(title) && !isMinimizedAXWindow;
}

std::vector<MacWindowInfo> WindowStageGeometry::filterAndDeduplicateAppWindows(const std::vector<MacWindowInfo> &rows) {
    std::unordered_map<QString, TitleSet, CanonicalHash, CanonicalEqual> largeTitles;
    // The large titles are gathered in a full pass of their own, because a small row may come
    // before the large window it repeats.
    for (const auto &row : rows)
        if (!isSmall(double(row.width), double(row.height))) largeTitles[appKey(row)].insert(row.title);

    std::vector<MacWindowInfo> kept;
    kept.reserve(rows.size());
    for (const auto &row : rows) {
        if (isSmall(double(row.width), double(row.height))) {
            const auto it = largeTitles.find(appKey(row));
            // An application with no large window keeps its small ones, even when they show just
            // its name.
            if (it != largeTitles.end() && !it->second.empty() &&
                (it->second.count(row.title) || text::canonicalEquals(row.title, row.appName)))
                continue;
        }
        kept.push_back(row);
    }
    return kept;
}

std::vector<QRectF> WindowStageGeometry::currentDisplayBounds(const WindowList &windows) {
    std::vector<QRectF> out;
    for (const QRectF &r : windows.displayBounds())
        if (r.width() > 0 && r.height() > 0) out.push_back(r);
    if (out.empty()) out.push_back(fallbackDisplay());
    return out;
}

bool WindowStageGeometry::isStageManagerStripFrame(const QRectF &frame, const std::vector<QRectF> &displayBounds) {
    // NaN sizes fail both comparisons, so they are refused here too.
    if (!isSmall(frame.width(), frame.height())) return false;
    // The display pointer below points into this vector, so it has to live until the end of the
    // function.
    const std::vector<QRectF> displays = displayBounds.empty() ? std::vector<QRectF>{fallbackDisplay()} : displayBounds;

    const QPointF centre = frame.center();
    const QRectF *display = nullptr;
    for (const auto &d : displays)
        if (holds(d, centre)) {
            display = &d;
            break;
        }
    if (!display) {
        double best = std::numeric_limits<double>::infinity();
        for (const auto &d : displays) {
            const double dist = distanceTo(d, centre);
            // The first display is taken whatever its distance, so the pointer is set even if no
            // comparison with infinity succeeds. On a tie the earlier display stays.
            if (!display || dist < best) {
                display = &d;
                best = dist;
            }
        }
    }

    // Measured from the display's own left edge, so displays beside the main one work alike. With
    // that edge at 1920, a frame from 1900 to 2100 gives 180, which is over 96, but its left
    // offset of -20 is within 64: strip. A frame from 1990 to 2190 gives 270 and 70: no strip.
    const double rightFromEdge = frame.right() - display->left();
    if (rightFromEdge < -kStripFarLeft) return false;
    if (rightFromEdge <= kStripMaxRightEdge) return true;
    return frame.left() - display->left() <= kStripMaxLeftEdge;
}

}  // namespace kd
