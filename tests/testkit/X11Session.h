#pragma once
// A desktop session of the test's own on a real X server: Xvfb, the openbox window
// manager, a private session bus and, when asked, the accessibility bus with its registry.
// It starts the fixture window program (tests/fixtures/window) as real clients and ends
// every process it started, by pid, when it goes.

#include "testkit/PrivateBus.h"
#include "testkit/XServer.h"

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kd::test {

class TempHome;

// One running fixture window: its process, its X window and what it logged.
class FixtureApp {
public:
    FixtureApp(const QProcessEnvironment &env, const QString &logPath, const QStringList &args);
    // Another fixture program taking the same options (the GTK twin).
    FixtureApp(const QProcessEnvironment &env, const QString &logPath, const QString &program, const QStringList &args);
    ~FixtureApp();
    FixtureApp(const FixtureApp &) = delete;
    FixtureApp &operator=(const FixtureApp &) = delete;

    // True once the window logged "ready" (waited for by the session's launch).
    bool ready() const { return window_ != 0; }
    qint64 pid() const { return pid_; }
    // The client window's X id.
    quint32 window() const { return window_; }
    QString logPath() const { return logPath_; }

    // Every line logged so far.
    QList<QJsonObject> log() const;
    // The lines with this "event".
    QList<QJsonObject> events(const QString &event) const;
    // Waits until a logged line satisfies `pred` and answers it (nothing after `within`).
    std::optional<QJsonObject> waitForLog(const std::function<bool(const QJsonObject &)> &pred,
                                          std::chrono::milliseconds within = std::chrono::seconds(10)) const;
    // Waits for a line with this "event" (and, when given, this "widget").
    std::optional<QJsonObject> waitForEvent(const QString &event, const QString &widget = {},
                                            std::chrono::milliseconds within = std::chrono::seconds(10)) const;
    // Sends one command line (see the fixture's usage) and waits until it has been run.
    bool command(const QString &line, std::chrono::milliseconds within = std::chrono::seconds(10));
    // Writes a command without waiting (for "hang").
    void send(const QString &line);
    // Ends the process (SIGKILL) and waits for it.
    void kill();
    // Waits until the window logged "ready" (the session's launch does this).
    bool waitReady(std::chrono::milliseconds within);

private:
    friend class X11Session;
    QProcess process_;
    QString logPath_;
    qint64 pid_ = 0;
    quint32 window_ = 0;
};

class X11Session {
public:
    struct Options {
        QSize screen{1280, 800};
        bool windowManager = true;
        // The accessibility bus (at-spi-bus-launcher) and its registry on the session bus.
        bool accessibility = false;
        // More for the server's command line (say, "-extension Composite").
        QStringList serverArgs = {};
    };

    explicit X11Session(const TempHome &home) : X11Session(home, Options{}) {}
    X11Session(const TempHome &home, Options options);
    ~X11Session();
    X11Session(const X11Session &) = delete;
    X11Session &operator=(const X11Session &) = delete;

    // Everything asked for is up.
    bool ok() const { return ok_; }
    QString display() const { return server_->display(); }
    XServer &server() { return *server_; }
    PrivateBus &bus() { return bus_; }
    qint64 windowManagerPid() const { return wm_ ? wm_->processId() : 0; }
    // The accessibility registry (at-spi2-registryd) it started; 0 without one.
    qint64 registryPid() const { return registry_ ? registry_->processId() : 0; }

    // The environment of a client of this session: the display, the session bus, the xcb
    // platform, accessibility on for Qt and GTK.
    QProcessEnvironment clientEnvironment() const;
    // Starts the built hub as this session's user runs it, output merged: a client of the
    // display and bus, though no accessible application itself (it reads the others), with
    // LeakSanitizer watching it, its data in `dataDir` and the source tree's resources.
    bool startHub(QProcess &hub, const QString &dataDir) const;
    // Points this process at the session (DISPLAY, DBUS_SESSION_BUS_ADDRESS) for the life of
    // `home`, so that code under test connects to it as the hub would.
    void enter(TempHome &home) const;

    // Starts a fixture window with these arguments (see tests/fixtures/window/main.cpp) and
    // waits until it is on screen; its log goes to a file in the session's home. Null when
    // it did not come up.
    std::unique_ptr<FixtureApp> launch(const QStringList &args,
                                       std::chrono::milliseconds within = std::chrono::seconds(20));
    // The same with the GTK 3 twin of the widgets mode (tests/fixtures/window-gtk).
    std::unique_ptr<FixtureApp> launchGtk(const QStringList &args,
                                          std::chrono::milliseconds within = std::chrono::seconds(20));
    // Turns the desktop's accessibility switch (org.a11y.Status.IsEnabled) on, as a user does
    // in the desktop's settings; true when the bus took it.
    bool switchAccessibilityOn() const;
    // Where the centre of the fixture form's named widget lies in its window, as the
    // fractions of the client area the phone taps; nothing when either cannot be read.
    std::optional<QPointF> fractionOf(FixtureApp &app, const QString &widget) const;
    // Runs a program on the session's display and bus; its standard output, nothing when it
    // did not exit 0 within `within`.
    std::optional<QByteArray> run(const QString &program, const QStringList &args,
                                  std::chrono::milliseconds within = std::chrono::seconds(20)) const;

private:
    bool startWindowManager();
    bool startAccessibility();

    const TempHome &home_;
    std::unique_ptr<XServer> server_;
    PrivateBus bus_;
    std::unique_ptr<QProcess> wm_;
    std::vector<std::unique_ptr<QProcess>> services_;
    QProcess *registry_ = nullptr;
    int launched_ = 0;
    bool ok_ = false;
};

}  // namespace kd::test
