#include "testkit/X11Session.h"

#include "base/WaitFor.h"
#include "testkit/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace kd::test {

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// Whether a window manager has said it runs (EWMH's supporting-WM check on the root).
bool windowManagerRuns(const QString &display) {
    int screen = 0;
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), &screen);
    bool runs = false;
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
        const char *name = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t *a =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
        if (a && a->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, it.data->root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            runs = p && xcb_get_property_value_length(p) == 4;
            free(p);
        }
        free(a);
    }
    if (c) xcb_disconnect(c);
    return runs;
}

// Whether the window manager takes new windows in. Right after it says it runs, openbox
// still drops the maps it is asked for, so a probe window is mapped (again after each
// quarter second) until the window manager has taken it (WM_STATE), then destroyed.
bool windowManagerManages(const QString &display, std::chrono::milliseconds within) {
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    bool managed = false;
    if (c && !xcb_connection_has_error(c)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const char *name = "WM_STATE";
        xcb_intern_atom_reply_t *a =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t wmState = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(a);
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        QElapsedTimer t;
        t.start();
        while (!managed && t.elapsed() < within.count()) {
            xcb_map_window(c, probe);
            xcb_flush(c);
            QElapsedTimer round;
            round.start();
            while (!managed && round.elapsed() < 250) {
                xcb_get_property_reply_t *p =
                    xcb_get_property_reply(c, xcb_get_property(c, 0, probe, wmState, wmState, 0, 2), nullptr);
                managed = p && xcb_get_property_value_length(p) > 0;
                free(p);
                if (!managed) QThread::msleep(10);
            }
        }
        xcb_destroy_window(c, probe);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    if (c) xcb_disconnect(c);
    return managed;
}

void stop(QProcess &p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

}  // namespace

// ---- FixtureApp ---------------------------------------------------------------------------

FixtureApp::FixtureApp(const QProcessEnvironment &env, const QString &logPath, const QStringList &args)
    : FixtureApp(env, logPath, binPath(u("kd-fixture-window")), args) {}

FixtureApp::FixtureApp(const QProcessEnvironment &env, const QString &logPath, const QString &program,
                       const QStringList &args)
    : logPath_(logPath) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program, QStringList(args) << u("--log") << logPath);
    process_.waitForStarted(10000);
}

FixtureApp::~FixtureApp() { kill(); }

QList<QJsonObject> FixtureApp::log() const {
    QList<QJsonObject> out;
    QFile f(logPath_);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

QList<QJsonObject> FixtureApp::events(const QString &event) const {
    QList<QJsonObject> out;
    for (const QJsonObject &o : log())
        if (o.value(u("event")).toString() == event) out << o;
    return out;
}

std::optional<QJsonObject> FixtureApp::waitForLog(const std::function<bool(const QJsonObject &)> &pred,
                                                  std::chrono::milliseconds within) const {
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (const QJsonObject &o : log())
                if (pred(o)) {
                    found = o;
                    return true;
                }
            return false;
        },
        within);
    return found;
}

std::optional<QJsonObject> FixtureApp::waitForEvent(const QString &event, const QString &widget,
                                                    std::chrono::milliseconds within) const {
    return waitForLog(
        [&](const QJsonObject &o) {
            return o.value(u("event")).toString() == event &&
                   (widget.isEmpty() || o.value(u("widget")).toString() == widget);
        },
        within);
}

void FixtureApp::send(const QString &line) {
    process_.write(line.toUtf8() + '\n');
    process_.waitForBytesWritten(5000);
}

bool FixtureApp::command(const QString &line, std::chrono::milliseconds within) {
    const qsizetype before = events(u("command")).size();
    send(line);
    return waitUntil([&] { return events(u("command")).size() > before; }, within);
}

bool FixtureApp::waitReady(std::chrono::milliseconds within) {
    const auto r = waitForEvent(u("ready"), {}, within);
    if (!r) return false;
    pid_ = r->value(u("pid")).toInteger();
    window_ = quint32(r->value(u("window")).toInteger());
    return window_ != 0;
}

