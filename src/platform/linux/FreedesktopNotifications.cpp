#include "platform/linux/FreedesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kd {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QString appName, QObject *parent)
    : FreedesktopNotifications(std::move(appName), QDBusConnection::sessionBus(), parent) {}

FreedesktopNotifications::FreedesktopNotifications(QString appName, QDBusConnection bus, QObject *parent)
    : QObject(parent), appName_(std::move(appName)), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    // Only the server's own signals: the bus checks that the sender owns the name.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
    const QDBusMessage caps = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(caps), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        markup_ = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
        capsKnown_ = true;
        for (auto &[identifier, slot] : slots_)
            if (slot.next && !slot.busy) {
                Post post = std::move(*slot.next);
                slot.next.reset();
                send(identifier, std::move(post));
            }
    });
}

void FreedesktopNotifications::post(const QString &identifier, const QString &title, const QString &body,
                                    const UserInfo &userInfo) {
    if (!bus_.isConnected()) return;
    Slot &slot = slots_[identifier];
    if (slot.busy || !capsKnown_) {
        slot.next = Post{title, body, userInfo};
        return;
    }
    send(identifier, Post{title, body, userInfo});
}

void FreedesktopNotifications::send(const QString &identifier, Post post) {
    Slot &slot = slots_[identifier];
    slot.busy = true;
    // A server that reads markup in the body would otherwise show "<b>" as bold.
    const QString body = markup_ ? post.body.toHtmlEscaped() : post.body;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << appName_ << slot.id << QString() << post.title << body << QStringList{QStringLiteral("default"), post.title}
         << QVariantMap{{QStringLiteral("suppress-sound"), true}} << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, info = std::move(post.userInfo)](QDBusPendingCallWatcher *w) {
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                sent(identifier, info, reply.isValid() ? std::optional<uint>(reply.value()) : std::nullopt);
            });
}

void FreedesktopNotifications::sent(const QString &identifier, const UserInfo &userInfo, std::optional<uint> id) {
    Slot &slot = slots_[identifier];
    slot.busy = false;
    if (id) {
        if (slot.id != 0 && slot.id != *id) infoById_.erase(slot.id);
        slot.id = *id;
        infoById_[*id] = userInfo;
    }
    if (slot.next) {
        Post next = std::move(*slot.next);
        slot.next.reset();
        send(identifier, std::move(next));
    }
    if (id) emit posted(identifier, *id);
}

void FreedesktopNotifications::actionInvoked(uint id, const QString &actionKey) {
    if (actionKey != QLatin1String("default")) return;
    const auto it = infoById_.find(id);
    if (it == infoById_.end()) return;  // another application's notification
    const UserInfo info = it->second;
    if (onTap) onTap(info);
}

void FreedesktopNotifications::closed(uint id, uint) {
    if (infoById_.erase(id) == 0) return;
    // The next post shows a new notification.
    for (auto &[identifier, slot] : slots_)
        if (slot.id == id) slot.id = 0;
}

}  // namespace kd
