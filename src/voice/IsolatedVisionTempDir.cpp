#include "voice/IsolatedVisionTempDir.h"

#include "base/PrivateFiles.h"
#include "base/TreeRemoval.h"
#include "voice/VisionSandboxProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kd {

namespace {

constexpr time_t kStaleAfterSeconds = 10;

std::shared_ptr<const int> lockFolder(const QByteArray &path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const int>(new int(fd), [](const int *held) {
        ::close(*held);
        delete held;
    });
}

}  // namespace

std::optional<IsolatedVisionTempDir> IsolatedVisionTempDir::create(const QString &prefix, const QByteArray &jpegData,
                                                                   const QString &rootDir) {
    QString root = rootDir;
    if (root.endsWith(QLatin1Char('/')) && root.size() > 1) root.chop(1);
    if (root.isEmpty() || !QDir::isAbsolutePath(root)) return std::nullopt;
    QByteArray templ = QFile::encodeName((root == QLatin1String("/") ? QString() : root) + QLatin1Char('/') + prefix +
                                         QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(templ.data())) return std::nullopt;
    ::chmod(templ.constData(), 0700);
    IsolatedVisionTempDir dir;
    dir.lock = lockFolder(templ);
    dir.path = VisionSandboxProfile::canonicalRealPath(QFile::decodeName(templ));
    dir.imagePath = dir.path + QStringLiteral("/window.jpg");
    if (!dir.lock || !writeRestrictedFile(dir.imagePath, jpegData)) {
        files::removeTree(QFile::decodeName(templ));
        return std::nullopt;
    }
    return dir;
}

std::optional<QString> IsolatedVisionTempDir::writeFile(const QString &name, const QByteArray &data) const {
    const QString target = path + QLatin1Char('/') + name;
    if (!writeRestrictedFile(target, data)) return std::nullopt;
    return target;
}

std::optional<QString> IsolatedVisionTempDir::writeSandboxProfile(const QString &text) const {
    return writeFile(QString::fromLatin1(VisionSandboxProfile::fileName), text.toUtf8());
}

void IsolatedVisionTempDir::removeImage() const { ::unlink(QFile::encodeName(imagePath).constData()); }

void IsolatedVisionTempDir::cleanup() const {
    if (!path.isEmpty()) files::removeTree(path);
}

bool IsolatedVisionTempDir::writeRestrictedFile(const QString &path, const QByteArray &data) {
    const int fd = files::createExclusive(path, 0600);
    if (fd < 0) return false;
    const bool ok = files::writeAll(fd, data);
    ::fchmod(fd, 0600);
    ::close(fd);
    return ok;
}

int IsolatedVisionTempDir::clearStale(const QString &rootDir) {
    if (rootDir.isEmpty()) return 0;
    const int root = ::open(QFile::encodeName(rootDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return 0;
    std::vector<QByteArray> names;
    if (const int listing = ::fcntl(root, F_DUPFD_CLOEXEC, 0); listing >= 0) {
        if (DIR *d = ::fdopendir(listing)) {
            while (const dirent *e = ::readdir(d))
                if (QByteArray(e->d_name).startsWith(namePrefix)) names.emplace_back(e->d_name);
            ::closedir(d);
        } else {
            ::close(listing);
        }
    }
    int removed = 0;
    const time_t now = ::time(nullptr);
    for (const QByteArray &name : names) {
        struct stat seen {};
        if (::fstatat(root, name.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
            seen.st_uid != ::geteuid())
            continue;
        // Only a time in the last few seconds spares it: the tool it was made for may have
        // dated it ahead, and so may a clock set back.
        const time_t age = now - seen.st_mtime;
        if (age >= 0 && age < kStaleAfterSeconds) continue;
        const int fd = ::openat(root, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // Held by a living hub: not ours to clear. Otherwise removed while we hold it.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            files::removeTreeAt(root, name);
            ++removed;
        }
        ::close(fd);
    }
    ::close(root);
    return removed;
}

}  // namespace kd
