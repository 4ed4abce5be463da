#include "platform/sim/SimWorkspace.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace kd::sim {

const SimApp *SimWorkspace::runningAt(const QString &appPath) const {
    if (appPath.isEmpty()) return nullptr;
    for (qint32 pid : world_.appOrder())
        if (const SimApp *app = world_.app(pid); app && app->bundlePath == appPath) return app;
    return nullptr;
}

bool SimWorkspace::isInstalled(const QString &appPath) const {
    if (runningAt(appPath)) return true;
    for (const auto &[id, path] : world_.installedApps)
        if (path == appPath) return true;
    return world_.launchableApps.count(appPath) > 0;
}

bool SimWorkspace::openUrl(const QUrl &url) {
    world_.workspaceCalls.push_back({QStringLiteral("openUrl"), url.toString(), {}});
    return url.isValid() && !url.isEmpty();
}

bool SimWorkspace::openFile(const QString &path) {
    world_.workspaceCalls.push_back({QStringLiteral("openFile"), path, {}});
    return !path.isEmpty();
}

bool SimWorkspace::openFileWithApplication(const QString &path, const QString &appPath) {
    world_.workspaceCalls.push_back({QStringLiteral("openFileWithApplication"), path, appPath});
    if (const SimApp *app = runningAt(appPath)) world_.requestActivation(app->pid);
    return isInstalled(appPath);
}

QCoro::Task<bool> SimWorkspace::openApplication(const QString &appPath) {
    world_.workspaceCalls.push_back({QStringLiteral("openApplication"), {}, appPath});
    // The system answers later, never inside the call.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (const SimApp *app = runningAt(appPath)) {
        world_.requestActivation(app->pid);
        co_return true;
    }
    if (auto it = world_.launchableApps.find(appPath); it != world_.launchableApps.end()) {
        const qint32 pid = it->second.launch(world_);
        world_.requestActivation(pid);
        co_return true;
    }
    co_return isInstalled(appPath);
}

bool SimWorkspace::revealInFileManager(const QString &path) {
    world_.workspaceCalls.push_back({QStringLiteral("reveal"), path, {}});
    return !path.isEmpty();
}

std::optional<QString> SimWorkspace::applicationPath(const QString &bundleId) const {
    for (qint32 pid : world_.appOrder())
        if (const SimApp *app = world_.app(pid); app && app->bundleId == bundleId && !app->bundlePath.isEmpty())
            return app->bundlePath;
    if (auto it = world_.installedApps.find(bundleId); it != world_.installedApps.end()) return it->second;
    for (const auto &[path, launchable] : world_.launchableApps)
        if (launchable.bundleId == bundleId) return path;
    return std::nullopt;
}

QImage SimWorkspace::iconForFile(const QString &path) const {
    // The bundle's own icon stands in when the running application reports none.
    if (const SimApp *app = runningAt(path))
        if (QImage icon = apps_.iconOf(*app); !icon.isNull()) return icon;
    if (auto it = world_.installedAppIcons.find(path); it != world_.installedAppIcons.end())
        return SimRunningApps::drawIcon(it->second);
    return {};
}

}  // namespace kd::sim
