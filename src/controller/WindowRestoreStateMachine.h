#pragma once
// The record of the phone's current window session: the windows it touched, the one it
// watches, whether the Mac's own user has taken over, and the keys the hub holds down.

#include <QRectF>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace kd {

struct SavedWindowGeometry {
    quint32 windowId = 0;
    qint32 pid = 0;
    QString appName;  // as listed; written to the audit log
    // The window's frame in screen points when the session first opened it: the fallback
    // frame for input and voice. Never written back to the window.
    QRectF originalFrame;
    // Wall-clock milliseconds when the session opened the window.
    qint64 openedAt = 0;
    // Monotonic milliseconds of the last accepted phone activity, so that a change of the
    // wall clock never ends a session early.
    qint64 lastActivityAt = 0;

    bool operator==(const SavedWindowGeometry &) const = default;
};

struct WindowRestoreStateMachine {
    std::map<quint32, SavedWindowGeometry> saved;
    // The window the phone watches; absent when no session is open.
    std::optional<quint32> activeWindowId;
    bool pausedByMac = false;
    std::set<quint16> heldKeyCodes;
};

}  // namespace kd
