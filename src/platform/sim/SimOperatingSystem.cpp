#include "platform/sim/SimOperatingSystem.h"

#include <QDir>

namespace kd::sim {

bool SimOperatingSystem::fileExists(const QString &path) const {
    if (path.isEmpty()) return false;
    const QString wanted = QDir::cleanPath(path);
    auto covers = [&](const QString &known) {
        if (known.isEmpty()) return false;
        const QString k = QDir::cleanPath(known);
        return k == wanted || k.startsWith(wanted.endsWith(QLatin1Char('/')) ? wanted : wanted + QLatin1Char('/'));
    };
    for (const QString &p : world_.existingPaths)
        if (covers(p)) return true;
    if (covers(world_.homeDirectory)) return true;
    for (qint32 pid : world_.appOrder())
        if (const SimApp *app = world_.app(pid); app && covers(app->bundlePath)) return true;
    for (const auto &[id, p] : world_.installedApps)
        if (covers(p)) return true;
    for (const auto &[p, launchable] : world_.launchableApps)
        if (covers(p)) return true;
    return false;
}

}  // namespace kd::sim
