#pragma once
// The window controller over the real X11 desktop with a fixture form open in a session:
// the hub's side as the hub runs it, a Qt application on xcb (which the clipboard needs),
// so each case runs in a child process of its own on a desktop the parent made (Xvfb,
// openbox, the session bus and the accessibility registry). The parent starts the desktop
// and runs the case (`runOnDesktop`); the case builds an `X11ControllerRig`, which opens
// the desktop, the controller and the fixture (Qt or GTK) and starts a phone session on it.
// Every input goes through the controller as the phone's frames do; the fixture's own log
// says what arrived.

#include "controller/WindowController.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"
#include "x11/InputRig.h"
#include "x11/Toolkit.h"

#include <QPointF>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kd::test {

// Runs the case DISABLED_<suite>.<name> of this program in a child process on a desktop of
// its own with the accessibility registry, the fixture of `toolkit`; `env` is added to the
// child's environment. Fails the running test when the child's case did not pass.
void runOnDesktop(const char *suite, const char *name, Toolkit toolkit = Toolkit::qt,
                  const std::map<QString, QString> &env = {});

// In the child: the desktop the parent made.
class X11ControllerRig {
public:
    X11ControllerRig();
    ~X11ControllerRig();

    // Opens the desktop and the controller, starts the fixture form (the toolkit the parent
    // named) and opens a phone session on it; false when one of them did not come up.
    bool open(const QStringList &moreArgs = {});

    Toolkit toolkit() const { return toolkit_; }
    FormWindow &form() { return *form_; }
    FixtureApp &app() { return form_->app(); }
    x11::X11Desktop &desktop() { return *desktop_; }
    WindowController &controller() { return *controller_; }
    quint32 window() const { return window_; }
    qint32 pid() const;
    const TempHome &home() const { return home_; }
    // The environment of another client of the desktop.
    QProcessEnvironment clientEnvironment() const;
    // Runs a program (xdotool, xclip ...) on the desktop; whether it exited 0 in time.
    bool run(const QString &program, const QStringList &args);
    // The accessibility registry's process.
    qint64 registryPid() const;

    // Where a widget's centre lies in the window, as the fractions the phone sends.
    std::pair<double, double> at(const QString &widget);
    // The phone's input frames, answered by their "ack".
    WindowServerFrame send(WindowClientFrame frame);
    WindowServerFrame tap(const QString &widget, qint64 clicks = 1);
    WindowServerFrame rightTap(const QString &widget);
    WindowServerFrame scroll(const QString &widget, double dx, double dy);
    WindowServerFrame key(const QString &name, const std::vector<QString> &modifiers = {});
    WindowServerFrame text(const QString &text);
    // A tap that gives the widget the keyboard, waited for until the fixture says so.
    bool focus(const QString &widget);

    // The frames the controller sent on its own, in order.
    std::vector<WindowServerFrame> sent;
    std::vector<WindowServerFrame> sentOf(const char *type) const;

private:
    TempHome home_;
    Toolkit toolkit_;
    EmptyDesktop none_;
    std::unique_ptr<x11::X11Desktop> desktop_;
    std::unique_ptr<WindowController> controller_;
    std::unique_ptr<FormWindow> form_;
    quint32 window_ = 0;
    qint64 inputSeq_ = 0;
};

// Whether the controller acknowledged an input frame as done.
bool acked(const WindowServerFrame &ack);
// The ack's result as the phone reads it, for messages.
std::string describe(const WindowServerFrame &ack);

}  // namespace kd::test
