/*
 * Launches a child with fork and execve and learns through a pipe whether the exec worked. The
 * start method does all that allocates memory before the fork: encoded strings, argument arrays
 * and the descriptor list. The child side then sets up group, descriptors, signals, mounts and
 * folder in a fixed order, and ends in the new program or in a reported errno. The two sides share
 * just the close-on-exec report pipe, and start blocks its thread until that pipe delivers an
 * errno or closes.
 */
#include "voice/ChildLaunch.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kd {

namespace {

int openDevNull() {
    int fd;
    do {
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Between fork and exec only async-signal-safe calls: what may fail reports its errno on
// `report` and ends the child.
[[noreturn]] void becomeChild(pid_t parent, int report, const char *program, char *const *argv, char *const *envp,
                              const char *cwd, const std::vector<std::pair<int, int>> &fds, int highest,
                              int userNamespace, bool privateMounts) {
    // The errno travels as one raw int, which the hub reads into an int of its own. Leaving with
    // _exit skips the exit handlers and buffered output copied from the hub.
    auto fail = [&report](int err) {
        while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    };
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // This has to follow the prctl call: a hub that died before the death signal was set would
    // never trigger it, and the changed parent id shows that case.
    if (::getppid() != parent) ::_exit(127);  // the hub is already gone
    // The namespace descriptor is used here, before the steps below overwrite or close the hub's
    // numbers.
    if (userNamespace >= 0 && ::setns(userNamespace, CLONE_NEWUSER) != 0) fail(errno);

    // Everything is first moved above the numbers asked for, so that placing one never
    // overwrites another still to be placed.
    const int held = ::fcntl(report, F_DUPFD_CLOEXEC, highest + 1);
    if (held < 0) fail(errno);
    report = held;
    int moved[16];
    const size_t count = std::min<size_t>(fds.size(), 16);
    for (size_t i = 0; i < count; ++i) {
        // Example: with a highest target of 3, the report copy gets 4 or above and these copies
        // start above it, so the dup2 calls onto 0 to 3 hit neither.
        moved[i] = ::fcntl(fds[i].first, F_DUPFD, report + 1);
        if (moved[i] < 0) fail(errno);
    }
    for (size_t i = 0; i < count; ++i)
        if (::dup2(moved[i], fds[i].second) < 0) fail(errno);
    // With highest 3 and report at 7, this closes 4 to 6, and the next call closes from 8 up. The
    // report end stays open until exec closes it.
    if (report > highest + 1) ::syscall(SYS_close_range, highest + 1, report - 1, 0);
    if (::syscall(SYS_close_range, report + 1, ~0U, 0) != 0)
        for (int fd = report + 1; fd < 65536; ++fd) ::close(fd);

    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across exec, so each is reset. The calls for SIGKILL and
    // SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A refused unshare is tolerated and the child goes on in the shared mounts. Once it has its
    // own namespace, failing to make the mounts private ends the start.
    if (privateMounts && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail(errno);
    if (cwd && ::chdir(cwd) != 0) fail(errno);
    ::execve(program, argv, envp);
    fail(errno);
    ::_exit(127);
}

}  // namespace

std::optional<ChildLaunch::Started> ChildLaunch::start(QString *error) const {
    // Takes the errno as a value, so callers save it before any clean-up call that could change
    // it.
    auto failed = [&](int err) -> std::optional<Started> {
        *error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(err)));
        return std::nullopt;
    };
    if (moreFds.size() > 16) return failed(EMFILE);

    const QByteArray prog = QFile::encodeName(program);
    std::vector<QByteArray> argStore{prog};
    for (const QString &a : arguments) argStore.push_back(a.toLocal8Bit());
    std::vector<QByteArray> envStore;
    for (const auto &[k, v] : environment) envStore.push_back((k + QLatin1Char('=') + v).toLocal8Bit());
    std::vector<char *> argv, envp;
    // These pointers lead into argStore and envStore, which must stay unchanged and alive until
    // the fork.
    for (auto &a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray cwd = workingFolder ? QFile::encodeName(*workingFolder) : QByteArray();

    const int devNull = openDevNull();
    if (devNull < 0) return failed(errno);
    std::vector<std::pair<int, int>> fds{{stdinFd >= 0 ? stdinFd : devNull, 0},
                                         {stdoutFd >= 0 ? stdoutFd : devNull, 1},
                                         {stderrFd >= 0 ? stderrFd : devNull, 2}};
    int highest = 2;
    for (const auto &[ours, theirs] : moreFds) {
        fds.emplace_back(ours, theirs);
        highest = std::max(highest, theirs);
    }
    int report[2];
    // Close-on-exec turns a successful exec into end of file on the reading end.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(devNull);
        return failed(e);
    }

    // No signal handler of the hub's may run in the child before its defaults are back.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(parent, report[1], prog.constData(), argv.data(), envp.data(), workingFolder ? cwd.constData() : nullptr,
                    fds, highest, userNamespaceFd, privateMounts);
    // Saved first, since the calls below may overwrite errno. The hub must also drop its own write
    // end, or the read below would never see the end of the pipe.
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(report[0]);
        return failed(forkError);
    }

    // The report end closes at a successful exec; an errno comes when it failed.
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child is reaped here, so the caller gets no pid to wait for. After a success,
    // reaping and closing pidFd are left to the caller.
    if (n > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failed(childError);
    }
    Started started;
    started.pid = pid;
    started.pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return started;
}

}  // namespace kd
