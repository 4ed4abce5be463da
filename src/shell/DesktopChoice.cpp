#include "shell/DesktopChoice.h"

namespace kd {

namespace {

bool waylandSession(const QProcessEnvironment &env) {
    return !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
           env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
}

}  // namespace

DesktopChoice::StartPlatform DesktopChoice::startPlatform(bool scenarioGiven, const QProcessEnvironment &env) {
    StartPlatform p;
    if (scenarioGiven || !env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) return p;
    if (!waylandSession(env) || env.value(QStringLiteral("DISPLAY")).isEmpty()) return p;
    p.platform = "xcb";
    p.note = QStringLiteral("desktop: Qt runs on xcb (XWayland) in this Wayland session, so that the phone types "
                            "through the X11 clipboard; set QT_QPA_PLATFORM to choose otherwise");
    return p;
}

DesktopChoice DesktopChoice::choose(bool scenarioGiven, const QString &platformName, const QProcessEnvironment &env) {
    DesktopChoice c;
    if (scenarioGiven) return c;
    const bool onX = platformName == QLatin1String("xcb");
    const bool onWayland = platformName.startsWith(QLatin1String("wayland"));
    // Without a display of its own the hub shows the simulated desktop.
    if (!onX && !onWayland) return c;
    c.side = Side::x11;
    if (onWayland || waylandSession(env))
        c.note = QStringLiteral("desktop: this is a Wayland session; the phone reaches only X11 (XWayland) windows here");
    return c;
}

}  // namespace kd
