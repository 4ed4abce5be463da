#include "platform/linux/DesktopKeyStore.h"

namespace kd {

DesktopKeyStore::DesktopKeyStore(QString fileFolder, std::optional<bool> keyring)
    : file_(std::move(fileFolder)), useKeyring_(keyring.value_or(SecretServiceKeyStore::available())) {}

QString DesktopKeyStore::description() const {
    if (useKeyring_) return QStringLiteral("key store: the desktop's keyring (Secret Service)");
    return QStringLiteral("key store: private file ") + file_.filePath();
}

void DesktopKeyStore::follow() {
    if (keyring_.lastStatus() == Status::failed) useKeyring_ = false;
}

std::optional<QByteArray> DesktopKeyStore::find(const QString &service, const QString &account) {
    if (!useKeyring_) return file_.find(service, account);
    if (auto value = keyring_.find(service, account)) return value;
    follow();
    if (!useKeyring_) return file_.find(service, account);
    // Not in the keyring: an item kept in the file before moves over, once.
    const std::optional<QByteArray> old = file_.find(service, account);
    if (!old) return std::nullopt;
    if (keyring_.add(service, account, QString(), *old) == Status::ok) (void)file_.remove(service, account);
    follow();
    return old;
}

KeyStore::Status DesktopKeyStore::remove(const QString &service, const QString &account) {
    if (!useKeyring_) return file_.remove(service, account);
    const Status s = keyring_.remove(service, account);
    follow();
    return useKeyring_ ? s : file_.remove(service, account);
}

KeyStore::Status DesktopKeyStore::add(const QString &service, const QString &account, const QString &label,
                                      const QByteArray &value) {
    if (!useKeyring_) return file_.add(service, account, label, value);
    const Status s = keyring_.add(service, account, label, value);
    follow();
    return useKeyring_ ? s : file_.add(service, account, label, value);
}

}  // namespace kd
