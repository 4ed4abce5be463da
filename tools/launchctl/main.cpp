// Stand-in for launchd's control program in one user's GUI domain, for tests and the demo.
//
//   launchctl print gui/UID/LABEL            exit 0 while the job is loaded, running or not
//   launchctl print-disabled gui/UID         "LABEL" => disabled|enabled, one line each
//   launchctl enable|disable gui/UID/LABEL
//   launchctl bootstrap gui/UID PLIST        loads the job, and starts it when RunAtLoad or
//                                            KeepAlive is true; fails when it is loaded
//                                            already, disabled, or while the knob says so
//   launchctl kickstart [-k] gui/UID/LABEL   starts a loaded job that is not running;
//                                            -k: stops a running one and starts it again
//   launchctl bootout gui/UID/LABEL          stops the job and unloads it
//
// As launchd does, a job stays loaded when its process ends, and a loaded KeepAlive job
// whose process is gone is started again, at most once per 10 s: here, whenever the
// stand-in is next called.
//
// State and the call log live in the folder StateFolder names. Writing a count (or
// "always") into its file "bootstrap-failures" makes that many bootstraps fail.

#include "StateFolder.h"

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

using standin::Job;
using standin::StateFolder;

namespace {

constexpr int kUsage = 64;
constexpr int kIoError = 5;
constexpr int kNoSuchProcess = 3;
constexpr int kNotFound = 113;

const char *const kUsageText =
    "usage: launchctl SUBCOMMAND ...   (the hub's stand-in for launchd)\n"
    "  print gui/UID/LABEL\n"
    "  print-disabled gui/UID\n"
    "  enable gui/UID/LABEL\n"
    "  disable gui/UID/LABEL\n"
    "  bootstrap gui/UID PLIST\n"
    "  kickstart [-k] gui/UID/LABEL\n"
    "  bootout gui/UID/LABEL\n";

void say(FILE *to, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), to);
}

QString domain() { return QStringLiteral("gui/") + QString::number(::getuid()); }

// The label of "gui/UID/LABEL" in our domain; empty for anything else.
QString labelOf(const QString &target) {
    const QString prefix = domain() + QLatin1Char('/');
    if (!target.startsWith(prefix) || target.size() == prefix.size()) return {};
    return target.mid(prefix.size());
}

int notFound(const QString &label) {
    say(stderr, QStringLiteral("Could not find service \"%1\" in domain for user gui: %2").arg(label).arg(::getuid()));
    return kNotFound;
}

int usage(const QString &what) {
    say(stderr, QStringLiteral("launchctl (stand-in): %1").arg(what));
    std::fputs(kUsageText, stderr);
    return kUsage;
}

// A call's shape, checked before anything is read or written.
std::optional<QString> wrongShape(const QString &cmd, const QStringList &args) {
    if (cmd == QLatin1String("print-disabled")) {
        if (args.size() != 1) return QStringLiteral("print-disabled takes a domain");
        return std::nullopt;
    }
    if (cmd == QLatin1String("bootstrap")) {
        if (args.size() != 2) return QStringLiteral("bootstrap takes a domain and a property list");
        return std::nullopt;
    }
    if (cmd == QLatin1String("kickstart")) {
        const qsizetype n = args.size() - (!args.isEmpty() && args.first() == QLatin1String("-k") ? 1 : 0);
        if (n != 1) return QStringLiteral("kickstart takes [-k] and a service target");
        return std::nullopt;
    }
    if (cmd == QLatin1String("print") || cmd == QLatin1String("enable") || cmd == QLatin1String("disable") ||
        cmd == QLatin1String("bootout")) {
        if (args.size() != 1) return QStringLiteral("%1 takes a service target").arg(cmd);
        return std::nullopt;
    }
    return QStringLiteral("unknown subcommand %1").arg(cmd);
}

int bootstrapFailed(const QString &why) {
    say(stderr, QStringLiteral("Bootstrap failed: 5: Input/output error"));
    if (!why.isEmpty()) say(stderr, why);
    return kIoError;
}

// Starts the job's process and remembers it; the job stays loaded either way.
bool start(StateFolder &state, Job &job, QString *problem) {
    const bool ok = job.spawn(problem);
    state.saveJob(job);
    return ok;
}

// KeepAlive: a loaded job whose process is gone comes back, once per throttle interval.
void keepAlive(StateFolder &state) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 throttle = state.keepAliveThrottleMs();
    for (Job &job : state.jobs()) {
        if (!job.keepAlive || job.alive() || now - job.startedAtMs < throttle) continue;
        if (state.disabled().value(job.label, false)) continue;
        QString problem;
        if (!start(state, job, &problem)) {
            job.startedAtMs = now;  // a program that cannot start waits its turn too
            state.saveJob(job);
            say(stderr, QStringLiteral("launchctl (stand-in): cannot restart %1: %2").arg(job.label, problem));
        }
    }
}