void FixtureApp::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
}

// ---- X11Session ---------------------------------------------------------------------------

X11Session::X11Session(const TempHome &home, Options options)
    : home_(home), bus_(home) {
    // Now and then, on a machine where other sessions' servers come and go, a client cannot
    // open the display a new server announced: a server on another display then.
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
        if (wm_) stop(*wm_);
        server_ = std::make_unique<XServer>(false, options.screen, options.serverArgs);
        ok_ = server_->ok() && (!options.windowManager || startWindowManager());
    }
    ok_ = ok_ && bus_.ok() && (!options.accessibility || startAccessibility());
}

X11Session::~X11Session() {
    // Clients of the buses first, the window manager, then (through the members) the bus
    // and the server.
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) stop(**it);
    if (wm_) stop(*wm_);
}

QProcessEnvironment X11Session::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[k, v] : server_->clientEnvironment()) env.insert(k, v);
    env.remove(u("WAYLAND_DISPLAY"));
    env.insert(u("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    env.insert(u("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), u("1"));
    env.insert(u("QT_ACCESSIBILITY"), u("1"));
    env.remove(u("NO_AT_BRIDGE"));
    // Clients keep their settings in memory, never in a dconf database of the test's home.
    env.insert(u("GSETTINGS_BACKEND"), u("memory"));
    // The fixtures are built with the sanitizers; their exit after a kill is not the test's.
    env.insert(u("ASAN_OPTIONS"), env.value(u("ASAN_OPTIONS")) + u(":detect_leaks=0"));
    return env;
}

