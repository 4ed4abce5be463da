#include "platform/Places.h"

#include "base/PrivateFiles.h"

#include <QDir>

namespace kd {

namespace {
QString env(const char *name) { return qEnvironmentVariable(name); }
}  // namespace

QString Places::home() {
    const QString h = env("HOME");
    return h.isEmpty() ? QDir::homePath() : h;
}

QString Places::applicationSupport() {
    const QString x = env("XDG_DATA_HOME");
    if (!x.isEmpty() && QDir::isAbsolutePath(x)) return QDir::cleanPath(x);
    return home() + QStringLiteral("/.local/share");
}

QString Places::launchAgents() { return applicationSupport() + QStringLiteral("/LaunchAgents"); }

QString Places::logs() { return applicationSupport() + QStringLiteral("/Logs"); }

QString Places::defaultDataDir() { return applicationSupport() + QStringLiteral("/KelpDrum Hub"); }

QString Places::privateTemp() {
    const QString runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && files::checkPrivateDir(runtime)) {
        const QString ours = QDir::cleanPath(runtime) + QStringLiteral("/kelpdrum-hub");
        if (files::claimPrivateDir(ours)) return ours;
    }
    // Never a shared folder such as /tmp: another user could make the name there first.
    const QString hub = QDir::cleanPath(home()) + QStringLiteral("/.cache/kelpdrum-hub");
    const QString ours = hub + QStringLiteral("/tmp");
    if (QDir::isAbsolutePath(hub) && files::claimPrivateDir(hub) && files::claimPrivateDir(ours)) return ours;
    return {};
}

}  // namespace kd
