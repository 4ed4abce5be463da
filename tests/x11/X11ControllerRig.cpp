/*
 * Starts a desktop in the parent process, runs one test case in a child process on it, and gives
 * that child a controller, a fixture form and an open session to drive. The two halves meet in the
 * environment: the parent writes the toolkit and the registry's pid there, and the rig reads them
 * back. Inside the child, open() has to succeed before the form or the controller is used. The
 * input helpers turn a widget into window fractions where a point is needed, fill in a frame and
 * hand it to send(), which numbers it and blocks for the answer. What the controller sends through
 * its callback collects in `sent`.
 */
#include "x11/X11ControllerRig.h"

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "platform/Places.h"
#include "testkit/ChildCase.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace kd::test {

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Written by runOnDesktop and read by the rig; clientEnvironment takes both out again, so the
// programs the rig starts do not inherit them.
const char kToolkit[] = "KD_TEST_FIXTURE_TOOLKIT";
const char kRegistry[] = "KD_TEST_REGISTRY_PID";

}  // namespace

void runOnDesktop(const char *suite, const char *name, Toolkit toolkit, const std::map<QString, QString> &env) {
    TempHome home;
    X11Session::Options options;
    options.accessibility = true;
    X11Session session(home, options);
    ASSERT_TRUE(session.ok());
    // The hub's side sees the desktop as the hub does: its display on xcb, the session bus;
    // accessibility is the other applications' to switch on, not its own.
    std::map<QString, QString> childEnv = session.server().clientEnvironment();
    childEnv[u("DBUS_SESSION_BUS_ADDRESS")] = session.bus().address();
    childEnv[u(kToolkit)] = toolkit == Toolkit::gtk ? u("gtk") : u("qt");
    childEnv[u(kRegistry)] = QString::number(session.registryPid());
    // Copied last, so a caller's value replaces one set above under the same name, the toolkit
    // included.
    for (const auto &[k, v] : env) childEnv[k] = v;
    const ChildResult r = runChildCase(u(suite), u(name), childEnv, std::chrono::minutes(3));
    EXPECT_TRUE(r.passed()) << r.output.constData();
    if (qEnvironmentVariableIsSet("KD_TEST_CHILD_OUTPUT")) std::fprintf(stderr, "%s", r.output.constData());
}

X11ControllerRig::X11ControllerRig()
    : toolkit_(qEnvironmentVariable(kToolkit) == u("gtk") ? Toolkit::gtk : Toolkit::qt) {}

X11ControllerRig::~X11ControllerRig() {
    if (controller_) controller_->restoreAll(u("close"));
    // Work the controller left queued finds it gone and ends.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    // The controller holds a plain pointer to the desktop and a callback into this rig. Resetting
    // it here ends it while the form is still up; the members' own reverse order would take the
    // form down first.
    controller_.reset();
    form_.reset();
}

QProcessEnvironment X11ControllerRig::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), u("1"));
    env.insert(u("QT_ACCESSIBILITY"), u("1"));
    // An inherited NO_AT_BRIDGE would keep a GTK form off the accessibility bus, and open() would
    // then wait in vain for its windows.
    env.remove(u("NO_AT_BRIDGE"));
    env.insert(u("GSETTINGS_BACKEND"), u("memory"));
    // The fixtures are built with the sanitizers; their exit after a kill is not the test's.
    env.insert(u("ASAN_OPTIONS"), env.value(u("ASAN_OPTIONS")) + u(":detect_leaks=0"));
    env.remove(u(kToolkit));
    env.remove(u(kRegistry));
    return env;
}

