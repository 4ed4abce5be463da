#include "testkit/HeadlessHub.h"

#include "testkit/TempHome.h"

#include <QProcessEnvironment>

namespace kd::test {

bool startHeadlessHub(QProcess &hub, const QString &home, const QStringList &more) {
    hub.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELPDRUM_HUB_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    hub.setProcessEnvironment(env);
    hub.start(binPath(QStringLiteral("kelpdrum-hub")),
              QStringList{QStringLiteral("--resources"), sourcePath(QStringLiteral("resources"))} + more);
    return hub.waitForStarted();
}

}  // namespace kd::test
