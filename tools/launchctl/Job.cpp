/*
 * Turns a property list into a Job, starts and stops the process it describes, and converts the
 * Job to and from JSON. Since the starting process does not stay with its child, pid and startTime
 * are the link to it: spawn() sets them, toJson() and fromJson() carry them between runs, and
 * alive() and terminate() find the process again by them. A started Job must therefore be saved
 * after spawn(), or a later run cannot tell that it is running.
 */
#include "Job.h"

#include "base/ProcessStartTime.h"
#include "base/PrivateFiles.h"
#include "base/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace standin {

namespace {

QByteArray native(const QString &p) { return QFile::encodeName(p); }


// No path means the null device. Otherwise the log's parent folder is made first, and O_APPEND
// keeps what earlier runs of the job wrote.
int openLog(const QString &path) {
    if (path.isEmpty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    kd::files::makeDirs(QFileInfo(path).path());
    return ::open(native(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

// Gives no Job at the first entry that does not fit, with the reason in `*problem`, which is left
// alone on success. pid stays 0, as nothing is started here.
std::optional<Job> Job::fromPlist(const QString &path, QString *problem) {
    const auto dict = kd::PropertyList::readDictionary(path);
    if (!dict) {
        *problem = QStringLiteral("%1: not a readable property list").arg(path);
        return std::nullopt;
    }
    Job job;
    job.plist = path;
    const QVariant label = dict->value(QStringLiteral("Label"));
    if (label.typeId() != QMetaType::QString || label.toString().isEmpty()) {
        *problem = QStringLiteral("%1: no Label").arg(path);
        return std::nullopt;
    }
    job.label = label.toString();
    // The program must be an absolute path: execve() searches no PATH, and the child has changed
    // to "/" by then.
    const auto args = kd::PropertyList::stringList(dict->value(QStringLiteral("ProgramArguments")));
    if (!args || args->isEmpty() || !QFileInfo(args->first()).isAbsolute()) {
        *problem = QStringLiteral("%1: ProgramArguments must be strings, an absolute program first").arg(path);
        return std::nullopt;
    }
    job.arguments = *args;
    // A missing dictionary is fine and adds nothing, but one value that is not a string rejects
    // the whole list.
    const QVariant env = dict->value(QStringLiteral("EnvironmentVariables"));
    if (env.isValid()) {
        if (env.typeId() != QMetaType::QVariantMap) {
            *problem = QStringLiteral("%1: EnvironmentVariables is not a dict").arg(path);
            return std::nullopt;
        }
        const QVariantMap m = env.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (it.value().typeId() != QMetaType::QString) {
                *problem = QStringLiteral("%1: EnvironmentVariables holds a non-string").arg(path);
                return std::nullopt;
            }
            job.environment.insert(it.key(), it.value().toString());
        }
    }
    // A missing path gives an empty string, which openLog() takes as the null device.
    job.stdoutPath = dict->value(QStringLiteral("StandardOutPath")).toString();
    job.stderrPath = dict->value(QStringLiteral("StandardErrorPath")).toString();
    // A missing key keeps the field's default, false. A value of another type, such as a
    // dictionary under KeepAlive, is refused rather than read as true or false.
    for (const auto &[key, field] : {std::pair{QStringLiteral("RunAtLoad"), &job.runAtLoad},
                                     std::pair{QStringLiteral("KeepAlive"), &job.keepAlive}}) {
        const QVariant v = dict->value(key);
        if (!v.isValid()) continue;
        if (v.typeId() != QMetaType::Bool) {
            *problem = QStringLiteral("%1: %2 is not a Boolean").arg(path, key);
            return std::nullopt;
        }
        *field = v.toBool();
    }
    return job;
}

// Missing fields fall back to empty, false or 0. Only a record without a label or arguments is
// refused, so arguments.first() can be relied on afterwards.
std::optional<Job> Job::fromJson(const QJsonObject &o) {
    Job job;
    job.label = o.value(QStringLiteral("label")).toString();
    job.plist = o.value(QStringLiteral("plist")).toString();
    for (const auto &a : o.value(QStringLiteral("arguments")).toArray()) job.arguments.append(a.toString());
    const QJsonObject env = o.value(QStringLiteral("environment")).toObject();
    for (auto it = env.begin(); it != env.end(); ++it) job.environment.insert(it.key(), it.value().toString());
    job.stdoutPath = o.value(QStringLiteral("stdout")).toString();
    job.stderrPath = o.value(QStringLiteral("stderr")).toString();
    job.runAtLoad = o.value(QStringLiteral("runAtLoad")).toBool();
    job.keepAlive = o.value(QStringLiteral("keepAlive")).toBool();
    job.pid = o.value(QStringLiteral("pid")).toInteger();
    job.startedAtMs = o.value(QStringLiteral("startedAtMs")).toInteger();
    // Kept as a string because a JSON number read as a double is exact only up to 2^53, and
    // alive() needs every bit to match.
    job.startTime = o.value(QStringLiteral("startTime")).toString().toULongLong();
    if (job.label.isEmpty() || job.arguments.isEmpty()) return std::nullopt;
    return job;
}

QJsonObject Job::toJson() const {
    QJsonObject env;
    for (auto it = environment.begin(); it != environment.end(); ++it) env.insert(it.key(), it.value());
    return QJsonObject{
        {QStringLiteral("label"), label},
        {QStringLiteral("plist"), plist},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
        {QStringLiteral("environment"), env},
        {QStringLiteral("stdout"), stdoutPath},
        {QStringLiteral("stderr"), stderrPath},
        {QStringLiteral("runAtLoad"), runAtLoad},
        {QStringLiteral("keepAlive"), keepAlive},
        {QStringLiteral("pid"), pid},
        {QStringLiteral("startedAtMs"), startedAtMs},
        {QStringLiteral("startTime"), QString::number(startTime)},
    };
}

// Learns whether exec worked through a close-on-exec pipe: a successful exec closes the child's
// end, so the parent reads 0 bytes; a failed one sends its errno first. On failure pid, startTime
// and startedAtMs keep their former values.
bool Job::spawn(QString *problem) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<QByteArray> argBytes;
    for (const QString &a : arguments) argBytes.push_back(native(a));
    // These pointers lead into argBytes, which has to stay unchanged until exec; execve() finds
    // the end of the list by the null pointer.
    std::vector<char *> argv;
    for (auto &a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The job's own entries go in last, so they replace inherited ones of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) env.insert(it.key(), it.value());
    std::vector<QByteArray> envBytes;
    for (const QString &k : env.keys()) envBytes.push_back((k + QLatin1Char('=') + env.value(k)).toLocal8Bit());
    std::vector<char *> envp;
    for (auto &e : envBytes) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = openLog(stdoutPath);
    const int err = openLog(stderrPath);
    // Starting at -1 lets the cleanup below tell descriptors that were never opened.
    int report[2] = {-1, -1};
    if (in < 0 || out < 0 || err < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        *problem = QStringLiteral("cannot open the job's files: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        for (int fd : {in, out, err, report[0], report[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Whatever else this process holds stays behind, the report pipe until exec.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // Blocked and ignored signals survive exec, so both are reset here; otherwise the job
        // could start deaf to the SIGTERM that terminate() sends.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
        if (::chdir("/") == 0) ::execve(argv[0], argv.data(), envp.data());
        // Reached when either chdir() or execve() failed. errno is copied before write() can
        // change it, and _exit() skips the exit handlers and stdio buffers copied from the parent.
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    // Saved first because the closes below may overwrite errno. The parent's copy of report[1]
    // must go before the read, which would otherwise never see the end of the pipe.
    const int forkErrno = errno;
    for (int fd : {in, out, err, report[1]}) ::close(fd);
    if (child < 0) {
        ::close(report[0]);
        *problem = QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(forkErrno)));
        return false;
    }
    int execErrno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &execErrno, sizeof execErrno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Bytes arrived, so the program never ran: the child is reaped here and its errno told with
    // the program's path.
    if (n > 0) {
        ::waitpid(child, nullptr, 0);
        *problem = QStringLiteral("%1: %2").arg(arguments.first(), QString::fromLocal8Bit(std::strerror(execErrno)));
        return false;
    }
    pid = child;
    // Read right after the start, so that pid and startTime describe the same process.
    startTime = kd::processStartTime(child).value_or(0);
    startedAtMs = QDateTime::currentMSecsSinceEpoch();
    return true;
}

// Both pid and start time must match. If pid 4242 was saved with start time 900 and now belongs to
// a process started at 1500, the job counts as gone.
bool Job::alive() const {
    if (pid <= 0) return false;
    const auto t = kd::processStartTime(pid);
    return t && *t == startTime;
}

// Does nothing for a job that is not alive, so a reused pid is not signalled.
void Job::terminate() const {
    if (!alive()) return;
    // The job leads its own session and process group, so the group holds what it started.
    const bool leads = ::getpgid(static_cast<pid_t>(pid)) == pid;
    // A negative pid addresses the whole group. That is right only when the job leads it;
    // otherwise just the one process is signalled.
    auto signalJob = [&](int sig) {
        if (leads) ::kill(-static_cast<pid_t>(pid), sig);
        else ::kill(static_cast<pid_t>(pid), sig);
    };
    signalJob(SIGTERM);
    // 100 rounds of 50 ms make the 5 s of grace, cut short as soon as the process is gone.
    for (int i = 0; i < 100 && alive(); ++i) QThread::msleep(50);
    if (!alive()) return;
    signalJob(SIGKILL);
    // SIGKILL takes effect asynchronously, so this waits up to 100 × 20 ms = 2 s more for the
    // process to disappear.
    for (int i = 0; i < 100 && alive(); ++i) QThread::msleep(20);
}

}  // namespace standin
