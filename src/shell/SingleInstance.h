#pragma once
// One hub per user and data directory. The first launch holds a lock and listens on a
// socket in the user's private runtime folder (or, when a path there is too long for a
// socket address, in a private folder of ours in the temp folder); a later launch finds the
// lock held, tells the first hub to reopen, and should then exit. A connection that has
// not said its line within 2 s (on the Clock) is closed, so idle ones hold no descriptors.

#include "base/DetachedTasks.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

#include <functional>
#include <memory>
#include <stop_token>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace kd {

class Clock;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,     // this process is the hub; it now hears later launches
        told,      // another hub runs and was told to reopen
        unreachable,  // another hub holds the lock but did not answer
        cannotListen,  // this process could not listen for later launches; it holds no lock
    };

    static constexpr std::chrono::seconds lineTimeout{2};

    // `key` tells hubs apart (their data directory); `clock` times the connections.
    explicit SingleInstance(const QString &key, Clock &clock, QObject *parent = nullptr);
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // A later launch asked this hub to reopen.
    std::function<void()> onReopen;

    QString socketPath() const { return socketPath_; }
    // Why the claim answered cannotListen.
    QString error() const { return error_; }

private:
    Claim refuse(const QString &why);
    void hear(QLocalSocket *peer);
    QCoro::Task<> closeIfSilent(QPointer<QLocalSocket> peer, std::stop_token stop);

    QString base_;
    QString socketPath_;
    QString shortFolder_;  // the socket's folder when it is not the runtime folder
    QString error_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer *server_ = nullptr;
    Clock &clock_;
    DetachedTasks tasks_;
};

}  // namespace kd
