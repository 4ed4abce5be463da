#include "voice/AsyncCLIRunner.h"

#include "voice/ChildLaunch.h"
#include "voice/SandboxNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <coroutine>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kd {
namespace {

template <class F>
void postToMain(F fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

bool onMainThread() {
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// One delayed step of a run, skipped when `stop` is asked first.
QCoro::Task<> runAfter(Clock *clock, std::chrono::milliseconds delay, std::stop_token stop,
                       std::function<void()> step) {
    // Not inside the if: GCC 12 miscompiles a co_await in a condition.
    const bool slept = co_await clock->sleep(delay, stop);
    if (slept) step();
}

std::chrono::milliseconds timeoutDelay(double seconds) {
    // NaN and anything below the floor take the floor; a year is as good as forever.
    double s = seconds > AsyncCLIRunner::shortestTimeoutMs / 1000.0 ? seconds : AsyncCLIRunner::shortestTimeoutMs / 1000.0;
    s = std::min(s, 365.0 * 24 * 3600);
    return std::chrono::milliseconds(std::llround(s * 1000));
}

// Everything that touches one run: the child, its pipes, what was read, and the flags that
// decide the one hand-back. Lives on the main thread. The awaiting frame holds it until it
// is resumed; a launched child also keeps it alive until the child is reaped, so no zombie
// is left behind when the result was handed back early.
class ProcessBox : public std::enable_shared_from_this<ProcessBox> {
public:
    ProcessBox(QString executablePath, QStringList arguments, CLIEnvironment environment,
               std::optional<QString> currentDirectoryPath, double timeoutSeconds, qint64 maxOutputBytes,
               Clock *clock, CLIRunOptions options)
        : executablePath_(AsyncCLIRunner::absoluteProgram(executablePath)),
          arguments_(std::move(arguments)),
          environment_(std::move(environment)),
          currentDirectoryPath_(std::move(currentDirectoryPath)),
          timeoutSeconds_(timeoutSeconds),
          maxOutputBytes_(std::max<qint64>(maxOutputBytes, 0)),
          clock_(clock),
          options_(std::move(options)) {}

    ~ProcessBox() {
        network_.reset();
        cancelItem(timeoutItem_);
        cancelItem(graceItem_);
        cancelItem(killItem_);
        delete stdoutNotifier_;
        delete stderrNotifier_;
        delete exitNotifier_;
        delete exitPoll_;
        closeFd(stdoutFd_);
        closeFd(stderrFd_);
        closeFd(pidFd_);
    }

    CLIRunResult result;

    void start(std::coroutine_handle<> continuation) {
        continuation_ = continuation;
        if (cancelled_) {
            processExited_ = stdoutEOF_ = stderrEOF_ = true;
            tryTakeHandBack();
            return;
        }
        started_ = true;
        QString error;
        if (!launch(&error)) {
            processExited_ = stdoutEOF_ = stderrEOF_ = true;
            exitCode_ = -1;
            stderrData_ = error.toUtf8().left(maxOutputBytes_);
            tryTakeHandBack();
            return;
        }
        keepAlive_ = shared_from_this();
        watch();
        if (cancelled_) {
            terminateAndScheduleKill();
            scheduleForcedHandBack(AsyncCLIRunner::forcedHandBackMs);
        } else if (!processExited_ && !resumed_) {
            timeoutItem_ = schedule(timeoutDelay(timeoutSeconds_), [w = weak_from_this()] {
                if (auto box = w.lock()) box->handleTimeout();
            });
        }
    }

    void cancel() {
        if (resumed_) return;
        // A time-out's stop already under way keeps its course and its hand-back time.
        const bool stopping = timedOut_;
        cancelled_ = true;
        if (started_) {
            if (isRunning()) {
                if (stopping) return;
                terminateAndScheduleKill();
                scheduleForcedHandBack(AsyncCLIRunner::forcedHandBackMs);
            } else if (processExited_) {
                tryTakeHandBack();
            }
            // Otherwise the launch is under way and start() sees the flag.
        } else if (continuation_) {
            processExited_ = stdoutEOF_ = stderrEOF_ = true;
            tryTakeHandBack();
        }
    }

private:
    static void closeFd(int &fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    static void cancelItem(std::optional<std::stop_source> &item) {
        if (item) item->request_stop();
        item.reset();
    }

    std::stop_source schedule(std::chrono::milliseconds delay, std::function<void()> step) {
        std::stop_source source;
        runAfter(clock_, delay, source.get_token(), std::move(step));
        return source;
    }

    bool launch(QString *error) {
        auto fail = [&](int err) {
            *error = QStringLiteral("cannot start %1: %2").arg(executablePath_, QString::fromLocal8Bit(std::strerror(err)));
            return false;
        };
        std::vector<int> ours;  // closed on every way out
        auto closeOurs = [&] {
            for (int fd : ours) ::close(fd);
        };
        auto newPipe = [&](int ends[2]) {
            if (::pipe2(ends, O_CLOEXEC) != 0) return false;
            ours.push_back(ends[0]);
            ours.push_back(ends[1]);
            return true;
        };
        // The release is a socket: a word to a sandbox already gone fails there, where a
        // pipe's would end the hub (SIGPIPE).
        auto newSocketPair = [&](int ends[2]) {
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
            ours.push_back(ends[0]);
            ours.push_back(ends[1]);
            return true;
        };
        int out[2], err[2], info[2] = {-1, -1}, release[2] = {-1, -1};
        if (!newPipe(out) || !newPipe(err) ||
            (options_.networkStack && (!newPipe(info) || !newSocketPair(release)))) {
            const int e = errno;
            closeOurs();
            return fail(e);
        }
        ChildLaunch child;
        child.program = executablePath_;
        child.arguments = arguments_;
        child.environment = environment_;
        child.workingFolder = currentDirectoryPath_;
        child.stdoutFd = out[1];
        child.stderrFd = err[1];
        if (options_.stdinPath) {
            const int in = openInput(*options_.stdinPath);
            if (in < 0) {
                const int e = errno;
                closeOurs();
                return fail(e);
            }
            ours.push_back(in);
            child.stdinFd = in;
        }
        if (options_.networkStack)
            child.moreFds = {{info[1], SandboxNetwork::infoFd}, {release[0], SandboxNetwork::releaseFd}};
        const auto started = child.start(error);
        // Only what stays with us: the reading ends of the output, and the network's ends.
        std::vector<int> kept{out[0], err[0], info[0], release[1]};
        ours.erase(std::remove_if(ours.begin(), ours.end(),
                                  [&](int fd) { return std::find(kept.begin(), kept.end(), fd) != kept.end(); }),
                   ours.end());
        closeOurs();
        if (!started) {
            for (int fd : kept)
                if (fd >= 0) ::close(fd);
            if (error->isEmpty()) return fail(EINVAL);
            return false;
        }
        pid_ = started->pid;
        pidFd_ = started->pidFd;
        stdoutFd_ = out[0];
        stderrFd_ = err[0];
        ::fcntl(stdoutFd_, F_SETFL, ::fcntl(stdoutFd_, F_GETFL) | O_NONBLOCK);
        ::fcntl(stderrFd_, F_SETFL, ::fcntl(stderrFd_, F_GETFL) | O_NONBLOCK);
        if (options_.networkStack) {
            network_ = std::make_unique<SandboxNetwork>(*options_.networkStack, info[0], release[1],
                                                        [this](const QString &why) { networkFailed(why); });
            network_->start();
        }
        return true;
    }

    // The input file lies where an earlier run of the tool could write. Never through a
    // link, and only a regular file: opening a named pipe put there would wait, on the main
    // thread, for a writer that may never come. -1 with errno when refused.
    static int openInput(const QString &path) {
        int fd;
        do {
            fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    // The sandbox never got its network: it is ended before it could run the tool, and the
    // run reports a start error. Logged too: the stages judge a run by its exit status, and
    // the reason would be lost.
    void networkFailed(const QString &why) {
        qWarning("%s: %s; the tool did not run", qPrintable(executablePath_), qPrintable(why));
        launchFailed_ = true;
        const QByteArray text = why.toUtf8();
        stderrData_.append(text.left(std::max<qint64>(0, maxOutputBytes_ - stderrData_.size())));
        signal(SIGKILL);
    }

    // The notifiers belong to the box and die with it, so their handlers may use `this`.
    void watch() {
        stdoutNotifier_ = new QSocketNotifier(stdoutFd_, QSocketNotifier::Read);
        QObject::connect(stdoutNotifier_, &QSocketNotifier::activated, [this] { readPipe(true); });
        stderrNotifier_ = new QSocketNotifier(stderrFd_, QSocketNotifier::Read);
        QObject::connect(stderrNotifier_, &QSocketNotifier::activated, [this] { readPipe(false); });
        if (pidFd_ >= 0) {
            exitNotifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read);
            QObject::connect(exitNotifier_, &QSocketNotifier::activated, [this] { reap(); });
        } else {
            // A kernel without process descriptors: look for the child's end now and then.
            exitPoll_ = new QTimer;
            exitPoll_->setInterval(20);
            QObject::connect(exitPoll_, &QTimer::timeout, [this] { reap(); });
            exitPoll_->start();
        }
    }

    // One read per wake-up, so a child that writes without pause cannot starve the timers.
    void readPipe(bool isStdout) {
        int fd = isStdout ? stdoutFd_ : stderrFd_;
        if (fd < 0) return;
        char buf[65536];
        ssize_t n;
        do {
            n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        handlePipeChunk(buf, n > 0 ? n : 0, isStdout);  // a read error ends the stream too
    }

    void handlePipeChunk(const char *data, qint64 size, bool isStdout) {
        if (size == 0) {
            if (auto *n = isStdout ? stdoutNotifier_ : stderrNotifier_) n->setEnabled(false);
            (isStdout ? stdoutEOF_ : stderrEOF_) = true;
            tryTakeHandBack();
            return;
        }
        QByteArray &buffer = isStdout ? stdoutData_ : stderrData_;
        const qint64 room = maxOutputBytes_ - buffer.size();
        if (room > 0) buffer.append(data, std::min(room, size));
    }

    void reap() {
        if (reaped_ || pid_ <= 0) return;
        siginfo_t info{};
        int status = -1;
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) == 0) {
            if (info.si_pid != pid_) return;  // not ended yet
            status = info.si_status;          // the exit status, or the signal that ended it
        } else if (errno == EINTR) {
            return;
        }
        reaped_ = true;
        if (exitNotifier_) exitNotifier_->setEnabled(false);
        if (exitPoll_) exitPoll_->stop();
        // The kill step holds the box; it stays only while something of the group is left.
        if (killItem_ && ::kill(-pid_, 0) != 0 && errno == ESRCH) cancelItem(killItem_);
        // Let go of the box's hold on itself on a later turn, never inside this handler.
        postToMain([keep = std::move(keepAlive_)] {});
        handleTermination(status);
    }

    bool hasEnded() const {
        if (reaped_) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        return info.si_pid == pid_;
    }

    // To the child's whole process group, whose id is the child's own: while the child is
    // not reaped that id cannot be taken by anyone else, and afterwards it stays the group's
    // for as long as any of the group lives.
    void signal(int sig) const {
        if (pid_ > 0) ::kill(-pid_, sig);
    }
    bool isRunning() const { return started_ && pid_ > 0 && !hasEnded(); }

    void handleTermination(int status) {
        processExited_ = true;
        exitCode_ = launchFailed_ ? -1 : status;
        if (!tryTakeHandBack() && !resumed_) scheduleForcedHandBack(AsyncCLIRunner::endOfOutputGraceMs);
    }

    void handleTimeout() {
        // After a cancel the child is being stopped already; a second stop would only put
        // the hand-back off.
        if (resumed_ || processExited_ || cancelled_) return;
        timedOut_ = true;
        if (isRunning()) {
            terminateAndScheduleKill();
            scheduleForcedHandBack(AsyncCLIRunner::forcedHandBackMs);
        } else {
            processExited_ = true;
            tryTakeHandBack();
        }
    }

    void terminateAndScheduleKill() {
        if (!isRunning()) return;
        signal(SIGTERM);
        if (pid_ < 1) return;
        // What ignored SIGTERM goes now, the child or anything it started; also when the
        // child itself has ended meanwhile.
        killItem_ = schedule(std::chrono::milliseconds(AsyncCLIRunner::killDelayMs),
                             [box = shared_from_this()] { box->signal(SIGKILL); });
    }

    void scheduleForcedHandBack(int ms) {
        cancelItem(graceItem_);
        graceItem_ = schedule(std::chrono::milliseconds(ms), [w = weak_from_this()] {
            auto box = w.lock();
            if (!box || box->resumed_) return;
            box->processExited_ = box->stdoutEOF_ = box->stderrEOF_ = true;
            box->tryTakeHandBack();
        });
    }

    // Takes the one hand-back when its time has come; the awaiting task resumes on a later
    // turn of the event loop, after every delayed step called off here has woken.
    bool tryTakeHandBack() {
        if (resumed_ || !continuation_) return false;
        if (!(processExited_ && ((stdoutEOF_ && stderrEOF_) || timedOut_ || cancelled_))) return false;
        resumed_ = true;
        auto continuation = std::exchange(continuation_, {});
        cancelItem(timeoutItem_);
        cancelItem(graceItem_);
        if (stdoutNotifier_) stdoutNotifier_->setEnabled(false);
        if (stderrNotifier_) stderrNotifier_->setEnabled(false);
        closeFd(stdoutFd_);
        closeFd(stderrFd_);
        result = CLIRunResult{exitCode_, stdoutData_, stderrData_, timedOut_, cancelled_};
        postToMain([continuation] { continuation.resume(); });
        return true;
    }

    const QString executablePath_;
    const QStringList arguments_;
    const CLIEnvironment environment_;
    const std::optional<QString> currentDirectoryPath_;
    const double timeoutSeconds_;
    const qint64 maxOutputBytes_;
    Clock *const clock_;
    const CLIRunOptions options_;

    std::shared_ptr<ProcessBox> keepAlive_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    int pidFd_ = -1;
    QSocketNotifier *stdoutNotifier_ = nullptr;
    QSocketNotifier *stderrNotifier_ = nullptr;
    QSocketNotifier *exitNotifier_ = nullptr;
    QTimer *exitPoll_ = nullptr;
    std::unique_ptr<SandboxNetwork> network_;
    bool launchFailed_ = false;

    QByteArray stdoutData_;
    QByteArray stderrData_;
    bool stdoutEOF_ = false;
    bool stderrEOF_ = false;
    bool started_ = false;
    bool processExited_ = false;
    bool reaped_ = false;
    int exitCode_ = -1;
    bool timedOut_ = false;
    bool cancelled_ = false;
    bool resumed_ = false;
    std::coroutine_handle<> continuation_;
    std::optional<std::stop_source> timeoutItem_;
    std::optional<std::stop_source> graceItem_;
    std::optional<std::stop_source> killItem_;
};

// Holds a plain pointer: the awaiting frame keeps the box alive, and GCC 12 mishandles
// awaiters with non-trivial destructors inside co_await expressions.
struct HandBack {
    ProcessBox *box;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { box->start(h); }
    void await_resume() const noexcept {}
};

struct CancelOnStop {
    std::weak_ptr<ProcessBox> box;
    void operator()() const {
        auto cancel = [w = box] {
            if (auto b = w.lock()) b->cancel();
        };
        if (onMainThread())
            cancel();
        else
            postToMain(cancel);
    }
};

QCoro::Task<CLIRunResult> runBox(std::shared_ptr<ProcessBox> box, std::stop_token stop) {
    std::stop_callback onStop(stop, CancelOnStop{box});
    co_await HandBack{box.get()};
    co_return box->result;
}

QString userHomeFolder() {
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return {};
}

QString userLoginName() {
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

}  // namespace

QCoro::Task<CLIRunResult> AsyncCLIRunner::run(QString executablePath, QStringList arguments, CLIEnvironment environment,
                                              std::optional<QString> currentDirectoryPath, double timeoutSeconds,
                                              qint64 maxOutputBytes, std::stop_token stop, Clock *clock,
                                              CLIRunOptions options) {
    auto box = std::make_shared<ProcessBox>(std::move(executablePath), std::move(arguments), std::move(environment),
                                            std::move(currentDirectoryPath), timeoutSeconds, maxOutputBytes, clock,
                                            std::move(options));
    return runBox(std::move(box), std::move(stop));
}

QCoro::Task<CLIRunResult> AsyncCLIRunner::runUncancellable(QString executablePath, QStringList arguments,
                                                           CLIEnvironment environment, double timeoutSeconds,
                                                           Clock *clock, CLIRunOptions options) {
    auto box = std::make_shared<ProcessBox>(std::move(executablePath), std::move(arguments), std::move(environment),
                                            std::nullopt, timeoutSeconds, cleanupOutputLimit, clock, std::move(options));
    return runBox(std::move(box), std::stop_token{});
}

CLIEnvironment AsyncCLIRunner::sanitizedEnvironment(const QString &executablePath, bool includeAnthropicEnv,
                                                    const CLIEnvironment &baseEnv) {
    CLIEnvironment env;
    for (const char *name : {"HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "LC_ALL", "SECURITYSESSIONID",
                             "__CF_USER_TEXT_ENCODING"}) {
        const auto it = baseEnv.find(QString::fromLatin1(name));
        if (it != baseEnv.end() && !it->second.isEmpty()) env[it->first] = it->second;
    }
    auto fill = [&](const char *name, const QString &value) {
        if (!env.count(QString::fromLatin1(name)) && !value.isEmpty()) env[QString::fromLatin1(name)] = value;
    };
    fill("HOME", userHomeFolder());
    const QString login = userLoginName();
    fill("USER", login);
    fill("LOGNAME", login);
    if (!env.count(QStringLiteral("LANG")) && !env.count(QStringLiteral("LC_ALL")))
        env[QStringLiteral("LANG")] = QStringLiteral("en_US.UTF-8");
    if (includeAnthropicEnv) {
        for (const auto &[name, value] : baseEnv)
            if (name.startsWith(QLatin1String("ANTHROPIC_"))) env[name] = value;
    }

    QStringList dirs;
    auto add = [&](const QString &dir) {
        if (!dirs.contains(dir)) dirs << dir;
    };
    if (!executablePath.isEmpty()) {
        const QString parent = QFileInfo(AsyncCLIRunner::absoluteProgram(executablePath)).path();
        if (!parent.isEmpty() && parent != QLatin1String(".")) add(parent);
    }
    for (const char *dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
        add(QString::fromLatin1(dir));
    if (const auto it = baseEnv.find(QStringLiteral("PATH")); it != baseEnv.end()) {
        for (const QString &piece : it->second.split(QLatin1Char(':'), Qt::SkipEmptyParts)) add(piece);
    }
    env[QStringLiteral("PATH")] = dirs.join(QLatin1Char(':'));
    return env;
}

QString AsyncCLIRunner::absoluteProgram(const QString &path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
    return QDir::current().absoluteFilePath(path);
}

CLIEnvironment AsyncCLIRunner::processEnvironment() {
    CLIEnvironment env;
    const QProcessEnvironment sys = QProcessEnvironment::systemEnvironment();
    for (const QString &name : sys.keys()) env[name] = sys.value(name);
    return env;
}

}  // namespace kd
