// Another launch of the hub, as the single-instance guard hands it to the delegate: the
// running hub's main window ends up on screen and in front, whether it was never opened,
// closed, minimized or lying behind another window, and there is only ever one of it.

#include "shell/Delegate.h"
#include "shell/MainWindow.h"
#include "shell/Shared.h"
#include "views/PageRig.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>

using namespace kd;
using namespace kd::test;

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

int mainWindows() {
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) n += qobject_cast<MainWindow *>(w) != nullptr;
    return n;
}

}  // namespace

TEST(DelegateReopen, ALaterLaunchBringsTheMainWindowOnScreenAndForward) {
    PageRig rig;
    QPointer<MainWindow> window;
    // As start-up sets it once the tray icon is there.
    Shared::open = [&] {
        if (!window) window = new MainWindow(*rig.model);
        window->present();
    };
    QWidget other;
    other.setWindowTitle(QStringLiteral("another application"));
    other.resize(200, 100);
    Delegate delegate;

    struct Case {
        const char *what;
        std::function<void()> leave;  // what the user did with the window since
    };
    const Case cases[] = {
        {"never opened", [] {}},
        {"closed", [&] { window->close(); }},
        {"minimized", [&] { window->showMinimized(); }},
        {"behind another window", [&] {
             other.show();
             other.raise();
             other.activateWindow();
         }},
        {"in front already", [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (window) {
            window->present();
            settle();
        }
        c.leave();
        settle();
        delegate.reopen(window);
        settle();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        EXPECT_EQ(QApplication::activeWindow(), window.data());
        EXPECT_EQ(mainWindows(), 1);
    }
    Shared::open = nullptr;
    delete window;
}
