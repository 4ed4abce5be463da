#include "voice/IsolatedVisionTempDir.h"

#include "base/PrivateFiles.h"
#include "base/TreeRemoval.h"
#include "voice/VisionSandboxProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kd {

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
    dir.path = VisionSandboxProfile::canonicalRealPath(QFile::decodeName(templ));
    dir.imagePath = dir.path + QStringLiteral("/window.jpg");
    if (!writeRestrictedFile(dir.imagePath, jpegData)) {
        files::removeTree(QFile::decodeName(templ));
        return std::nullopt;
    }
    return dir;
}

std::optional<QString> IsolatedVisionTempDir::writeSandboxProfile(const QString &text) const {
    const QString target = path + QStringLiteral("/vision.sb");
    if (!writeRestrictedFile(target, text.toUtf8())) return std::nullopt;
    return target;
}

void IsolatedVisionTempDir::cleanup() const {
    if (!path.isEmpty()) files::removeTree(path);
}

bool IsolatedVisionTempDir::writeRestrictedFile(const QString &path, const QByteArray &data) {
    const int fd = files::createExclusive(path, 0600);
    if (fd < 0) return false;
    bool ok = true;
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return ok;
}

}  // namespace kd
