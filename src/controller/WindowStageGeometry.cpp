#include "controller/WindowStageGeometry.h"

#include "platform/WindowList.h"

namespace kd {

bool WindowStageGeometry::isUntitledOffscreenBackingWindow(bool, const QString &, bool) { return false; }
std::vector<MacWindowInfo> WindowStageGeometry::filterAndDeduplicateAppWindows(const std::vector<MacWindowInfo> &rows) {
    return rows;
}
std::vector<QRectF> WindowStageGeometry::currentDisplayBounds(const WindowList &) { return {fallbackDisplay()}; }
bool WindowStageGeometry::isStageManagerStripFrame(const QRectF &, const std::vector<QRectF> &) { return false; }

}  // namespace kd
