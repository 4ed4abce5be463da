#include "base/TreeRemoval.h"

#include "base/TreeWalk.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd::files {

namespace {

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

}  // namespace

void removeTreeAt(int parent, const QByteArray &name, const RemovalProbe &probe) {
    if (parent < 0 || name.isEmpty() || name == "." || name == ".." || name.contains('/')) return;
    TreeWalkVisitor removal;
    removal.file = [](int dir, const QByteArray &entry, const struct stat &) { (void)::unlinkat(dir, entry.constData(), 0); };
    removal.enter = [&probe](int dir, const QByteArray &entry, const struct stat &seen) {
        if (seen.st_uid != ::geteuid()) return false;
        if (probe) probe(dir, entry);
        if ((seen.st_mode & 0700) != 0700) openUpForUs(dir, entry, seen);
        return true;
    };
    removal.leave = [](int dir, const QByteArray &entry) { (void)::unlinkat(dir, entry.constData(), AT_REMOVEDIR); };
    walkTreeAt(parent, name, removal);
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
