#pragma once
// Starts the built hub as the e2e tests run it: headless (no display, offscreen), its data in
// `home`, the source tree's resources, and `more` on its command line; output merged.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kd::test {

bool startHeadlessHub(QProcess &hub, const QString &home, const QStringList &more = {});

}  // namespace kd::test
