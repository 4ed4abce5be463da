#include "platform/linux/LinuxWorkspace.h"

#include "platform/linux/DesktopEntryLaunch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>

namespace kd {

namespace {
// xdg-open itself rather than the platform plugin's services: the headless hub runs on a
// plugin that opens nothing.
bool xdgOpen(const QUrl &url) {
    return url.isValid() && QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

// File managers differ in how they select an item; opening the folder that holds it (or
// the folder itself) works with all of them.
bool isDesktopEntry(const QString &path) { return path.endsWith(QLatin1String(".desktop")); }

bool openFolder(const QString &path) {
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return xdgOpen(QUrl::fromLocalFile(folder));
}
}  // namespace

LinuxWorkspace::LinuxWorkspace() : bus_(QDBusConnection::sessionBus()) {}

LinuxWorkspace::LinuxWorkspace(QDBusConnection bus) : bus_(std::move(bus)) {}

bool LinuxWorkspace::openUrl(const QUrl &url) { return xdgOpen(url); }

bool LinuxWorkspace::openFile(const QString &path) { return !path.isEmpty() && xdgOpen(QUrl::fromLocalFile(path)); }

bool LinuxWorkspace::openFileWithApplication(const QString &path, const QString &appPath) {
    if (path.isEmpty() || appPath.isEmpty()) return false;
    if (isDesktopEntry(appPath)) return launchDesktopEntry(appPath, {path});
    // The file is one argument of the program, never part of a command line.
    return QProcess::startDetached(appPath, {path});
}

QCoro::Task<bool> LinuxWorkspace::openApplication(const QString &appPath) {
    if (isDesktopEntry(appPath)) co_return launchDesktopEntry(appPath, {});
    co_return !appPath.isEmpty() && QProcess::startDetached(appPath, {});
}

bool LinuxWorkspace::revealInFileManager(const QString &path) {
    if (path.isEmpty()) return false;
    if (!bus_.isConnected()) return openFolder(path);
    // The bus starts a file manager that can be activated; an error answer (no such
    // service, or one that failed) falls back to the folder. The call never blocks.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher *w) {
        if (w->isError()) openFolder(path);
        w->deleteLater();
    });
    return true;
}

std::optional<QString> LinuxWorkspace::applicationPath(const QString &bundleId) const {
    entries_.refreshIfChanged();
    const DesktopEntry *entry = entries_.byId(bundleId);
    if (!entry) return std::nullopt;
    return entry->path;
}

QImage LinuxWorkspace::iconForFile(const QString &path) const {
    if (!isDesktopEntry(path)) return {};
    const auto entry = DesktopEntries::read(path);
    // The size the listing's icons are drawn from.
    return entry ? DesktopEntries::iconImage(*entry, 128) : QImage();
}

}  // namespace kd
