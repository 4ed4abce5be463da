#include "platform/x11/X11AppResolver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace kd::x11 {

QString X11AppResolver::executableOf(qint32 pid) {
    if (pid <= 0) return {};
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (target.isEmpty()) return {};
    // A program replaced on disk while it runs.
    if (target.endsWith(QLatin1String(" (deleted)"))) target.chop(int(qstrlen(" (deleted)")));
    return QFileInfo(target).fileName();
}

X11AppIdentity X11AppResolver::resolve(const ManagedWindow &window) {
    X11AppIdentity out;
    if (window.pid != 0 && window.pid == QCoreApplication::applicationPid()) {
        out.bundleId = ownBundleId;
        out.name = ownName;
        return out;
    }
    const DesktopEntry *entry = entries_.byId(QString::fromUtf8(window.gtkApplicationId));
    if (!entry) entry = entries_.byWindowClass(QString::fromUtf8(window.wmClass));
    if (!entry) entry = entries_.byWindowClass(QString::fromUtf8(window.wmInstance));
    if (!entry) entry = entries_.byExecutable(executableOf(window.pid));
    if (entry) {
        out.entry = *entry;
        out.bundleId = entry->id;
        out.name = entry->name;
    }
    if (out.name.isEmpty()) out.name = QString::fromUtf8(window.wmClass);
    return out;
}

}  // namespace kd::x11
