#pragma once
// The hub's input on a desktop of the test's own: a session (Xvfb, openbox, a bus), the
// fixture's form of widgets, and the input facets over one connection as the X11 desktop
// wires them. Taps, keys and scrolls are built as the controller builds them.

#include "platform/SyntheticEvents.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"

#include <QRect>

#include <chrono>
#include <memory>
#include <vector>

namespace kd::test {

// A moment for anything more to arrive that should not.
void settle(std::chrono::milliseconds d = std::chrono::milliseconds(400));

// The form window: its widgets' places and what it logged.
class FormWindow {
public:
    explicit FormWindow(std::unique_ptr<FixtureApp> app) : app_(std::move(app)) {}
    bool ok() const { return app_ && app_->ready(); }
    FixtureApp &app() { return *app_; }
    // A named widget's rectangle on the screen, as the window says now.
    QRect rect(const QString &widget);
    QPointF centre(const QString &widget) { return QRectF(rect(widget)).center(); }
    // The last text the named line edit logged.
    QString text(const QString &widget);
    // The text the named line edit or text box holds now (as the window says).
    QString contents(const QString &widget);
    // Waits until the named line edit logged `text`.
    bool waitForText(const QString &widget, const QString &text, std::chrono::milliseconds within = std::chrono::seconds(10));

private:
    std::unique_ptr<FixtureApp> app_;
};

// The fixture's arguments for a form.
QStringList formArgs(const QString &title = QStringLiteral("form"));

// Events as the controller posts them.
std::vector<SyntheticEvent> click(QPointF at, qint64 clickState = 1);
std::vector<SyntheticEvent> rightClick(QPointF at);
std::vector<SyntheticEvent> keyStroke(quint16 code, quint64 flags = 0);
std::vector<SyntheticEvent> typed(const QString &text);

// Virtual key codes the tests use.
namespace vk {
inline constexpr quint16 a = 0, b = 11, v = 9, ret = 36, tab = 48, del = 51, left = 123, right = 124, down = 125,
                         up = 126, home = 115, end = 119;
}

// The keyboard mapping of a server, every keycode's keysyms.
std::vector<quint32> keyboardMapping(x11::X11Connection &x);

struct InputRig {
    TempHome home;
    X11Session session{home};
    EmptyDesktop none;  // its workspace: nothing opens
    std::unique_ptr<x11::X11Desktop> desktop;

    // Opens the desktop on the session; false when something did not come up.
    bool open();
    std::unique_ptr<FormWindow> form(const QString &title = QStringLiteral("form"));
    x11::X11Connection &x() { return desktop->connection(); }
    SyntheticEvents &events() { return desktop->syntheticEvents(); }
};

}  // namespace kd::test
