#pragma once
// What a sandboxed tool is tested against: listeners it must not reach on this host (a
// loopback port and an abstract Unix socket), an endpoint it must reach on a
// non-loopback address of a test network namespace (a stand-in for its HTTPS service),
// and a look at which processes are still alive.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kd::test {

// A listening socket that accepts nothing by itself: what reached it waits in its backlog.
class Listener {
public:
    Listener() = default;
    explicit Listener(int fd) : fd_(fd) {}
    Listener(Listener &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Listener &operator=(Listener &&o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The connections that arrived, taken out of the backlog.
    int takeConnections() const {
        int n = 0;
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) return n;
            ::close(c);
            ++n;
        }
    }
    quint16 port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }

    static Listener tcp(const char *address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return Listener();
        }
        return Listener(fd);
    }
    static Listener abstract(const QByteArray &name) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name.constData(), std::min<size_t>(name.size(), sizeof a.sun_path - 1));
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return Listener();
        }
        return Listener(fd);
    }

private:
    int fd_ = -1;
};

// A network namespace joined to this host by a veth pair, with addresses of its own in
// 198.18.0.0/15 (set aside for test networks). Removed, its link with it, when it goes.
class TestNetNamespace {
public:
    // None, with the reason in `why`, where this machine cannot make one (not root, no ip).
    // Names and addresses come from a slot that no other test namespace holds: its name is
    // taken first, and where a link of that slot is still there (the kernel removes those of
    // a namespace deleted a moment ago later), the next slot is tried.
    static std::unique_ptr<TestNetNamespace> make(QString *why) {
        constexpr int slotCount = 16384;
        const int first = static_cast<int>(QRandomGenerator::global()->bounded(slotCount));
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int slot = (first + attempt) % slotCount;
            auto ns = std::unique_ptr<TestNetNamespace>(new TestNetNamespace);
            ns->name_ = QStringLiteral("kdv%1").arg(slot);
            const QString host = QStringLiteral("kdvh%1").arg(slot);
            const QString inner = QStringLiteral("kdvn%1").arg(slot);
            const QString base = QStringLiteral("198.%1.%2.").arg(18 + slot / 8192).arg((slot % 8192) / 32);
            const int sub = (slot % 32) * 8;
            ns->hostAddress_ = base + QString::number(sub + 1);
            ns->address_ = base + QString::number(sub + 2);
            const QList<QStringList> steps{
                {"netns", "add", ns->name_},
                {"link", "add", host, "type", "veth", "peer", "name", inner, "netns", ns->name_},
                {"addr", "add", ns->hostAddress_ + "/29", "dev", host},
                {"link", "set", host, "up"},
                {"-n", ns->name_, "addr", "add", ns->address_ + "/29", "dev", inner},
                {"-n", ns->name_, "link", "set", inner, "up"},
                {"-n", ns->name_, "link", "set", "lo", "up"},
            };
            std::optional<QString> failed;
            for (const QStringList &step : steps) {
                if ((failed = ip(step))) {
                    *why = QStringLiteral("cannot make a test network namespace (needs root and iproute2): ip ") +
                           step.join(' ') + ": " + *failed;
                    break;
                }
                ns->made_ = true;  // from the first step on, ours to delete
            }
            if (!failed) return ns;
            if (!failed->contains(QLatin1String("File exists"))) return nullptr;
        }
        return nullptr;
    }
    ~TestNetNamespace() {
        if (made_) ip({"netns", "del", name_});
    }

    QString address() const { return address_; }

    // A TCP listener on the namespace's own address, made from a thread that joined it.
    Listener listen() const {
        Listener out;
        std::thread joiner([&] {
            const int nsFd = ::open(QFile::encodeName("/run/netns/" + name_).constData(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0) return;
            if (::setns(nsFd, CLONE_NEWNET) == 0) out = Listener::tcp(address_.toLatin1().constData());
            ::close(nsFd);
        });
        joiner.join();
        return out;
    }

private:
    TestNetNamespace() = default;
    // None when it worked, else what ip said.
    static std::optional<QString> ip(const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("ip"), args);
        if (!p.waitForFinished(10000)) return QStringLiteral("did not finish");
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QString::fromLocal8Bit(p.readAll()).trimmed();
        return std::nullopt;
    }

    QString name_;
    QString hostAddress_;
    QString address_;
    bool made_ = false;
};

// Processes, not yet ended, one of whose command-line arguments is `arg`.
inline QList<int> livingProcessesWithArgument(const QByteArray &arg) {
    QList<int> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid) continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().split('\0').contains(arg)) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        if (close < 0 || s.mid(close + 2, 1) == "Z") continue;  // ended, not yet reaped
        out << pid;
    }
    return out;
}

}  // namespace kd::test
