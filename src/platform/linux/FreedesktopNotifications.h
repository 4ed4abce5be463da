#pragma once
// User notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). An identifier maps to the server's
// id of its last notification, which the next post with that identifier replaces; the
// "default" action is the user's tap. Without a session bus or server nothing is shown.
//
// Posts with one identifier go to the server one at a time: a post made while the last
// one is still unanswered waits for its id (only the newest waiting post is sent), so
// that two posts in a row replace one notification instead of showing two.

#include "platform/Notifications.h"

#include <QDBusConnection>
#include <QObject>

#include <map>
#include <optional>

namespace kd {

class FreedesktopNotifications final : public QObject, public Notifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QString appName, QObject *parent = nullptr);
    // On another bus than the session's.
    FreedesktopNotifications(QString appName, QDBusConnection bus, QObject *parent = nullptr);

    void post(const QString &identifier, const QString &title, const QString &body, const UserInfo &userInfo) override;
    void requestAlertPermission() override {}

signals:
    // The server showed a post under `identifier` as its notification `id`.
    void posted(const QString &identifier, uint id);

private slots:
    void actionInvoked(uint id, const QString &actionKey);
    void closed(uint id, uint reason);

private:
    struct Post {
        QString title;
        QString body;
        UserInfo userInfo;
    };
    struct Slot {
        uint id = 0;  // the server's id of the last notification shown, 0 for none
        bool busy = false;
        std::optional<Post> next;
    };
    void send(const QString &identifier, Post post);
    void sent(const QString &identifier, const UserInfo &userInfo, std::optional<uint> id);

    QString appName_;
    QDBusConnection bus_;
    // Until the server has said whether it reads markup, posts wait.
    bool capsKnown_ = false;
    bool markup_ = false;
    std::map<QString, Slot> slots_;
    std::map<uint, UserInfo> infoById_;
};

}  // namespace kd
