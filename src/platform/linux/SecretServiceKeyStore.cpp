#include "platform/linux/SecretServiceKeyStore.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QTimer>

namespace kd {

namespace {
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

struct JobResult {
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Runs a job to its end or the time-out. The job deletes itself once it has finished, so
// one that outlives the time-out is never freed while the keyring may still answer it.
JobResult run(QKeychain::Job *job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QEventLoop loop;
    JobResult result;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        done = true;
        result.error = finished->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished)) result.data = read->binaryData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return done ? result : JobResult{};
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
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    const JobResult r = run(job, timeout_);
    switch (r.error) {
    case QKeychain::NoError: last_ = Status::ok; return r.data;
    case QKeychain::EntryNotFound: last_ = Status::notFound; return std::nullopt;
    default: last_ = Status::failed; return std::nullopt;
    }
}

KeyStore::Status SecretServiceKeyStore::remove(const QString &service, const QString &account) {
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    switch (run(job, timeout_).error) {
    case QKeychain::NoError: return last_ = Status::ok;
    case QKeychain::EntryNotFound: return last_ = Status::notFound;
    default: return last_ = Status::failed;
    }
}

KeyStore::Status SecretServiceKeyStore::add(const QString &service, const QString &account, const QString &,
                                            const QByteArray &value) {
    // The keyring would overwrite; the key store never does.
    {
        auto *probe = new QKeychain::ReadPasswordJob(service);
        probe->setKey(account);
        const QKeychain::Error e = run(probe, timeout_).error;
        if (e == QKeychain::NoError) return last_ = Status::duplicate;
        if (e != QKeychain::EntryNotFound) return last_ = Status::failed;
    }
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setBinaryData(value);
    return last_ = run(job, timeout_).error == QKeychain::NoError ? Status::ok : Status::failed;
}

}  // namespace kd