bool X11ControllerRig::run(const QString &program, const QStringList &args) {
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    // With no input to read, a program that looks at its standard input gets end of file instead
    // of waiting.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(10000)) return false;
    // The event loop goes on meanwhile: the hub answers the clients it waits for.
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(20))) {
        // A program that overran its 20 seconds is killed and then waited for, so it does not go
        // on acting on the desktop during the caller's next step.
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    // The exit code means something only after a normal exit, so a program ended by a signal
    // counts as failed whatever its code reads.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

qint64 X11ControllerRig::registryPid() const { return qEnvironmentVariable(kRegistry).toLongLong(); }

qint32 X11ControllerRig::pid() const { return form_ ? qint32(form_->app().pid()) : 0; }

bool X11ControllerRig::open(const QStringList &moreArgs) {
    desktop_ = x11::X11Desktop::open(none_.workspace());
    if (!desktop_) return false;
    controller_ = std::make_unique<WindowController>(home_.path(u("data")), Places::privateTemp(), desktop_.get(),
                                                     Clock::system());
    // Set before any session is opened, so frames sent during the opening are recorded too.
    controller_->onServerFrame = [this](const WindowServerFrame &f) { sent.push_back(f); };
    // The user turns the desktop's accessibility switch on, as the hub's Setup asks.
    if (!waitUntil([&] { return desktop_->permissions().requestAccessibility(); }, std::chrono::seconds(20))) {
        ADD_FAILURE() << "accessibility did not come on";
        return false;
    }

    const QString log = home_.path(u("form.jsonl"));
    const QStringList args = formArgs() + moreArgs;
    auto app = toolkit_ == Toolkit::gtk
                   ? std::make_unique<FixtureApp>(
                         clientEnvironment(), log, u("/usr/bin/python3"),
                         QStringList{sourcePath(u("tests/fixtures/window-gtk/kd-fixture-window-gtk"))} + args)
                   : std::make_unique<FixtureApp>(clientEnvironment(), log, args);
    // Until the fixture is ready it belongs to this function alone: on failure it goes away here,
    // form_ stays null and pid() goes on returning 0.
    if (!app->waitReady(std::chrono::seconds(20))) return false;
    form_ = std::make_unique<FormWindow>(std::move(app));
    window_ = form_->app().window();

    // The permission and the application on the accessibility bus come a moment after the
    // window.
    Accessibility &ax = desktop_->accessibility();
    const bool seen = waitUntil(
        [&] {
            if (!controller_->permissions().accessibility) return false;
            const auto windows = ax.attribute(ax.application(pid()), QLatin1String(ax::windows));
            // A missing attribute, a value of another type and an empty list all mean "not there
            // yet", and the wait goes on.
            const auto *list = windows ? std::get_if<AXElementList>(&*windows) : nullptr;
            return list && !list->empty();
        },
        std::chrono::seconds(20));
    if (!seen) return false;
    const auto opened = awaitBlocking(controller_->openWindow(window_, std::nullopt, std::nullopt, 10, 0.5));
    if (!opened || opened->type != u("opened")) {
        ADD_FAILURE() << "the session did not open: " << (opened ? opened->code.value_or(opened->type).toStdString() : "");
        return false;
    }
    // An answer that leaves readOnly out counts as read-only, so open() succeeds only when the
    // controller says outright that the session takes input.
    return !opened->readOnly.value_or(true);
}

// Both rectangles share the desktop's coordinates. A widget of 80x20 at (100, 50) has its centre
// at (140, 60); in a window of 400x200 at (40, 10) that gives (100/400, 50/200), so (0.25, 0.25).
std::pair<double, double> X11ControllerRig::at(const QString &widget) {
    const QRectF r(form_->rect(widget));
    const auto frame = controller_->axWindowFrame(pid(), window_);
    // Also keeps the division below from a zero width or height. The input helpers do not check
    // for -1: the frame still goes out, with a point outside the window.
    if (r.isEmpty() || !frame || frame->isEmpty()) return {-1, -1};
    return {(r.center().x() - frame->x()) / frame->width(), (r.center().y() - frame->y()) / frame->height()};
}

WindowServerFrame X11ControllerRig::send(WindowClientFrame frame) {
    // A window the caller put in the frame is kept; the sequence number is overwritten in any case
    // and rises by one per frame, from 1.
    frame.windowId = frame.windowId.value_or(window_);
    frame.inputSeq = ++inputSeq_;
    return awaitBlocking(controller_->handleInputAsync(std::move(frame)));
}

WindowServerFrame X11ControllerRig::tap(const QString &widget, qint64 clicks) {
    const auto [x, y] = at(widget);
    WindowClientFrame f;
    f.type = u("tap");
    f.x = x;
    f.y = y;
    f.clicks = clicks;
    return send(f);
}

WindowServerFrame X11ControllerRig::rightTap(const QString &widget) {
    const auto [x, y] = at(widget);
    WindowClientFrame f;
    f.type = u("contextMenu");
    f.x = x;
    f.y = y;
    return send(f);
}

WindowServerFrame X11ControllerRig::scroll(const QString &widget, double dx, double dy) {
    const auto [x, y] = at(widget);
    WindowClientFrame f;
    f.type = u("scroll");
    f.x = x;
    f.y = y;
    f.dx = dx;
    f.dy = dy;
    return send(f);
}

// Neither this frame nor the one text() builds carries a point, so a case that cares which widget
// gets the keys calls focus() first.
WindowServerFrame X11ControllerRig::key(const QString &name, const std::vector<QString> &modifiers) {
    WindowClientFrame f;
    f.type = u("key");
    f.key = name;
    f.modifiers = modifiers;
    return send(f);
}

WindowServerFrame X11ControllerRig::text(const QString &text) {
    WindowClientFrame f;
    f.type = u("text");
    f.text = text;
    return send(f);
}

bool X11ControllerRig::focus(const QString &widget) {
    const auto focused = [&] {
        // Only the latest focus event counts: a widget that had the keyboard earlier and lost it
        // to another is not focused.
        const auto all = app().events(u("focus"));
        return !all.isEmpty() && all.last().value(u("widget")).toString() == widget;
    };
    // No tap when the widget already has the keyboard; it would add a press to the log, and no new
    // focus event need follow.
    if (focused()) return true;
    const WindowServerFrame ack = tap(widget);
    if (!ack.ok.value_or(false)) {
        ADD_FAILURE() << "the tap on " << widget.toStdString() << " failed: " << describe(ack);
        return false;
    }
    return waitUntil(focused, std::chrono::seconds(10));
}

std::vector<WindowServerFrame> X11ControllerRig::sentOf(const char *type) const {
    std::vector<WindowServerFrame> out;
    for (const auto &f : sent)
        if (f.type == u(type)) out.push_back(f);
    return out;
}

// An ack without `ok` counts as a failure.
bool acked(const WindowServerFrame &ack) { return ack.type == u("ack") && ack.ok.value_or(false); }

// Reads like "ack ok=false method= error=read_only"; absent fields come out empty, and an absent
// `ok` as false.
std::string describe(const WindowServerFrame &ack) {
    return (ack.type + u(" ok=") + (ack.ok.value_or(false) ? u("true") : u("false")) + u(" method=") +
            ack.method.value_or(QString()) + u(" error=") + ack.error.value_or(QString()))
        .toStdString();
}

}  // namespace kd::test
