#include "platform/linux/SecretServiceKeyStore.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>

namespace kd {

namespace {
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// Runs a job to its end (or the time-out) and gives its error; the job stays the caller's.
QKeychain::Error run(QKeychain::Job &job, std::chrono::milliseconds timeout) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job.start();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done ? job.error() : QKeychain::OtherError;
}
}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

bool SecretServiceKeyStore::available() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(kSecrets)) return true;
    const QDBusReply<QStringList> names = bus.interface()->activatableServiceNames();
    return names.isValid() && names.value().contains(kSecrets);
}

std::optional<QByteArray> SecretServiceKeyStore::find(const QString &service, const QString &account) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    switch (run(job, timeout_)) {
    case QKeychain::NoError: last_ = Status::ok; return job.binaryData();
    case QKeychain::EntryNotFound: last_ = Status::notFound; return std::nullopt;
    default: last_ = Status::failed; return std::nullopt;
    }
}

KeyStore::Status SecretServiceKeyStore::remove(const QString &service, const QString &account) {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(account);
    switch (run(job, timeout_)) {
    case QKeychain::NoError: return last_ = Status::ok;
    case QKeychain::EntryNotFound: return last_ = Status::notFound;
    default: return last_ = Status::failed;
    }
}

KeyStore::Status SecretServiceKeyStore::add(const QString &service, const QString &account, const QString &,
                                            const QByteArray &value) {
    // The keyring would overwrite; the key store never does.
    {
        QKeychain::ReadPasswordJob probe(service);
        probe.setKey(account);
        const QKeychain::Error e = run(probe, timeout_);
        if (e == QKeychain::NoError) return last_ = Status::duplicate;
        if (e != QKeychain::EntryNotFound) return last_ = Status::failed;
    }
    QKeychain::WritePasswordJob job(service);
    job.setKey(account);
    job.setBinaryData(value);
    return last_ = run(job, timeout_) == QKeychain::NoError ? Status::ok : Status::failed;
}

}  // namespace kd
