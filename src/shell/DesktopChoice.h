#pragma once
// Which desktop the phone reaches, chosen once at start: the X server the hub runs on
// (an X11 session, or XWayland's windows in a Wayland one), or the simulated desktop of a
// scenario file, which a headless hub and every --scenario run keep.

#include <QProcessEnvironment>
#include <QString>

namespace kd {

struct DesktopChoice {
    enum class Side { simulated, x11 };
    Side side = Side::simulated;
    // Said once on standard error when not empty.
    QString note;

    // `platformName` is the Qt platform the hub runs on ("xcb", "wayland", "offscreen").
    static DesktopChoice choose(bool scenarioGiven, const QString &platformName, const QProcessEnvironment &env);
};

}  // namespace kd
