#pragma once
// A session bus of the test's own (dbus-daemon in a TempHome, no services started on
// demand), and the desktop services a test may put on it: gnome-keyring's Secret Service
// with a fresh login keyring unlocked with a test password, or dunst as the notification
// server on an X display. Everything it started stops when it goes.

#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace kd::test {

class TempHome;

class PrivateBus {
public:
    explicit PrivateBus(const TempHome &home);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool ok() const { return !address_.isEmpty(); }
    // DBUS_SESSION_BUS_ADDRESS for the bus's clients.
    QString address() const { return address_; }

    // Each returns once the service owns its name on the bus; false when it never did.
    bool startKeyring();
    // dunst on `display`: notifications never time out, and a left click on one invokes its
    // default action and closes it.
    bool startNotifications(const QString &display);

    // Whether `name` has an owner on the bus, waiting up to `within` for one.
    bool owned(const QString &name, std::chrono::milliseconds within = std::chrono::seconds(20)) const;
    // Runs `program` as a client of this bus; its standard output, empty when it failed.
    QByteArray run(const QString &program, const QStringList &args) const;

private:
    QProcess &spawn(const QString &program, const QStringList &args, const QString &display = {});

    const TempHome &home_;
    QProcess bus_;
    QString address_;
    std::vector<std::unique_ptr<QProcess>> services_;
};

}  // namespace kd::test
