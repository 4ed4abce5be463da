#pragma once
// The key store on Linux: one file of items, mode 0600, in a folder of mode 0700 under the
// user's data home. Every change replaces the file atomically with a new private file, so
// a secret is never written into a file that others could open, and a crash leaves the old
// file or the new one. A file or folder that is open to others is not read (its secrets
// may have leaked); the next change replaces it with a private one. Removing the last item
// removes the file. Nothing is logged.

#include "platform/KeyStore.h"

#include <vector>

namespace kd {

class FileKeyStore final : public KeyStore {
public:
    // `folder` holds the file "items.json"; by default "kelpdrum-keychain" in the data home.
    explicit FileKeyStore(QString folder = defaultFolder());

    static QString defaultFolder();
    QString filePath() const;

    std::optional<QByteArray> find(const QString &service, const QString &account) override;
    Status remove(const QString &service, const QString &account) override;
    Status add(const QString &service, const QString &account, const QString &label, const QByteArray &value) override;

private:
    struct Item;
    // The stored items; none when the file exists but cannot be trusted or read.
    std::optional<std::vector<Item>> read() const;
    bool write(const std::vector<Item> &items) const;

    QString folder_;
};

}  // namespace kd
