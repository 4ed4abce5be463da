#include "windows/WindowAuditLog.h"

#include "base/PrivateFiles.h"
#include "base/Text.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

namespace {

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
    }
}

// Appends `line` in whole or not at all. Opens without blocking (a FIFO without a reader
// would hold the caller in open()) and writes only to a regular file, never through a
// link. A failed or short write is cut back to the old end, so that the next line does
// not join a fragment.
void appendWholeLine(const QString &path, const QByteArray &line) {
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    const off_t oldEnd = st.st_size;
    if (!files::writeAll(fd, line)) {
        int r;
        do {
            r = ::ftruncate(fd, oldEnd);
        } while (r != 0 && errno == EINTR);
    }
    ::close(fd);
}

}  // namespace

WindowAuditEntry::WindowAuditEntry(Time started, Time ended, const QString &name)
    : startedAt(epochMs(started)), endedAt(epochMs(ended)), appName(cleanAppName(name)) {}

qint64 WindowAuditEntry::epochMs(Time t) {
    // duration_cast truncates toward zero, for times before 1970 too.
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

QString WindowAuditEntry::cleanAppName(const QString &name) {
    qsizetype end = 0;
    while (end < name.size() && !isLineBreak(name.at(end))) ++end;
    const QString firstLine = text::trimmed(name.left(end));
    if (firstLine.isEmpty()) return QStringLiteral("Unknown");
    return text::graphemePrefix(firstLine, 80);
}

WindowAuditLog::WindowAuditLog(const QString &dataDir)
    : dataDir_(dataDir), filePath_(dataDir.isEmpty() ? QString() : dataDir + QLatin1Char('/') + fileName) {}

void WindowAuditLog::record(WindowAuditEntry::Time startedAt, WindowAuditEntry::Time endedAt,
                            const QString &appName) const {
    if (filePath_.isEmpty()) return;
    QByteArray line;
    try {
        line = json::serialize(WindowAuditEntry(startedAt, endedAt, appName));
    } catch (const EncodeError &) {
        return;
    }
    line.append('\n');

    // The data directory later holds the service's token, so a missing one is made private.
    (void)files::makeDirs(dataDir_);

    appendWholeLine(filePath_, line);
}

}  // namespace kd
