#include "platform/linux/FileKeyStore.h"

#include "base/Json.h"
#include "base/PrivateFiles.h"
#include "platform/Places.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

struct FileKeyStore::Item {
    QString service;
    QString account;
    QString label;
    QString value;  // Base64
    static auto jsonFields() {
        return std::make_tuple(json::field("service", &Item::service), json::field("account", &Item::account),
                               json::field("label", &Item::label), json::field("value", &Item::value));
    }
};

namespace {
// A file only this user can read or write.
bool privateFile(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool exists(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}
}  // namespace

FileKeyStore::FileKeyStore(QString folder) : folder_(std::move(folder)) {}

QString FileKeyStore::defaultFolder() { return Places::applicationSupport() + QStringLiteral("/kelpdrum-keychain"); }

QString FileKeyStore::filePath() const { return folder_ + QStringLiteral("/items.json"); }

std::optional<std::vector<FileKeyStore::Item>> FileKeyStore::read() const {
    const QString path = filePath();
    if (!exists(folder_) || !exists(path)) return std::vector<Item>{};
    if (!files::checkPrivateDir(folder_) || !privateFile(path)) return std::nullopt;
    const auto bytes = files::readNoFollow(path, 1024 * 1024);
    if (!bytes) return std::nullopt;
    try {
        return json::parse<std::vector<Item>>(*bytes);
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

bool FileKeyStore::write(const std::vector<Item> &items) const {
    if (!files::ensurePrivateDir(folder_)) return false;
    return bool(files::replace(filePath(), json::serialize(items), 0600));
}

std::optional<QByteArray> FileKeyStore::find(const QString &service, const QString &account) {
    const auto items = read();
    if (!items) return std::nullopt;
    for (const Item &it : *items) {
        if (it.service != service || it.account != account) continue;
        auto decoded = QByteArray::fromBase64Encoding(it.value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
    return std::nullopt;
}

KeyStore::Status FileKeyStore::remove(const QString &service, const QString &account) {
    const auto stored = read();
    std::vector<Item> items = stored.value_or(std::vector<Item>{});
    const auto before = items.size();
    std::erase_if(items, [&](const Item &it) { return it.service == service && it.account == account; });
    const bool removed = items.size() != before;
    if (!removed && stored) return Status::notFound;
    // The last item takes the file with it (a key moved into the keyring leaves nothing behind).
    if (removed && items.empty()) {
        if (::unlink(QFile::encodeName(filePath()).constData()) == 0 || errno == ENOENT) return Status::ok;
        return Status::failed;
    }
    // An unreadable file has nothing to keep: it is replaced by a private one.
    if (!write(items)) return Status::failed;
    return removed ? Status::ok : Status::notFound;
}

KeyStore::Status FileKeyStore::add(const QString &service, const QString &account, const QString &label,
                                   const QByteArray &value) {
    std::vector<Item> items = read().value_or(std::vector<Item>{});
    for (const Item &it : items)
        if (it.service == service && it.account == account) return Status::duplicate;
    items.push_back(Item{service, account, label, QString::fromLatin1(value.toBase64())});
    return write(items) ? Status::ok : Status::failed;
}

}  // namespace kd
