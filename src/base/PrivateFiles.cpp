#include "base/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd::files {

Result Result::failure(const QString &what) { return Result{false, what}; }

namespace {
QByteArray native(const QString &p) { return QFile::encodeName(p); }
QString errnoText(const QString &what, const QString &path, int err) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}
}  // namespace

bool writeAll(int fd, const QByteArray &bytes) {
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

namespace {
// Only the folder asked for must not be a link; a parent that already exists may be one
// (a linked ~/.local/share, say), as long as it leads to a folder.
Result makeDirs(const QString &clean, bool asked) {
    struct stat st {};
    if (::lstat(native(clean).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (asked) return Result::failure(QStringLiteral("%1 is a symbolic link").arg(clean));
            if (::stat(native(clean).constData(), &st) != 0)
                return Result::failure(errnoText(QStringLiteral("cannot read"), clean, errno));
        }
        if (!S_ISDIR(st.st_mode)) return Result::failure(QStringLiteral("%1 is not a folder").arg(clean));
        return {};
    }
    const QString parent = QFileInfo(clean).path();
    if (parent != clean) {
        if (auto r = makeDirs(parent, false); !r) return r;
    }
    if (::mkdir(native(clean).constData(), 0700) != 0 && errno != EEXIST)
        return Result::failure(errnoText(QStringLiteral("cannot create"), clean, errno));
    return {};
}
}  // namespace

Result makeDirs(const QString &path) { return makeDirs(QDir::cleanPath(path), true); }

Result checkPrivateDir(const QString &path) {
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) return Result::failure(errnoText(QStringLiteral("cannot read"), path, errno));
    if (!S_ISDIR(st.st_mode)) return Result::failure(QStringLiteral("%1 is not a folder").arg(path));
    if (st.st_uid != ::geteuid()) return Result::failure(QStringLiteral("%1 belongs to another user").arg(path));
    if (st.st_mode & 077) return Result::failure(QStringLiteral("%1 is open to other users").arg(path));
    return {};
}

Result ensurePrivateDir(const QString &path) {
    if (auto r = makeDirs(path); !r) return r;
    return checkPrivateDir(path);
}

Result claimPrivateDir(const QString &path) {
    if (auto r = makeDirs(path); !r) return r;
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Result::failure(errnoText(QStringLiteral("cannot open"), path, errno));
    struct stat st {};
    Result r;
    if (::fstat(fd, &st) != 0) r = Result::failure(errnoText(QStringLiteral("cannot read"), path, errno));
    else if (st.st_uid != ::geteuid()) r = Result::failure(QStringLiteral("%1 belongs to another user").arg(path));
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        r = Result::failure(errnoText(QStringLiteral("cannot make private"), path, errno));
    ::close(fd);
    return r;
}

int createExclusive(const QString &path, mode_t mode) {
    int fd;
    do {
        fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) ::fchmod(fd, mode);  // the umask may have narrowed it; never widened past `mode`
    return fd;
}

Result writeNew(const QString &path, const QByteArray &bytes, mode_t mode) {
    const int fd = createExclusive(path, mode);
    if (fd < 0) return Result::failure(errnoText(QStringLiteral("cannot create"), path, errno));
    const bool ok = writeAll(fd, bytes);
    const int err = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(native(path).constData());
        return Result::failure(errnoText(QStringLiteral("cannot write"), path, ok ? errno : err));
    }
    return {};
}

Result append(const QString &path, const QByteArray &bytes, mode_t mode) {
    int fd;
    do {
        fd = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Result::failure(errnoText(QStringLiteral("cannot open"), path, errno));
    const bool ok = writeAll(fd, bytes);
    const int err = errno;
    if (::close(fd) != 0 || !ok) return Result::failure(errnoText(QStringLiteral("cannot write"), path, ok ? errno : err));
    return {};
}

Result replace(const QString &path, const QByteArray &bytes, mode_t mode) {
    const QString tmp = path + QStringLiteral(".") +
                        QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
    if (auto r = writeNew(tmp, bytes, mode); !r) return r;
    if (::rename(native(tmp).constData(), native(path).constData()) != 0) {
        const int err = errno;
        ::unlink(native(tmp).constData());
        return Result::failure(errnoText(QStringLiteral("cannot replace"), path, err));
    }
    return {};
}

namespace {
// Reads the rest of an open regular file into memory and closes it.
std::optional<QByteArray> readOpened(int fd, qint64 maxBytes) {
    QByteArray out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, n);
        if (out.size() > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return out;
}
}  // namespace

std::optional<QByteArray> readNoFollow(const QString &path, qint64 maxBytes) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    return readOpened(fd, maxBytes);
}

std::optional<QByteArray> readTrusted(const QString &path, qint64 maxBytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it next.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) ||
        st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    return readOpened(fd, maxBytes);
}

}  // namespace kd::files