int print(StateFolder &state, const QString &label) {
    const auto job = state.job(label);
    if (!job) return notFound(label);
    const bool running = job->alive();
    say(stdout, QStringLiteral("%1/%2 = {").arg(domain(), label));
    say(stdout, QStringLiteral("\tpath = %1").arg(job->plist));
    say(stdout, running ? QStringLiteral("\tstate = running") : QStringLiteral("\tstate = not running"));
    say(stdout, QStringLiteral("\tprogram = %1").arg(job->arguments.first()));
    say(stdout, QStringLiteral("\targuments = {"));
    for (const QString &a : job->arguments) say(stdout, QStringLiteral("\t\t%1").arg(a));
    say(stdout, QStringLiteral("\t}"));
    if (running) say(stdout, QStringLiteral("\tpid = %1").arg(job->pid));
    say(stdout, QStringLiteral("}"));
    return 0;
}

int printDisabled(StateFolder &state) {
    say(stdout, QStringLiteral("disabled services = {"));
    const auto disabled = state.disabled();
    for (auto it = disabled.begin(); it != disabled.end(); ++it)
        say(stdout, QStringLiteral("\t\"%1\" => %2").arg(it.key(), it.value() ? QStringLiteral("disabled") : QStringLiteral("enabled")));
    say(stdout, QStringLiteral("}"));
    return 0;
}

int bootstrap(StateFolder &state, const QString &plist) {
    QString problem;
    auto job = Job::fromPlist(plist, &problem);
    if (!job) return bootstrapFailed(problem);
    if (state.job(job->label)) return bootstrapFailed(QStringLiteral("%1 is already loaded").arg(job->label));
    if (state.disabled().value(job->label, false)) return bootstrapFailed(QStringLiteral("%1 is disabled").arg(job->label));
    if (state.takeBootstrapFailure()) return bootstrapFailed(QStringLiteral("failing on purpose (bootstrap-failures)"));
    if (!job->runAtLoad && !job->keepAlive) return state.saveJob(*job) ? 0 : bootstrapFailed(QString());
    if (!start(state, *job, &problem)) return bootstrapFailed(problem);
    return 0;
}

int kickstart(StateFolder &state, const QString &label, bool kill) {
    auto job = state.job(label);
    if (!job) return notFound(label);
    if (job->alive()) {
        if (!kill) return 0;
        job->terminate();
    }
    QString problem;
    if (!start(state, *job, &problem)) {
        say(stderr, QStringLiteral("Kickstart failed: %1").arg(problem));
        return kIoError;
    }
    return 0;
}

int bootout(StateFolder &state, const QString &label) {
    const auto job = state.job(label);
    if (!job) {
        say(stderr, QStringLiteral("Boot-out failed: 3: No such process"));
        return kNoSuchProcess;
    }
    job->terminate();
    state.removeJob(label);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    if (args.isEmpty() || args.first() == QLatin1String("help") || args.first() == QLatin1String("--help")) {
        std::fputs(kUsageText, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? kUsage : 0;
    }
    const QString cmd = args.takeFirst();
    if (const auto wrong = wrongShape(cmd, args)) return usage(*wrong);

    StateFolder state;
    if (!state.ready()) {
        say(stderr, QStringLiteral("launchctl (stand-in): cannot make %1").arg(StateFolder::path()));
        return 1;
    }
    state.recordCall(QStringList{cmd} + args);
    state.lock();
    // A job on its way out is not brought back first.
    if (cmd != QLatin1String("bootout")) keepAlive(state);

    if (cmd == QLatin1String("print-disabled")) {
        if (args[0] != domain()) return usage(QStringLiteral("print-disabled %1").arg(domain()));
        return printDisabled(state);
    }
    if (cmd == QLatin1String("bootstrap")) {
        if (args[0] != domain()) return bootstrapFailed(QStringLiteral("unknown domain %1").arg(args[0]));
        return bootstrap(state, args[1]);
    }
    if (cmd == QLatin1String("kickstart")) {
        const bool kill = args.first() == QLatin1String("-k");
        if (kill) args.removeFirst();
        const QString label = labelOf(args[0]);
        if (label.isEmpty()) return notFound(args[0]);
        return kickstart(state, label, kill);
    }
    const QString label = labelOf(args[0]);
    if (label.isEmpty()) return notFound(args[0]);
    if (cmd == QLatin1String("print")) return print(state, label);
    if (cmd == QLatin1String("bootout")) return bootout(state, label);
    state.setDisabled(label, cmd == QLatin1String("disable"));
    return 0;
}
