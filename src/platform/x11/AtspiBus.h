#pragma once
// The accessibility bus (AT-SPI2) that applications publish their user interface on. It is
// found through the session bus (org.a11y.Bus.GetAddress) and joined on a thread of its
// own, so that a bus that does not answer never holds the main thread. Every call waits at
// most `callBound`; an application that let a call run out is asked nothing more until it
// answers a probe again, so a hung program costs one time-out, not one per call. The hub's
// own process is never asked (its accessibility answers on this very thread). Events of
// the applications and the registry's coming and going arrive as signals on the main thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QThread;

namespace kd::x11 {

// One accessible object: its application's unique connection name and its object path.
struct AtspiRef {
    QString bus;
    QString path;
    bool operator==(const AtspiRef &) const = default;
    bool isNull() const { return bus.isEmpty() || path.isEmpty() || path == nullPath(); }
    static QString rootPath() { return QStringLiteral("/org/a11y/atspi/accessible/root"); }
    static QString nullPath() { return QStringLiteral("/org/a11y/atspi/null"); }
};

// How one call ended: answered, refused with an error by the peer (no such interface,
// method or object), or failed without an answer (time-out, hung peer, no bus).
struct AtspiReply {
    enum class Kind { answered, refused, failed };
    Kind kind = Kind::failed;
    QDBusMessage message;
    bool answered() const { return kind == Kind::answered; }
    bool failed() const { return kind == Kind::failed; }
};

class AtspiBus final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds callBound{250};

    // `sessionAddress`: the session bus that holds org.a11y.Bus; empty for the one in
    // $DBUS_SESSION_BUS_ADDRESS (read when joining). Starts joining at once.
    explicit AtspiBus(QString sessionAddress = {}, QObject *parent = nullptr);
    ~AtspiBus() override;
    AtspiBus(const AtspiBus &) = delete;
    AtspiBus &operator=(const AtspiBus &) = delete;

    // Joined to the accessibility bus, and the registry owns its name there. When the bus
    // has gone, a new join starts (at most one a second).
    bool up();
    bool joined() const;
    // Starts a join unless joined or joining.
    void join();

    // The session bus's org.a11y.Status.IsEnabled (the desktop's accessibility switch);
    // nothing when it cannot be read.
    std::optional<bool> enabled(QDeadlineTimer deadline);
    bool setEnabled(bool on, QDeadlineTimer deadline);

    // One method call on the accessibility bus, waited for until `deadline` and never
    // longer than `callBound`.
    AtspiReply call(const AtspiRef &object, const QString &interface, const QString &method,
                    const QVariantList &args, QDeadlineTimer deadline);
    // org.freedesktop.DBus.Properties.Get, unwrapped; nothing when not answered.
    std::optional<QVariant> property(const AtspiRef &object, const QString &interface, const QString &name,
                                     QDeadlineTimer deadline);
    // The process of a connection, as the bus daemon knows it (asked once per name).
    std::optional<qint32> pidOf(const QString &bus, QDeadlineTimer deadline);
    // Whether this connection belongs to the hub's own process, which is never asked.
    bool isOwnProcess(const QString &bus, QDeadlineTimer deadline);
    // The applications the registry lists (each one's root object).
    std::optional<std::vector<AtspiRef>> applications(QDeadlineTimer deadline);

    // How many calls were cut short because their peer was known to hang (for tests).
    quint64 skippedCalls() const { return skipped_; }

signals:
    // An object's state changed ("focused", "active" ...).
    void stateChanged(const kd::x11::AtspiRef &object, const QString &state, bool on);
    // A window was activated or deactivated.
    void windowActivated(const kd::x11::AtspiRef &window, bool active);
    // An application's connection left the bus: its objects are gone.
    void applicationGone(const QString &bus);
    // The registry went away or came back, or the bus was joined or lost: whatever was
    // followed through its events is unknown now.
    void registryChanged();
    // The bus was left (it went away): every name on it is void, and a new bus hands the
    // same unique names out again.
    void left();

private slots:
    void objectEvent(const QDBusMessage &message);
    void windowEvent(const QDBusMessage &message);
    void nameOwnerChanged(const QString &name, const QString &from, const QString &to);

private:
    struct Joined {
        bool ok = false;
        QString sessionName, a11yName;
    };
    void adopt(Joined j);
    void leave();
    void registerEvents();
    void markHung(const QString &bus);
    void probe(const QString &bus);
    bool checkJoined();

    QString sessionAddress_;
    quint64 serial_;
    QThread *joining_ = nullptr;
    std::pair<QString, QString> joiningNames_;
    QElapsedTimer lastJoin_;
    QString sessionName_, a11yName_;
    QDBusConnection session_{QString()};
    QDBusConnection a11y_{QString()};
    bool joined_ = false;
    bool registryUp_ = false;
    QString ownName_;
    std::map<QString, qint32> pids_;
    QSet<QString> hung_;
    QSet<QString> probing_;
    quint64 skipped_ = 0;
};

}  // namespace kd::x11
