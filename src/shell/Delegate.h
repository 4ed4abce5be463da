#pragma once
// The application's delegate: starts the Model and the notifications at launch, opens
// the main window unless the hub was started as a login item, reopens it when the hub is
// launched again, never quits for a closed window, and ends the window sessions on the way
// out.

#include "platform/Notifications.h"

#include <QObject>

#include <functional>

namespace kd {

class MainWindow;

class Delegate : public QObject {
    Q_OBJECT
public:
    // The main window is to open as soon as Shared::open exists.
    static inline bool wantsWindow = false;

    using QObject::QObject;

    void applicationDidFinishLaunching(bool loginItem);
    // Another launch of the hub: shows the main window when none is visible.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Another launch of the hub, told through the single-instance guard, with the main
    // window as it stands (null before it first opened): the window comes to the front
    // when it is on screen, and is shown when it is not (closed or minimized).
    void reopen(MainWindow *window);
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    void applicationWillTerminate();
    // A tap on the hub's notification: the connections page with its card, and the window.
    void userNotificationCenterDidReceive(const Notifications::UserInfo &userInfo);

    // Showing the main window: (the desktop has no activation policy to change,) open the
    // window "main" when the tray icon has appeared, and bring it to the front.
    static void showMainWindow();
    // The tray icon came on screen: Shared::open becomes `openWindow`, and a window wanted
    // at launch opens now.
    static void iconAppeared(std::function<void()> openWindow);
};

}  // namespace kd
