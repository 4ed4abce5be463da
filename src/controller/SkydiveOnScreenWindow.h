#pragma once
// One visible window as the system-dialog check and the Skydive hand-off see it: its
// owner, title, layer and bounds.

#include <QRectF>
#include <QString>

namespace kd {

struct SkydiveOnScreenWindow {
    QString bundleId;  // empty when unknown
    QString appName;   // the window list's owner name; empty when unknown
    QString title;     // empty when the window list gives none
    int layer = 0;     // 0 for ordinary windows; higher layers float in front
    QRectF bounds;     // screen points; all zero when unknown

    bool operator==(const SkydiveOnScreenWindow &) const = default;
};

}  // namespace kd
