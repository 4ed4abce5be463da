#include "shell/SingleInstance.h"

#include "base/Clock.h"
#include "base/PrivateFiles.h"
#include "base/TaskHandle.h"
#include "platform/Places.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <utility>

#include <sys/un.h>
#include <unistd.h>

namespace kd {

namespace {
const QByteArray kReopen = "reopen\n";

// Qt takes a path one byte shorter than the address would hold with its closing zero.
bool fitsSocketAddress(const QString &path) {
    return std::size_t(QFile::encodeName(path).size()) + 1 < sizeof(sockaddr_un::sun_path);
}
}  // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent) : SingleInstance(key, Clock::system(), parent) {}

SingleInstance::SingleInstance(const QString &key, Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString temp = Places::privateTemp();
    // Without a private folder the lock would land in the file system's root.
    if (temp.isEmpty()) return;
    base_ = temp + QStringLiteral("/kelpdrum-hub-") + tag;
    socketPath_ = base_ + QStringLiteral(".sock");
    // Every launch picks the same path from the same environment. The short folder's name
    // is guessable, so claim() takes it only when it is ours alone.
    if (!fitsSocketAddress(socketPath_)) {
        shortFolder_ = QDir::tempPath() + QStringLiteral("/kelpdrum-hub-") + QString::number(::getuid());
        socketPath_ = shortFolder_ + QLatin1Char('/') + tag + QStringLiteral(".sock");
    }
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    if (base_.isEmpty()) {
        error_ = QStringLiteral("no private folder of ours for the hub's lock (neither $XDG_RUNTIME_DIR nor ~/.cache)");
        return Claim::cannotListen;
    }
    lock_ = std::make_unique<QLockFile>(base_ + QStringLiteral(".lock"));
    if (lock_->tryLock(0)) {
        if (!fitsSocketAddress(socketPath())) return refuse(QStringLiteral("the socket path is too long"));
        if (!shortFolder_.isEmpty())
            if (const files::Result r = files::claimPrivateDir(shortFolder_); !r) return refuse(r.error);
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(socketPath());
        if (!server_->listen(socketPath())) return refuse(server_->errorString());
        connect(server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *peer = server_->nextPendingConnection()) hear(peer);
        });
        return Claim::first;
    }
    lock_.reset();
    // The first hub may still be starting: give it a few seconds to listen.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        // A hub is only to be found in a folder that is ours alone.
        if (!shortFolder_.isEmpty() && !files::checkPrivateDir(shortFolder_)) {
            QThread::msleep(100);
            continue;
        }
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

void SingleInstance::hear(QLocalSocket *peer) {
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
    // A later launch writes its line at once. The watch ends with the connection, however
    // it goes (the hub's own end included).
    auto watch = std::make_shared<TaskHandle>();
    connect(peer, &QObject::destroyed, [watch] { watch->cancel(); });
    tasks_.start(closeIfSilent(peer, watch->token()));
}

QCoro::Task<> SingleInstance::closeIfSilent(QPointer<QLocalSocket> peer, std::stop_token stop) {
    const bool waited = co_await clock_.sleep(lineTimeout, stop);
    if (!waited || !peer) co_return;
    // A line that came in time may still wait in the kernel when the hub was busy: it is
    // heard now (readyRead, at once), before the connection goes.
    peer->waitForReadyRead(0);
    if (peer) peer->abort();
}

SingleInstance::Claim SingleInstance::refuse(const QString &why) {
    // A hub holding the lock where nobody can reach it would turn every later launch away.
    delete std::exchange(server_, nullptr);
    lock_.reset();
    error_ = socketPath() + QStringLiteral(": ") + why;
    return Claim::cannotListen;
}

}  // namespace kd
