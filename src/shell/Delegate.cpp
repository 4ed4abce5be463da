#include "shell/Delegate.h"

#include "bridge/WindowBridge.h"
#include "core/Model.h"
#include "core/Notifier.h"
#include "shell/MainWindow.h"
#include "shell/Shared.h"

namespace kd {

void Delegate::applicationDidFinishLaunching(bool loginItem) {
    if (Shared::testing()) return;
    Model &m = Shared::model();
    Notifications &centre = Shared::notifications();
    // The need hook posts while `tells` is on at that moment; a tap routes and shows the window.
    Notifier::install(m, centre, {});
    centre.onTap = [this](const Notifications::UserInfo &info) { userNotificationCenterDidReceive(info); };
    m.begin();
    if (loginItem) return;
    if (Shared::open) showMainWindow();
    else wantsWindow = true;
}

bool Delegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) showMainWindow();
    return true;
}

void Delegate::reopen(MainWindow *window) {
    // A minimized window is not on screen, though Qt counts it visible.
    const bool onScreen = window && window->isVisible() && !window->isMinimized();
    // The desktop does not bring a relaunched application forward by itself: the hub does.
    if (onScreen) window->present();
    applicationShouldHandleReopen(onScreen);
}

void Delegate::applicationWillTerminate() {
    if (!Shared::hasModel()) return;
    Model &m = Shared::model();
    m.windowBridge().shutdown();
    m.end();
}

void Delegate::userNotificationCenterDidReceive(const Notifications::UserInfo &userInfo) {
    Notifier::open(Shared::model(), userInfo);
    showMainWindow();
}

void Delegate::showMainWindow() {
    if (Shared::open) Shared::open();
}

void Delegate::iconAppeared(std::function<void()> openWindow) {
    Shared::open = std::move(openWindow);
    if (wantsWindow) {
        wantsWindow = false;
        showMainWindow();
    }
}

}  // namespace kd
