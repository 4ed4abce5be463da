#include "testkit/StandinLaunchctl.h"

#include "base/ProcessStartTime.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace kd::test {

namespace {


struct JobPid {
    qint64 pid;
    quint64 start;
};

std::optional<JobPid> jobPid(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    return JobPid{o.value(QStringLiteral("pid")).toInteger(), o.value(QStringLiteral("startTime")).toString().toULongLong()};
}

bool sameProcess(const JobPid &j) {
    const auto t = kd::processStartTime(j.pid);
    return t && *t == j.start;
}

}  // namespace

QString StandinLaunchctl::program() { return binPath(QStringLiteral("launchctl")); }

QString StandinLaunchctl::stateDir() {
    QString root = qEnvironmentVariable("XDG_DATA_HOME");
    if (root.isEmpty()) root = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
    return root + QStringLiteral("/launchctl-standin");
}

QList<QStringList> StandinLaunchctl::calls() {
    QList<QStringList> out;
    QFile f(stateDir() + QStringLiteral("/calls.log"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        QStringList args;
        for (const auto &v : QJsonDocument::fromJson(line).array()) args.append(v.toString());
        out.append(args);
    }
    return out;
}

void StandinLaunchctl::clearCalls() { QFile::remove(stateDir() + QStringLiteral("/calls.log")); }

void StandinLaunchctl::failBootstraps(int n) {
    QDir().mkpath(stateDir());
    QFile f(stateDir() + QStringLiteral("/bootstrap-failures"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(n < 0 ? QByteArray("always\n") : QByteArray::number(n) + '\n');
}

void StandinLaunchctl::setKeepAliveThrottle(int seconds) {
    QDir().mkpath(stateDir());
    QFile f(stateDir() + QStringLiteral("/keepalive-throttle"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::number(seconds) + '\n');
}

int StandinLaunchctl::call(const QStringList &args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program(), args);
    if (!p.waitForFinished(30000)) return -1;
    return p.exitCode();
}

std::optional<qint64> StandinLaunchctl::pid(const QString &label) {
    const auto j = jobPid(stateDir() + QStringLiteral("/jobs/") +
                          QString::fromLatin1(label.toUtf8().toPercentEncoding()) + QStringLiteral(".json"));
    if (!j || !sameProcess(*j)) return std::nullopt;
    return j->pid;
}

bool StandinLaunchctl::processAlive(qint64 pid) { return kd::processStartTime(pid).has_value(); }

void StandinLaunchctl::killJobs() {
    const QDir jobs(stateDir() + QStringLiteral("/jobs"));
    for (const QString &name : jobs.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const auto j = jobPid(jobs.filePath(name));
        if (!j || !sameProcess(*j)) continue;
        const pid_t pid = static_cast<pid_t>(j->pid);
        if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
        else ::kill(pid, SIGKILL);
    }
}

}  // namespace kd::test
