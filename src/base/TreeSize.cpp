#include "base/TreeSize.h"

#include "base/TreeWalk.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <utility>

namespace kd::files {

qint64 treeBytes(const QString &path, qint64 stopAbove) {
    const QFileInfo info(path);
    int parent;
    do {
        parent = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (parent < 0 && errno == EINTR);
    if (parent < 0) return 0;
    qint64 bytes = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto count = [&](const struct stat &st) {
        if (seen.insert({st.st_dev, st.st_ino}).second) bytes += std::max<qint64>(qint64(st.st_blocks) * 512, 512);
    };
    TreeWalkVisitor size;
    size.file = [&](int, const QByteArray &, const struct stat &st) { count(st); };
    size.enter = [&](int, const QByteArray &, const struct stat &st) {
        count(st);
        return true;
    };
    size.leave = [](int, const QByteArray &) {};
    size.done = [&] { return bytes > stopAbove; };
    walkTreeAt(parent, QFile::encodeName(info.fileName()), size);
    ::close(parent);
    return bytes;
}

}  // namespace kd::files
