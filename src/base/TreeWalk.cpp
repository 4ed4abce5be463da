#include "base/TreeWalk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace kd::files {

namespace {

std::optional<struct stat> statAt(int dir, const QByteArray &name) {
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder at `name`, only when it is still the one examined.
int openSame(int dir, const QByteArray &name, const struct stat &seen) {
    int fd;
    do {
        fd = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !sameFile(opened, seen)) {
        ::close(fd);
        return -1;
    }
    return fd;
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

// One folder on the way down: who it is, its name in the folder above, and what in it
// is still to be visited.
struct Level {
    struct stat self;
    QByteArray name;
    std::vector<QByteArray> pending;
};

}  // namespace

void walkTreeAt(int top, const QByteArray &name, const TreeWalkVisitor &visitor) {
    const std::optional<struct stat> seen = statAt(top, name);
    if (!seen) return;
    if (!S_ISDIR(seen->st_mode)) {
        visitor.file(top, name, *seen);
        return;
    }
    if (!visitor.enter(top, name, *seen)) return;
    int current = openSame(top, name, *seen);
    if (current < 0) {
        visitor.leave(top, name);
        return;
    }
    std::vector<Level> path;
    path.push_back({*seen, name, namesIn(current)});

    while (!path.empty()) {
        if (visitor.done && visitor.done()) {
            ::close(current);
            return;
        }
        Level &level = path.back();
        if (!level.pending.empty()) {
            const QByteArray entry = std::move(level.pending.back());
            level.pending.pop_back();
            const std::optional<struct stat> st = statAt(current, entry);
            if (!st) continue;
            if (!S_ISDIR(st->st_mode)) {
                visitor.file(current, entry, *st);
                continue;
            }
            if (!visitor.enter(current, entry, *st)) continue;
            const int child = openSame(current, entry, *st);
            if (child < 0) {
                visitor.leave(current, entry);
                continue;
            }
            ::close(current);
            current = child;
            path.push_back({*st, entry, namesIn(child)});
            continue;
        }
        // All of this folder was visited: back to the one above.
        const QByteArray done = std::move(level.name);
        path.pop_back();
        if (path.empty()) {
            ::close(current);
            visitor.leave(top, done);
            return;
        }
        int parent;
        do {
            parent = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (parent < 0 && errno == EINTR);
        ::close(current);
        struct stat above {};
        if (parent < 0 || ::fstat(parent, &above) != 0 || !sameFile(above, path.back().self)) {
            // Moved away meanwhile: what lies above now is not ours to walk.
            if (parent >= 0) ::close(parent);
            return;
        }
        current = parent;
        visitor.leave(current, done);
    }
}

}  // namespace kd::files
