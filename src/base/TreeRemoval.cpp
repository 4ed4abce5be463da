#include "base/TreeRemoval.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kd::files {

namespace {

// Deeper than anything the hub or a tool it runs makes; it bounds the descriptors held.
constexpr int kMaxDepth = 64;

std::optional<struct stat> statAt(int dir, const QByteArray &name) {
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int openFolderAt(int dir, const QByteArray &name) {
    int fd;
    do {
        fd = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A folder we may not list or enter: changed through a descriptor of the very folder
// examined (O_PATH needs no access to it), never through whatever stands at `name` now.
void openUpForUs(int parent, const QByteArray &name, const struct stat &seen) {
    const int fd = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && sameFile(st, seen)) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        (void)::chmod(self.constData(), 0700);
    }
    ::close(fd);
}

std::vector<QByteArray> namesIn(int dir) {
    std::vector<QByteArray> names;
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return names;
    DIR *d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return names;
    }
    while (const dirent *e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

void removeAt(int parent, const QByteArray &name, int depth, const RemovalProbe &probe) {
    const std::optional<struct stat> seen = statAt(parent, name);
    if (!seen) return;
    if (!S_ISDIR(seen->st_mode)) {
        (void)::unlinkat(parent, name.constData(), 0);
        return;
    }
    if (seen->st_uid != ::geteuid() || depth > kMaxDepth) return;
    if (probe) probe(parent, name);
    if ((seen->st_mode & 0700) != 0700) openUpForUs(parent, name, *seen);
    const int fd = openFolderAt(parent, name);
    if (fd >= 0) {
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && sameFile(opened, *seen))
            for (const QByteArray &n : namesIn(fd)) removeAt(fd, n, depth + 1, probe);
        ::close(fd);
    }
    (void)::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

}  // namespace

void removeTreeAt(int parent, const QByteArray &name, const RemovalProbe &probe) {
    if (parent < 0 || name.isEmpty() || name == "." || name == ".." || name.contains('/')) return;
    removeAt(parent, name, 0, probe);
}

void removeTree(const QString &path, const RemovalProbe &probe) {
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray parentPath = QFile::encodeName(info.path());
    int parent;
    do {
        parent = ::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (parent < 0 && errno == EINTR);
    if (parent < 0) return;
    removeTreeAt(parent, name, probe);
    ::close(parent);
}

}  // namespace kd::files
