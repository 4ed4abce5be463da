#include "voice/SandboxNetwork.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kd {

namespace {

constexpr qsizetype kInfoLimit = 64 * 1024;
constexpr int ownerFd = 5;  // the stack's descriptor of the user namespace that owns the network

void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Kills the stack and reaps it on a later turn; whatever is left at the application's end
// goes with it.
void killAndReap(ChildLaunch::Started child) {
    if (child.pid <= 0) return;
    if (child.pidFd >= 0)
        ::syscall(SYS_pidfd_send_signal, child.pidFd, SIGKILL, nullptr, 0);
    else
        ::kill(child.pid, SIGKILL);
    auto reaped = [pid = child.pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0 || info.si_pid == pid;
    };
    if (reaped()) {
        if (child.pidFd >= 0) ::close(child.pidFd);
        return;
    }
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, reaped, pidFd = child.pidFd] {
        if (!reaped()) return;
        if (pidFd >= 0) ::close(pidFd);
        poll->stop();
        poll->deleteLater();
    });
    poll->start();
}

// What a link in /proc says, such as "user:[4026531837]" for a namespace; empty when unread.
QByteArray linkText(const QByteArray &path) {
    char buf[128];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
    return n > 0 && n < ssize_t(sizeof buf) ? QByteArray(buf, n) : QByteArray();
}

// The user namespace that owns the sandbox's network: an open descriptor (close-on-exec),
// or -1. Not the sandbox's own user namespace, which bwrap nests inside that one, and where
// the stack would have no rights over the network.
int networkOwnerOf(qint64 pid) {
    const int net = ::open(QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(pid)).constData(), O_RDONLY | O_CLOEXEC);
    if (net < 0) return -1;
    const int owner = ::ioctl(net, NS_GET_USERNS);
    ::close(net);
    return owner;
}

}  // namespace

SandboxNetwork::SandboxNetwork(QString stackProgram, int info, int release, Failed failed)
    : program_(std::move(stackProgram)), failed_(std::move(failed)), info_(info), release_(release) {}

SandboxNetwork::~SandboxNetwork() {
    infoNotifier_.reset();
    readyNotifier_.reset();
    closeFd(info_);
    closeFd(release_);
    closeFd(ready_);
    closeFd(exit_);
    closeFd(stackStderr_);
    killAndReap(stack_);
}

QStringList SandboxNetwork::stackArguments(qint64 sandboxPid) {
    const QString owner = QStringLiteral("--userns-path=/proc/self/fd/%1").arg(ownerFd);
    QStringList args{QStringLiteral("--configure"),       QStringLiteral("--mtu=65520"),
                     QStringLiteral("--disable-host-loopback"), QStringLiteral("--enable-sandbox"),
                     QStringLiteral("--enable-seccomp"),  QStringLiteral("--ready-fd=3"),
                     QStringLiteral("--exit-fd=4"),        owner};
    args << QString::number(sandboxPid) << QStringLiteral("tap0");
    return args;
}

void SandboxNetwork::start() {
    setNonBlocking(info_);
    infoNotifier_ = std::make_unique<QSocketNotifier>(info_, QSocketNotifier::Read);
    QObject::connect(infoNotifier_.get(), &QSocketNotifier::activated, [this] { readInfo(); });
}

void SandboxNetwork::readInfo() {
    char buf[4096];
    ssize_t n;
    do {
        n = ::read(info_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n > 0) infoText_.append(buf, n);
    // bwrap writes one JSON object and closes its end.
    const QJsonObject info = QJsonDocument::fromJson(infoText_).object();
    const qint64 pid = info.value(QLatin1String("child-pid")).toInteger(-1);
    if (pid > 0) {
        infoNotifier_.reset();
        closeFd(info_);
        startStack(pid);
        return;
    }
    if (n <= 0 || infoText_.size() > kInfoLimit) fail(QStringLiteral("the sandbox did not name its process"));
}

void SandboxNetwork::startStack(qint64 sandboxPid) {
    int ready[2] = {-1, -1}, exitPipe[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(exitPipe, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {ready[0], ready[1], exitPipe[0], exitPipe[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        fail(QStringLiteral("no pipes for the network stack"));
        return;
    }
    const int owner = networkOwnerOf(sandboxPid);
    if (owner < 0) {
        for (int fd : {ready[0], ready[1], exitPipe[0], exitPipe[1], err[0], err[1]}) ::close(fd);
        fail(QStringLiteral("the sandbox's network namespace cannot be looked at: ") +
             QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QByteArray ownerName = linkText(QByteArray("/proc/self/fd/") + QByteArray::number(owner));
    const bool ownerIsOurs = !ownerName.isEmpty() && ownerName == linkText("/proc/self/ns/user");

    ChildLaunch launch;
    launch.program = program_;
    launch.arguments = stackArguments(sandboxPid);
    launch.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    launch.stderrFd = err[1];
    // Its helper that opens the way into the network is told the namespace that owns it
    // (descriptor 5), or it would join the sandbox's own. For an ordinary user the whole
    // stack runs there (bwrap maps the user to root in it): its --enable-sandbox confines it
    // only as root in a user namespace, and outside it the stack has no way into the
    // network. As root it keeps ours, where it is root already, and from within bwrap's it
    // was at times refused a look at the sandbox's process.
    launch.moreFds = {{ready[1], 3}, {exitPipe[0], 4}, {owner, ownerFd}};
    if (!ownerIsOurs && ::geteuid() != 0) launch.userNamespaceFd = owner;
    // That confinement makes a mount namespace and detaches the old root there. Made in ours,
    // as root, it would be of the same rank, its shared mounts this host's peers, and the
    // detaching would take the host's mounts with it.
    launch.privateMounts = true;
    QString error;
    const auto started = launch.start(&error);
    ::close(owner);
    ::close(ready[1]);
    ::close(exitPipe[0]);
    ::close(err[1]);
    ready_ = ready[0];
    exit_ = exitPipe[1];
    stackStderr_ = err[0];
    if (!started) {
        fail(error);
        return;
    }
    stack_ = *started;
    setNonBlocking(ready_);
    setNonBlocking(stackStderr_);
    readyNotifier_ = std::make_unique<QSocketNotifier>(ready_, QSocketNotifier::Read);
    QObject::connect(readyNotifier_.get(), &QSocketNotifier::activated, [this] { readReady(); });
}

void SandboxNetwork::readReady() {
    char buf[16];
    ssize_t n;
    do {
        n = ::read(ready_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    readyNotifier_.reset();
    closeFd(ready_);
    if (n <= 0) {
        fail(QStringLiteral("slirp4netns ended before the network was up: ") + stackError());
        return;
    }
    static const char go[] = "go\n";
    ssize_t w;
    do {
        w = ::send(release_, go, 3, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w != 3) {
        fail(QStringLiteral("the sandbox could not be let go"));
        return;
    }
    closeFd(release_);
    released_ = true;
}

QString SandboxNetwork::stackError() const {
    if (stackStderr_ < 0) return {};
    char buf[2048];
    const ssize_t n = ::read(stackStderr_, buf, sizeof buf);
    return n > 0 ? QString::fromLocal8Bit(buf, n).trimmed() : QString();
}

void SandboxNetwork::fail(const QString &why) {
    if (failedOnce_ || released_) return;
    failedOnce_ = true;
    infoNotifier_.reset();
    readyNotifier_.reset();
    if (failed_) failed_(QStringLiteral("sandbox network: ") + why);
}

}  // namespace kd
