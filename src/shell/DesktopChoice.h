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

    // The Qt platform to start on, decided before Qt starts. In a Wayland session where the
    // X11 desktop will be chosen (XWayland runs and no scenario is given) it is xcb: on
    // Wayland, Qt's clipboard would be Wayland's, not the X11 CLIPBOARD that the windows
    // the phone reaches paste from. Empty where Qt chooses for itself: the user set
    // QT_QPA_PLATFORM, no Wayland session, no XWayland, or a scenario. `note` is said once
    // on standard error when not empty.
    struct StartPlatform {
        QByteArray platform;
        QString note;
    };
    static StartPlatform startPlatform(bool scenarioGiven, const QProcessEnvironment &env);
};

}  // namespace kd
