#pragma once
// Starts the built hub as the e2e tests run it: headless (no display, offscreen), its data in
// `home`, the source tree's resources, and `more` on its command line; output merged.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kd::test {

bool startHeadlessHub(QProcess &hub, const QString &home, const QStringList &more = {});

// Ends a hub the test started (SIGTERM) and expects the clean exit of one whose tasks all
// ended on the way out: status 0 and nothing for LeakSanitizer. `out` collects its output.
void endHubCleanly(QProcess &hub, QByteArray &out);

}  // namespace kd::test
