#include "platform/linux/DesktopMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace kd {

namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGnomeNs = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("enable-animations");
const QString kKdeNs = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeKey = QStringLiteral("AnimationDurationFactor");

// The portal wraps its answer in one variant, older portals in two.
QVariant unwrap(QVariant v) {
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    return v;
}
}  // namespace

bool DesktopMotion::reducedFrom(std::optional<bool> gnomeAnimations, std::optional<double> kdeDurationFactor) {
    if (gnomeAnimations && !*gnomeAnimations) return true;
    if (kdeDurationFactor && *kdeDurationFactor <= 0) return true;
    return false;
}

DesktopMotion::DesktopMotion(QObject *parent) : DesktopMotion(QDBusConnection::sessionBus(), parent) {}

DesktopMotion::DesktopMotion(QDBusConnection bus, QObject *parent) : QObject(parent) {
    if (!bus.isConnected()) {
        readFallbacks();
        return;
    }
    // The bus finds the slot's argument types by name: until QDBusVariant is registered, the
    // connection fails and no change is ever heard.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(kPortal, kPath, kSettings, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    waiting_ = 2;
    for (const auto &[ns, key] : {std::pair{kGnomeNs, kGnomeKey}, std::pair{kKdeNs, kKdeKey}}) {
        QDBusMessage read = QDBusMessage::createMethodCall(kPortal, kPath, kSettings, QStringLiteral("Read"));
        read << ns << key;
        auto *w = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [this, ns = ns, key = key](QDBusPendingCallWatcher *w) {
            QDBusPendingReply<QDBusVariant> reply = *w;
            w->deleteLater();
            if (reply.isValid()) take(ns, key, unwrap(reply.value().variant()));
            // Neither desktop answered through the portal: ask them where they keep it.
            if (waiting_ == 1 && !gnome_ && !kde_) readFallbacks();
            --waiting_;
        });
    }
}

void DesktopMotion::settingChanged(const QString &ns, const QString &key, const QDBusVariant &value) {
    take(ns, key, unwrap(value.variant()));
}

void DesktopMotion::take(const QString &ns, const QString &key, const QVariant &value) {
    if (ns == kGnomeNs && key == kGnomeKey && value.typeId() == QMetaType::Bool) gnome_ = value.toBool();
    else if (ns == kKdeNs && key == kKdeKey) {
        bool ok = false;
        const double f = value.toDouble(&ok);
        if (ok) kde_ = f;
    } else return;
    follow();
}

void DesktopMotion::readFallbacks() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString kdeglobals = config + QStringLiteral("/kdeglobals");
    if (QFile::exists(kdeglobals)) {
        QSettings kde(kdeglobals, QSettings::IniFormat);
        bool ok = false;
        const double f = kde.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
        if (ok) kde_ = f;
    }
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty()) {
        auto *p = new QProcess(this);
        p->setStandardInputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        ++waiting_;
        connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            --waiting_;
            p->deleteLater();
        });
        connect(p, &QProcess::finished, this, [this, p](int code, QProcess::ExitStatus status) {
            const QByteArray out = p->readAllStandardOutput().trimmed();
            --waiting_;
            p->deleteLater();
            if (status != QProcess::NormalExit || code != 0) return;
            if (out == "true") gnome_ = true;
            else if (out == "false") gnome_ = false;
            else return;
            follow();
        });
        p->start(gsettings, {QStringLiteral("get"), kGnomeNs, kGnomeKey});
    }
    follow();
}

void DesktopMotion::follow() {
    const bool r = reducedFrom(gnome_, kde_);
    if (r == reduced_) return;
    reduced_ = r;
    emit reducedChanged();
}

}  // namespace kd