bool X11Session::startHub(QProcess &hub, const QString &dataDir) const {
    QProcessEnvironment env = clientEnvironment();
    env.remove(u("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    env.remove(u("QT_ACCESSIBILITY"));
    env.insert(u("ASAN_OPTIONS"), server_->clientEnvironment().at(u("ASAN_OPTIONS")));
    env.insert(u("KELPDRUM_HUB_HOME"), dataDir);
    hub.setProcessEnvironment(env);
    hub.setProcessChannelMode(QProcess::MergedChannels);
    hub.start(binPath(u("kelpdrum-hub")), {u("--resources"), sourcePath(u("resources"))});
    return hub.waitForStarted();
}

void X11Session::enter(TempHome &home) const {
    home.setEnv("DISPLAY", display());
    home.unsetEnv("WAYLAND_DISPLAY");
    home.setEnv("DBUS_SESSION_BUS_ADDRESS", bus_.address());
}

bool X11Session::startWindowManager() {
    wm_ = std::make_unique<QProcess>();
    wm_->setProcessEnvironment(clientEnvironment());
    wm_->setProcessChannelMode(QProcess::MergedChannels);
    wm_->setStandardOutputFile(home_.path(u("openbox.log")));
    wm_->start(u("openbox"), {u("--sm-disable")});
    if (wm_->waitForStarted(10000) &&
        waitUntil([&] { return windowManagerRuns(display()) || wm_->state() == QProcess::NotRunning; },
                  std::chrono::seconds(30)) &&
        wm_->state() == QProcess::Running && windowManagerManages(display(), std::chrono::seconds(30)))
        return true;
    QFile log(home_.path(u("openbox.log")));
    log.open(QIODevice::ReadOnly);
    fprintf(stderr, "X11Session: openbox did not come up on %s: %s\n", qPrintable(display()), log.readAll().constData());
    return false;
}

bool X11Session::startAccessibility() {
    auto start = [&](const QString &program, const QStringList &args) -> QProcess & {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(clientEnvironment());
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        p->start(program, args);
        services_.push_back(std::move(p));
        return *services_.back();
    };
    QProcess &launcher = start(u("/usr/libexec/at-spi-bus-launcher"), {u("--launch-immediately")});
    if (!launcher.waitForStarted(10000) || !bus_.owned(u("org.a11y.Bus"))) return false;

    // The registry lives on the accessibility bus, whose address the launcher hands out.
    const QString name = u("x11-session-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString a11yAddress;
    {
        QDBusConnection session = QDBusConnection::connectToBus(bus_.address(), name);
        QDBusReply<QString> r = session.call(QDBusMessage::createMethodCall(
            u("org.a11y.Bus"), u("/org/a11y/bus"), u("org.a11y.Bus"), u("GetAddress")));
        if (r.isValid()) a11yAddress = r.value();
    }
    QDBusConnection::disconnectFromBus(name);
    if (a11yAddress.isEmpty()) return false;

    QProcess &registry = start(u("/usr/libexec/at-spi2-registryd"), {});
    if (!registry.waitForStarted(10000)) return false;
    registry_ = &registry;
    bool up = false;
    {
        QDBusConnection a11y = QDBusConnection::connectToBus(a11yAddress, name);
        up = waitUntil(
            [&] { return a11y.interface() && a11y.interface()->isServiceRegistered(u("org.a11y.atspi.Registry")); },
            std::chrono::seconds(20));
    }
    QDBusConnection::disconnectFromBus(name);
    return up;
}

std::unique_ptr<FixtureApp> X11Session::launch(const QStringList &args, std::chrono::milliseconds within) {
    if (!ok_) return nullptr;
    const QString log = home_.path(u("fixture-%1.jsonl").arg(++launched_));
    auto app = std::make_unique<FixtureApp>(clientEnvironment(), log, args);
    if (!app->waitReady(within)) {
        const QProcess &p = app->process_;
        fprintf(stderr, "X11Session: the fixture window %s did not come up on %s (%s, status %d)\n",
                qPrintable(args.join(QLatin1Char(' '))), qPrintable(display()),
                p.state() == QProcess::NotRunning ? "exited" : "still running", p.exitCode());
        return nullptr;
    }
    return app;
}

std::unique_ptr<FixtureApp> X11Session::launchGtk(const QStringList &args, std::chrono::milliseconds within) {
    if (!ok_) return nullptr;
    const QString log = home_.path(u("fixture-%1.jsonl").arg(++launched_));
    // Debian's interpreter, which has the GObject bindings.
    auto app = std::make_unique<FixtureApp>(
        clientEnvironment(), log, u("/usr/bin/python3"),
        QStringList{sourcePath(u("tests/fixtures/window-gtk/kd-fixture-window-gtk"))} + args);
    if (!app->waitReady(within)) return nullptr;
    return app;
}

bool X11Session::switchAccessibilityOn() const {
    return run(u("gdbus"), {u("call"), u("--session"), u("--dest"), u("org.a11y.Bus"), u("--object-path"),
                            u("/org/a11y/bus"), u("--method"), u("org.freedesktop.DBus.Properties.Set"),
                            u("org.a11y.Status"), u("IsEnabled"), u("<true>")})
        .has_value();
}

std::optional<QPointF> X11Session::fractionOf(FixtureApp &app, const QString &widget) const {
    if (!app.command(u("widgets"))) return std::nullopt;
    const auto all = app.events(u("widgets"));
    if (all.isEmpty()) return std::nullopt;
    const QJsonArray r = all.last().value(u("rects")).toObject().value(widget).toArray();
    if (r.size() != 4) return std::nullopt;
    xcb_connection_t *c = xcb_connect(display().toLatin1().constData(), nullptr);
    std::optional<QPointF> out;
    if (c && !xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, app.window()), nullptr);
        xcb_translate_coordinates_reply_t *t =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, app.window(), root, 0, 0), nullptr);
        if (g && t && g->width > 0 && g->height > 0)
            out = QPointF((r[0].toDouble() + r[2].toDouble() / 2 - t->dst_x) / g->width,
                          (r[1].toDouble() + r[3].toDouble() / 2 - t->dst_y) / g->height);
        free(g);
        free(t);
    }
    if (c) xcb_disconnect(c);
    return out;
}

std::optional<QByteArray> X11Session::run(const QString &program, const QStringList &args,
                                          std::chrono::milliseconds within) const {
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(int(within.count())) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

}  // namespace kd::test
