#include "testkit/HeadlessHub.h"

#include "testkit/TempHome.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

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

void endHubCleanly(QProcess &hub, QByteArray &out) {
    if (hub.state() == QProcess::NotRunning) return;
    hub.terminate();
    ASSERT_TRUE(hub.waitForFinished(20000));
    out += hub.readAll();
    EXPECT_EQ(hub.exitCode(), 0) << out.constData();
    EXPECT_EQ(out.indexOf("LeakSanitizer"), -1) << out.constData();
}

}  // namespace kd::test
