#include "shell/DesktopChoice.h"

namespace kd {

DesktopChoice DesktopChoice::choose(bool scenarioGiven, const QString &platformName, const QProcessEnvironment &env) {
    DesktopChoice c;
    if (scenarioGiven) return c;
    const bool onX = platformName == QLatin1String("xcb");
    const bool onWayland = platformName.startsWith(QLatin1String("wayland"));
    // Without a display of its own the hub shows the simulated desktop.
    if (!onX && !onWayland) return c;
    c.side = Side::x11;
    const bool waylandSession = !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
                                env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    if (onWayland || waylandSession)
        c.note = QStringLiteral("desktop: this is a Wayland session; the phone reaches only X11 (XWayland) windows here");
    return c;
}

}  // namespace kd
