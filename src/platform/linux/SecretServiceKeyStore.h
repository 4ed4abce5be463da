#pragma once
// Key store items in the desktop's keyring through the Secret Service (QtKeychain): an
// item's service is the Secret Service item's "server", its account the "user". The
// keyring chooses the item's label itself; QtKeychain lets none be set. Each call waits
// for the keyring's answer, so it may block the main thread as long as the keyring takes
// (an unlock prompt among them), at most `timeout`. Nothing is logged.

#include "platform/KeyStore.h"

#include <chrono>

namespace kd {

class SecretServiceKeyStore final : public KeyStore {
public:
    explicit SecretServiceKeyStore(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Whether a Secret Service is on the session bus now, or can be started there.
    static bool available();

    // How the last call went: ok, notFound, or failed when the keyring did not answer.
    Status lastStatus() const { return last_; }

    std::optional<QByteArray> find(const QString &service, const QString &account) override;
    Status remove(const QString &service, const QString &account) override;
    Status add(const QString &service, const QString &account, const QString &label, const QByteArray &value) override;

private:
    std::chrono::milliseconds timeout_;
    Status last_ = Status::ok;
};

}  // namespace kd
