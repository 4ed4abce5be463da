#pragma once
// Test access to the stand-in launchctl (build/bin/launchctl) of the current
// XDG_DATA_HOME: its call log, its bootstrap-failure knob and its jobs.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kd::test {

class StandinLaunchctl {
public:
    static QString program();
    static QString stateDir();
    // Every call's arguments, oldest first.
    static QList<QStringList> calls();
    static void clearCalls();
    // Makes the next `n` bootstraps fail; a negative `n` makes every one fail.
    static void failBootstraps(int n);
    // How long a KeepAlive job waits after a start before it is started again (10 s unset).
    static void setKeepAliveThrottle(int seconds);
    // Runs the stand-in directly (not through the code under test); its exit status.
    static int call(const QStringList &args);
    // The pid a job runs as, when it is alive.
    static std::optional<qint64> pid(const QString &label);
    static bool processAlive(qint64 pid);
    // SIGKILL to every job the stand-in started, and to their process groups.
    static void killJobs();
};

}  // namespace kd::test
