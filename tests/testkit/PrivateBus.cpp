#include "testkit/PrivateBus.h"

#include "base/WaitFor.h"
#include "testkit/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QUuid>

namespace kd::test {

namespace {
QString u(const char *s) { return QString::fromUtf8(s); }
}  // namespace

PrivateBus::PrivateBus(const TempHome &home) : home_(home) {
    QFile conf(home.path(u("bus.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return;
    conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
               "<busconfig><type>session</type><listen>unix:dir=" +
               home.root().toUtf8() +
               "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    conf.close();
    bus_.start(u("dbus-daemon"), {u("--config-file=") + conf.fileName(), u("--nofork"), u("--print-address=1")});
    if (!bus_.waitForStarted() || !bus_.waitForReadyRead(10000)) return;
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    // Services first, the bus they talk over last.
    std::vector<QProcess *> all;
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) all.push_back(it->get());
    all.push_back(&bus_);
    for (QProcess *p : all) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
        p->waitForFinished();
    }
}

QProcess &PrivateBus::spawn(const QString &program, const QStringList &args, const QString &display) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("DBUS_SESSION_BUS_ADDRESS"), address_);
    if (!display.isEmpty()) env.insert(u("DISPLAY"), display);
    p->setProcessEnvironment(env);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(program, args);
    services_.push_back(std::move(p));
    return *services_.back();
}

bool PrivateBus::startKeyring() {
    if (!ok()) return false;
    QProcess &p = spawn(u("gnome-keyring-daemon"), {u("--unlock"), u("--foreground"), u("--components=secrets")});
    if (!p.waitForStarted()) return false;
    // --unlock reads the login keyring's password from standard input.
    p.write("test password");
    p.closeWriteChannel();
    return owned(u("org.freedesktop.secrets"));
}

bool PrivateBus::startNotifications(const QString &display) {
    if (!ok()) return false;
    QFile conf(home_.path(u("dunstrc")));
    if (!conf.open(QIODevice::WriteOnly)) return false;
    conf.write("[global]\n"
               "    font = Noto Sans CJK TC 10\n"
               "    origin = top-right\n"
               "    offset = 10x40\n"
               "    idle_threshold = 0\n"
               "    show_indicators = no\n"
               "    mouse_left_click = do_action, close_current\n"
               "[urgency_low]\n    timeout = 0\n"
               "[urgency_normal]\n    timeout = 0\n"
               "[urgency_critical]\n    timeout = 0\n");
    conf.close();
    QProcess &p = spawn(u("dunst"), {u("-config"), conf.fileName()}, display);
    if (!p.waitForStarted()) return false;
    return owned(u("org.freedesktop.Notifications"));
}

bool PrivateBus::owned(const QString &name, std::chrono::milliseconds within) const {
    if (!ok()) return false;
    const QString connection = u("private-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool has = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, connection);
        has = waitUntil([&] { return bus.interface() && bus.interface()->isServiceRegistered(name); }, within);
    }
    QDBusConnection::disconnectFromBus(connection);
    return has;
}

QByteArray PrivateBus::run(const QString &program, const QStringList &args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("DBUS_SESSION_BUS_ADDRESS"), address_);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

}  // namespace kd::test
