#include "shell/SingleInstance.h"

#include "platform/Places.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace kd {

namespace {
const QByteArray kReopen = "reopen\n";
}

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent) {
    const QByteArray tag = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    base_ = Places::privateTemp() + QStringLiteral("/kelpdrum-hub-") + QString::fromLatin1(tag);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    lock_ = std::make_unique<QLockFile>(base_ + QStringLiteral(".lock"));
    if (lock_->tryLock(0)) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(socketPath());
        server_->listen(socketPath());
        connect(server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *peer = server_->nextPendingConnection()) {
                connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                    if (!peer->canReadLine()) {
                        if (peer->bytesAvailable() > 64) peer->abort();
                        return;
                    }
                    const QByteArray line = peer->readLine(64);
                    peer->disconnectFromServer();
                    if (line == kReopen && onReopen) onReopen();
                });
            }
        });
        return Claim::first;
    }
    lock_.reset();
    // The first hub may still be starting: give it a few seconds to listen.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket s;
        s.connectToServer(socketPath());
        if (s.waitForConnected(500)) {
            s.write(kReopen);
            s.waitForBytesWritten(2000);
            s.disconnectFromServer();
            if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(1000);
            return Claim::told;
        }
        QThread::msleep(100);
    }
    return Claim::unreachable;
}

}  // namespace kd
