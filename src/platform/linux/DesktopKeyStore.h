#pragma once
// The hub's key store on a Linux desktop: the desktop's keyring when a Secret Service
// answers on the session bus, else the private file store. An item still in the file
// store from before is moved into the keyring the first time it is looked up there (and
// removed from the file once the keyring holds it), so an upgrade keeps its key. Should
// the keyring stop answering, the file store serves the rest of the process.

#include "platform/KeyStore.h"
#include "platform/linux/FileKeyStore.h"
#include "platform/linux/SecretServiceKeyStore.h"

#include <optional>

namespace kd {

class DesktopKeyStore final : public KeyStore {
public:
    // `keyring` decides whether to try the keyring at all; by default, whether a Secret
    // Service is on the session bus.
    explicit DesktopKeyStore(QString fileFolder = FileKeyStore::defaultFolder(),
                             std::optional<bool> keyring = std::nullopt);

    bool usesKeyring() const { return useKeyring_; }
    // One line for standard error naming the store in use (never a secret).
    QString description() const;

    std::optional<QByteArray> find(const QString &service, const QString &account) override;
    Status remove(const QString &service, const QString &account) override;
    Status add(const QString &service, const QString &account, const QString &label, const QByteArray &value) override;

private:
    // After a keyring call: a keyring that did not answer gives way to the file store.
    void follow();

    FileKeyStore file_;
    SecretServiceKeyStore keyring_;
    bool useKeyring_;
};

}  // namespace kd
