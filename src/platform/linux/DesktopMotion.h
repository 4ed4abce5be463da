#pragma once
// Whether the desktop asks for less motion, where it says so: GNOME's "enable-animations"
// and KDE's animation speed (a duration factor of 0 turns animations off), read through
// the desktop portal's settings and followed as they change; without a portal, from KDE's
// settings file and GNOME's gsettings. Other desktops say nothing: motion stays on.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace kd {

class DesktopMotion : public QObject {
    Q_OBJECT
public:
    explicit DesktopMotion(QObject *parent = nullptr);
    // Asking the portal on `bus` in place of the session bus.
    explicit DesktopMotion(QDBusConnection bus, QObject *parent = nullptr);

    bool reduced() const { return reduced_; }
    // Every place asked has answered (or failed to): reduced() is what the desktop says.
    bool settled() const { return waiting_ == 0; }

    // The rule over what the two desktops say (none: that desktop said nothing).
    static bool reducedFrom(std::optional<bool> gnomeAnimations, std::optional<double> kdeDurationFactor);

signals:
    void reducedChanged();

private slots:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void take(const QString &ns, const QString &key, const QVariant &value);
    void readFallbacks();
    void follow();

    std::optional<bool> gnome_;
    std::optional<double> kde_;
    bool reduced_ = false;
    int waiting_ = 0;
};

}  // namespace kd
