#pragma once
// One launchd job of the stand-in: what its property list asks for, and the process it
// runs as. A job is loaded from its bootstrap to its bootout, whether or not its process
// is alive, as launchd keeps it.

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace standin {

struct Job {
    QString label;
    QString plist;
    QStringList arguments;  // ProgramArguments, program first
    QMap<QString, QString> environment;  // EnvironmentVariables, added to ours
    QString stdoutPath;  // StandardOutPath; none: the null device
    QString stderrPath;  // StandardErrorPath; none: the null device
    bool runAtLoad = false;  // RunAtLoad: started when loaded
    bool keepAlive = false;  // KeepAlive: started when loaded, and again whenever it is gone
    qint64 pid = 0;  // 0: never started
    qint64 startedAtMs = 0;  // wall clock of the last start, for KeepAlive's throttle
    quint64 startTime = 0;  // the kernel's start time of pid, so a reused pid is not taken for it

    // Reads Label, ProgramArguments, EnvironmentVariables, StandardOutPath,
    // StandardErrorPath, RunAtLoad and KeepAlive (a Boolean) from an XML property list.
    static std::optional<Job> fromPlist(const QString &path, QString *problem);
    static std::optional<Job> fromJson(const QJsonObject &o);
    QJsonObject toJson() const;

    // Starts the program detached: its own session, working folder "/", stdin from the null
    // device, stdout and stderr appended to their logs, no other descriptor inherited.
    bool spawn(QString *problem);
    bool alive() const;
    // SIGTERM to the job's process group, SIGKILL after 5 s; returns once it is gone.
    void terminate() const;
};

}  // namespace standin
