#include "platform/x11/AtspiBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QThread>

#include <atomic>

namespace kd::x11 {

namespace {

QString u(const char *s) { return QString::fromLatin1(s); }

const QString kDaemon = u("org.freedesktop.DBus");
const QString kRegistry = u("org.a11y.atspi.Registry");
const QString kAccessible = u("org.a11y.atspi.Accessible");
const QString kProperties = u("org.freedesktop.DBus.Properties");

// The events the focus tracking follows, as the registry names them.
const char *const kEvents[] = {"Object:StateChanged:Focused", "Window:Activate", "Window:Deactivate"};

// How long a probe of a hung application may take before the next one.
constexpr int kProbeMs = 5000;
// The joins that may run for the life of the process; each gets its own names.
std::atomic<quint64> nextSerial{1};

bool isTimeout(const QDBusMessage &m) {
    return m.errorName() == u("org.freedesktop.DBus.Error.NoReply") ||
           m.errorName() == u("org.freedesktop.DBus.Error.Timeout");
}

// No answer is coming from this peer: it is gone, or the bus is.
bool isUnreachable(const QDBusMessage &m) {
    return m.errorName() == u("org.freedesktop.DBus.Error.ServiceUnknown") ||
           m.errorName() == u("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           m.errorName() == u("org.freedesktop.DBus.Error.Disconnected");
}

int boundMs(QDeadlineTimer deadline, std::chrono::milliseconds bound) {
    const qint64 left = deadline.remainingTime();
    if (left < 0) return int(bound.count());
    return int(std::min<qint64>(left, bound.count()));
}

}  // namespace

AtspiBus::AtspiBus(QString sessionAddress, QObject *parent)
    : QObject(parent), sessionAddress_(std::move(sessionAddress)), serial_(nextSerial++) {
    join();
}

AtspiBus::~AtspiBus() {
    if (joining_) {
        joining_->wait();
        delete joining_;
        // Its answer is never adopted now.
        QDBusConnection::disconnectFromBus(joiningNames_.first);
        QDBusConnection::disconnectFromBus(joiningNames_.second);
    }
    // Whoever followed the bus goes with it: nothing is told.
    blockSignals(true);
    leave();
    if (!sessionName_.isEmpty()) QDBusConnection::disconnectFromBus(sessionName_);
}

bool AtspiBus::joined() const { return joined_; }

void AtspiBus::join() {
    if (joined_ || joining_) return;
    if (lastJoin_.isValid() && lastJoin_.elapsed() < 1000) return;
    lastJoin_.start();
    const quint64 attempt = nextSerial++;
    const QString sessionName = u("kd-atspi-session-%1-%2").arg(serial_).arg(attempt);
    const QString a11yName = u("kd-atspi-%1-%2").arg(serial_).arg(attempt);
    QString session = sessionAddress_;
    if (session.isEmpty()) session = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString given = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    joiningNames_ = {sessionName, a11yName};
    joining_ = QThread::create([this, session, given, sessionName, a11yName] {
        Joined j{false, sessionName, a11yName};
        QDBusConnection s = session.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, sessionName)
                                              : QDBusConnection::connectToBus(session, sessionName);
        QString address = given;
        if (s.isConnected() && address.isEmpty()) {
            // The launcher may be started on demand here, as for any accessibility client.
            const QDBusMessage r = s.call(QDBusMessage::createMethodCall(u("org.a11y.Bus"), u("/org/a11y/bus"),
                                                                         u("org.a11y.Bus"), u("GetAddress")),
                                          QDBus::Block, 2000);
            if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
                address = r.arguments().constFirst().toString();
        }
        if (!address.isEmpty()) j.ok = QDBusConnection::connectToBus(address, a11yName).isConnected();
        QMetaObject::invokeMethod(this, [this, j] { adopt(j); }, Qt::QueuedConnection);
    });
    joining_->start();
}

void AtspiBus::adopt(Joined j) {
    if (joining_) {
        joining_->wait();
        delete joining_;
        joining_ = nullptr;
    }
    if (!j.ok) {
        QDBusConnection::disconnectFromBus(j.a11yName);
        // The session bus stays useful for the desktop's switch.
        if (sessionName_.isEmpty() || !session_.isConnected()) {
            if (!sessionName_.isEmpty()) QDBusConnection::disconnectFromBus(sessionName_);
            sessionName_ = j.sessionName;
            session_ = QDBusConnection(sessionName_);
        } else {
            QDBusConnection::disconnectFromBus(j.sessionName);
        }
        return;
    }
    if (!sessionName_.isEmpty()) QDBusConnection::disconnectFromBus(sessionName_);
    sessionName_ = j.sessionName;
    session_ = QDBusConnection(sessionName_);
    a11yName_ = j.a11yName;
    a11y_ = QDBusConnection(a11yName_);
    ownName_ = a11y_.baseService();
    joined_ = true;

    a11y_.connect(kDaemon, u("/org/freedesktop/DBus"), kDaemon, u("NameOwnerChanged"), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
    // Events come from every application; only the interface and member are matched.
    a11y_.connect(QString(), QString(), u("org.a11y.atspi.Event.Object"), u("StateChanged"), this,
                  SLOT(objectEvent(QDBusMessage)));
    for (const char *member : {"Activate", "Deactivate"})
        a11y_.connect(QString(), QString(), u("org.a11y.atspi.Event.Window"), u(member), this,
                      SLOT(windowEvent(QDBusMessage)));

    QDBusMessage has = QDBusMessage::createMethodCall(kDaemon, u("/org/freedesktop/DBus"), kDaemon, u("NameHasOwner"));
    has << kRegistry;
    const QDBusMessage r = a11y_.call(has, QDBus::Block, int(callBound.count()));
    registryUp_ = r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() && r.arguments().constFirst().toBool();
    if (registryUp_) registerEvents();
    emit registryChanged();
}

void AtspiBus::leave() {
    if (!a11yName_.isEmpty()) {
        QDBusConnection::disconnectFromBus(a11yName_);
        a11yName_.clear();
    }
    a11y_ = QDBusConnection(QString());
    const bool was = joined_;
    joined_ = false;
    registryUp_ = false;
    // A new bus hands out the same unique names again: nothing known of the old one holds.
    const auto names = pids_;
    pids_.clear();
    hung_.clear();
    probing_.clear();
    if (was) {
        for (const auto &[name, pid] : names) emit applicationGone(name);
        emit left();
        emit registryChanged();
    }
}

bool AtspiBus::checkJoined() {
    if (joined_ && !a11y_.isConnected()) {
        if (!sessionName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(sessionName_);
            sessionName_.clear();
            session_ = QDBusConnection(QString());
        }
        leave();
    }
    if (!joined_) join();
    return joined_;
}

bool AtspiBus::up() { return checkJoined() && registryUp_; }

void AtspiBus::registerEvents() {
    for (const char *event : kEvents) {
        QDBusMessage m = QDBusMessage::createMethodCall(kRegistry, u("/org/a11y/atspi/registry"), kRegistry,
                                                        u("RegisterEvent"));
        m << u(event) << QStringList() << QString();
        m.setAutoStartService(false);
        a11y_.asyncCall(m, int(callBound.count()) * 4);
    }
}

// --- the desktop's switch ---------------------------------------------------------------------

std::optional<bool> AtspiBus::enabled(QDeadlineTimer deadline) {
    if (sessionName_.isEmpty() || !session_.isConnected()) {
        // The accessibility bus belongs to the session: without one, the other is not trusted.
        if (joined_) leave();
        join();
        return std::nullopt;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(u("org.a11y.Bus"), u("/org/a11y/bus"), kProperties, u("Get"));
    m << u("org.a11y.Status") << u("IsEnabled");
    m.setAutoStartService(false);
    const QDBusMessage r = session_.call(m, QDBus::Block, boundMs(deadline, callBound));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return std::nullopt;
    const QVariant v = r.arguments().constFirst().value<QDBusVariant>().variant();
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

bool AtspiBus::setEnabled(bool on, QDeadlineTimer deadline) {
    if (sessionName_.isEmpty() || !session_.isConnected()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall(u("org.a11y.Bus"), u("/org/a11y/bus"), kProperties, u("Set"));
    m << u("org.a11y.Status") << u("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    m.setAutoStartService(false);
    return session_.call(m, QDBus::Block, boundMs(deadline, callBound)).type() == QDBusMessage::ReplyMessage;
}

// --- calls ------------------------------------------------------------------------------------

AtspiReply AtspiBus::call(const AtspiRef &object, const QString &interface, const QString &method,
                          const QVariantList &args, QDeadlineTimer deadline) {
    AtspiReply out;
    if (!checkJoined() || object.bus.isEmpty() || object.path.isEmpty()) return out;
    if (hung_.contains(object.bus)) {
        ++skipped_;
        return out;
    }
    if (object.bus != kRegistry && isOwnProcess(object.bus, deadline)) return out;
    const int ms = boundMs(deadline, callBound);
    if (ms <= 0) return out;
    QDBusMessage m = QDBusMessage::createMethodCall(object.bus, object.path, interface, method);
    m.setArguments(args);
    m.setAutoStartService(false);
    QDBusMessage r = a11y_.call(m, QDBus::Block, ms);
    if (r.type() == QDBusMessage::ReplyMessage) {
        out.kind = AtspiReply::Kind::answered;
    } else if (r.type() == QDBusMessage::ErrorMessage && !isTimeout(r) && !isUnreachable(r)) {
        out.kind = AtspiReply::Kind::refused;
    } else if (isTimeout(r)) {
        markHung(object.bus);
    }
    out.message = std::move(r);
    return out;
}

std::optional<QVariant> AtspiBus::property(const AtspiRef &object, const QString &interface, const QString &name,
                                           QDeadlineTimer deadline) {
    const AtspiReply r = call(object, kProperties, u("Get"), {interface, name}, deadline);
    if (!r.answered() || r.message.arguments().isEmpty()) return std::nullopt;
    const QVariant v = r.message.arguments().constFirst();
    if (v.userType() != qMetaTypeId<QDBusVariant>()) return std::nullopt;
    return v.value<QDBusVariant>().variant();
}

std::optional<qint32> AtspiBus::pidOf(const QString &bus, QDeadlineTimer deadline) {
    if (!checkJoined() || bus.isEmpty()) return std::nullopt;
    if (const auto it = pids_.find(bus); it != pids_.end()) return it->second;
    QDBusMessage m = QDBusMessage::createMethodCall(kDaemon, u("/org/freedesktop/DBus"), kDaemon,
                                                    u("GetConnectionUnixProcessID"));
    m << bus;
    const int ms = boundMs(deadline, callBound);
    if (ms <= 0) return std::nullopt;
    const QDBusMessage r = a11y_.call(m, QDBus::Block, ms);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return std::nullopt;
    bool ok = false;
    const uint pid = r.arguments().constFirst().toUInt(&ok);
    if (!ok || pid == 0 || pid > uint(std::numeric_limits<qint32>::max())) return std::nullopt;
    // Unique names are never handed out twice on one bus, so the answer holds while it lives.
    pids_[bus] = qint32(pid);
    return qint32(pid);
}

bool AtspiBus::isOwnProcess(const QString &bus, QDeadlineTimer deadline) {
    if (bus == ownName_) return true;
    const auto pid = pidOf(bus, deadline);
    return pid && *pid == qint32(QCoreApplication::applicationPid());
}

std::optional<std::vector<AtspiRef>> AtspiBus::applications(QDeadlineTimer deadline) {
    const AtspiReply r = call({kRegistry, AtspiRef::rootPath()}, kAccessible, u("GetChildren"), {}, deadline);
    if (!r.answered() || r.message.arguments().isEmpty()) return std::nullopt;
    const QVariant v = r.message.arguments().constFirst();
    if (v.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const QDBusArgument a = v.value<QDBusArgument>();
    if (a.currentSignature() != u("a(so)")) return std::nullopt;
    std::vector<AtspiRef> out;
    a.beginArray();
    while (!a.atEnd()) {
        QString name;
        QDBusObjectPath path;
        a.beginStructure();
        a >> name >> path;
        a.endStructure();
        out.push_back({name, path.path()});
    }
    a.endArray();
    return out;
}

// --- hung peers -------------------------------------------------------------------------------

void AtspiBus::markHung(const QString &bus) {
    if (bus == kDaemon) return;
    hung_.insert(bus);
    probe(bus);
}

void AtspiBus::probe(const QString &bus) {
    if (probing_.contains(bus) || !joined_) return;
    probing_.insert(bus);
    QDBusMessage m = QDBusMessage::createMethodCall(bus, AtspiRef::rootPath(), kProperties, u("Get"));
    m << kAccessible << u("ChildCount");
    m.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(a11y_.asyncCall(m, kProbeMs), this);
    const QString name = a11yName_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, bus, name](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (name != a11yName_) return;  // an answer from a bus left since
        probing_.remove(bus);
        const QDBusMessage r = w->reply();
        if (r.type() == QDBusMessage::ErrorMessage && isTimeout(r) && hung_.contains(bus)) {
            probe(bus);
            return;
        }
        // It answered (or is gone, which the next call finds out at once).
        hung_.remove(bus);
    });
}

// --- events -----------------------------------------------------------------------------------

void AtspiBus::objectEvent(const QDBusMessage &message) {
    const QVariantList args = message.arguments();
    if (args.size() < 2 || message.service().isEmpty() || message.service() == ownName_) return;
    if (args[0].typeId() != QMetaType::QString) return;
    bool ok = false;
    const int detail = args[1].toInt(&ok);
    if (!ok) return;
    emit stateChanged({message.service(), message.path()}, args[0].toString(), detail != 0);
}

void AtspiBus::windowEvent(const QDBusMessage &message) {
    if (message.service().isEmpty() || message.service() == ownName_) return;
    emit windowActivated({message.service(), message.path()}, message.member() == u("Activate"));
}

void AtspiBus::nameOwnerChanged(const QString &name, const QString &, const QString &to) {
    if (name == kRegistry) {
        // A registry that came back (or another one) knows nothing of what was asked of
        // the one before.
        registryUp_ = !to.isEmpty();
        if (registryUp_) registerEvents();
        emit registryChanged();
        return;
    }
    if (!name.startsWith(QLatin1Char(':')) || !to.isEmpty()) return;
    pids_.erase(name);
    hung_.remove(name);
    probing_.remove(name);
    emit applicationGone(name);
}

}  // namespace kd::x11
