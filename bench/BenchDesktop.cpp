/*
 * Brings the desktop up stage by stage on the calling thread, blocking where a later stage needs
 * an earlier result. The display number and the session bus address land in members, and spawn()
 * copies them into the environment of the processes started afterwards, so the order in start()
 * matters. A stage that fails records its reason in why_ and stops the sequence; what already runs
 * stays in processes_ for the destructor to end.
 */
#include "BenchDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace kd::bench {

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// The last call after the deadline catches a condition that came true during the final sleep. Time
// is checked only between calls, so a predicate that blocks can overrun the limit.
template <class Pred>
bool within(int ms, Pred pred) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (pred()) return true;
        QThread::msleep(20);
    }
    return pred();
}

}  // namespace

// The fallback text covers a start() that returns false without a reason, as when the pipe cannot
// be made; ok() looks only at why_.
BenchDesktop::BenchDesktop() {
    if (!dir_.isValid()) why_ = u("no temporary folder");
    else if (!start() && why_.isEmpty()) why_ = u("the desktop did not come up");
}

// Newest first, so clients go before the servers they are connected to, and Xvfb, stored first,
// ends last. A process that ignores terminate() for three seconds is killed.
BenchDesktop::~BenchDesktop() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        QProcess &p = **it;
        if (p.state() == QProcess::NotRunning) continue;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }
}

// Does not wait for the program to start, so a missing one shows only when a later wait times out.
// The returned reference survives growth of the vector, which holds pointers.
QProcess &BenchDesktop::spawn(const QString &program, const QStringList &args) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("HOME"), dir_.path());
    env.insert(u("XDG_RUNTIME_DIR"), dir_.path());
    env.remove(u("WAYLAND_DISPLAY"));
    if (!display_.isEmpty()) env.insert(u("DISPLAY"), display_);
    if (!sessionBus_.isEmpty()) env.insert(u("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
    env.insert(u("QT_QPA_PLATFORM"), u("xcb"));
    env.insert(u("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), u("1"));
    env.insert(u("GSETTINGS_BACKEND"), u("memory"));
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(program, args);
    processes_.push_back(std::move(p));
    return *processes_.back();
}

bool BenchDesktop::start() {
    // Xvfb picks a free display and writes its number to descriptor 3.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    auto xvfb = std::make_unique<QProcess>();
    // Runs in the child before exec. The copy made by dup2 lacks the close-on-exec flag, so it
    // stays open in Xvfb while the pipe's own descriptors close.
    xvfb->setChildProcessModifier([w = fds[1]] { ::dup2(w, 3); });
    xvfb->setStandardOutputFile(QProcess::nullDevice());
    xvfb->setStandardErrorFile(QProcess::nullDevice());
    xvfb->start(u("Xvfb"), {u("-displayfd"), u("3"), u("-screen"), u("0"), u("1280x800x24"), u("-nolisten"), u("tcp")});
    ::close(fds[1]);
    QByteArray number;
    // With the parent's write end closed, an Xvfb that exits early gives end of file instead of a
    // read that blocks forever. Reading "99" and a newline makes the display ":99".
    if (xvfb->waitForStarted(10000)) {
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    }
    ::close(fds[0]);
    processes_.push_back(std::move(xvfb));
    if (number.isEmpty()) {
        why_ = u("Xvfb did not start");
        return false;
    }
    display_ = u(":") + QString::fromLatin1(number);

    QProcess &bus = spawn(u("dbus-daemon"), {u("--session"), u("--nofork"), u("--print-address=1")});
    bus.setReadChannel(QProcess::StandardOutput);
    if (!within(10000, [&] { return bus.waitForReadyRead(50) && bus.canReadLine(); })) {
        why_ = u("no session bus");
        return false;
    }
    sessionBus_ = QString::fromUtf8(bus.readLine()).trimmed();

    spawn(u("openbox"), {u("--sm-disable")});
    spawn(u("/usr/libexec/at-spi-bus-launcher"), {u("--launch-immediately")});
    const QString name = u("bench-desktop");
    bool launcher = false;
    {
        // The name is used for three connections in turn. Each must be disconnected first, or
        // connectToBus would hand back the old connection and ignore the new address.
        QDBusConnection session = QDBusConnection::connectToBus(sessionBus_, name);
        launcher = within(10000, [&] {
            return session.interface() && session.interface()->isServiceRegistered(u("org.a11y.Bus")).value();
        });
    }
    QDBusConnection::disconnectFromBus(name);
    if (!launcher) {
        why_ = u("no accessibility bus");
        return false;
    }
    // Started here rather than on demand, so that it is one of the processes ended by pid.
    spawn(u("/usr/libexec/at-spi2-registryd"), {});
    // Stays empty on an error reply, which skips the registry wait and fails below.
    QString a11yAddress;
    {
        QDBusConnection session = QDBusConnection::connectToBus(sessionBus_, name);
        const QDBusMessage r = session.call(QDBusMessage::createMethodCall(u("org.a11y.Bus"), u("/org/a11y/bus"),
                                                                           u("org.a11y.Bus"), u("GetAddress")));
        if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
            a11yAddress = r.arguments().constFirst().toString();
    }
    QDBusConnection::disconnectFromBus(name);
    bool registry = false;
    if (!a11yAddress.isEmpty()) {
        QDBusConnection a11y = QDBusConnection::connectToBus(a11yAddress, name);
        registry = within(10000, [&] {
            return a11y.interface() && a11y.interface()->isServiceRegistered(u("org.a11y.atspi.Registry")).value();
        });
    }
    QDBusConnection::disconnectFromBus(name);
    if (!registry) {
        why_ = u("no accessibility registry");
        return false;
    }

    const QString log = dir_.filePath(u("fixture.jsonl"));
    spawn(QString::fromUtf8(KD_FIXTURE_WINDOW), {u("--mode"), u("widgets"), u("--size"), u("420x560"), u("--at"),
                                                   u("40,40"), u("--title"), u("bench"), u("--log"), log});
    // Rereads the whole log at each poll: a half-written line parses to an empty object and is
    // tried again next time.
    const bool ready = within(20000, [&] {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(u("event")).toString() == u("ready")) {
                fixturePid_ = o.value(u("pid")).toInteger();
                return true;
            }
        }
        return false;
    });
    if (!ready) why_ = u("the fixture window did not come up");
    return ready;
}

}  // namespace kd::bench
